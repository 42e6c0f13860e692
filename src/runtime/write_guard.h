// Guards that refuse changes to data opened read-only (files with fields this version does not
// know), so that such data is never rewritten.
#pragma once

namespace quorrin {

// The two flags the guards read; the application object implements them. A flag it does not
// override counts as false.
class ReadOnlyFlags {
public:
    virtual ~ReadOnlyFlags() = default;
    virtual bool document_read_only() const { return false; }
    virtual bool workspace_read_only() const { return false; }
};

inline constexpr const char* DOCUMENT_READ_ONLY_MESSAGE =
    "This document is read-only because it contains fields from a newer or unsupported "
    "schema. Editing it could destroy data.";
inline constexpr const char* WORKSPACE_READ_ONLY_MESSAGE =
    "This workspace is read-only because it contains newer or unsupported data.";

// Raises ValueError with DOCUMENT_READ_ONLY_MESSAGE when the document is read-only.
void ensure_document_writable(const ReadOnlyFlags& app);
// Raises ValueError with WORKSPACE_READ_ONLY_MESSAGE when the workspace or the document is
// read-only.
void ensure_workspace_writable(const ReadOnlyFlags& app);

}  // namespace quorrin
