// The access mode: which controls the document and workspace allow now. Menu entries,
// toolbar buttons, keys and side panels each name one rule and read it here.
#pragma once

#include "annotation_core/document/tool.h"

namespace quorrin {

enum class AccessRule {
    document,              // an image is loaded: viewing, panning, selecting, exporting
    document_with_shapes,  // an image with at least one shape
    editing,               // an image in a writable document
    open_workspace,
    writable_workspace,
};

// What the rules are read against.
struct AccessState {
    bool document = false;
    bool shapes = false;
    bool document_read_only = false;
    bool workspace = false;
    bool workspace_read_only = false;
};

bool access_allows(AccessRule rule, const AccessState& state);

// A tool's rule: panning and the selection click work on a read-only document, every other
// tool needs editing.
AccessRule tool_access(Tool tool);

}  // namespace quorrin
