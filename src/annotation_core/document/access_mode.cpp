/*
 * Answers each rule from the AccessState flags alone, judging document and workspace
 * independently, so a read-only workspace does not by itself block editing; tool_access picks the
 * rule to ask for.
 */
#include "annotation_core/document/access_mode.h"

namespace quorrin {

bool access_allows(AccessRule rule, const AccessState& state) {
    switch (rule) {
        case AccessRule::document:
            return state.document;
        case AccessRule::document_with_shapes:
            return state.document && state.shapes;
        case AccessRule::editing:
            return state.document && !state.document_read_only;
        case AccessRule::open_workspace:
            return state.workspace;
        case AccessRule::writable_workspace:
            return state.workspace && !state.workspace_read_only;
    }
    // Reached only for a value outside the enumerators, which allows nothing.
    return false;
}

AccessRule tool_access(Tool tool) {
    return tool == Tool::pan || tool == Tool::select ? AccessRule::document : AccessRule::editing;
}

}  // namespace quorrin
