/*
 * Turns the read-only flags into exceptions. A read-only document also blocks workspace writes,
 * but a read-only workspace alone does not block document edits.
 */
#include "runtime/write_guard.h"

#include "annotation_core/base/errors.h"

namespace quorrin {

void ensure_document_writable(const ReadOnlyFlags& app) {
    if (app.document_read_only()) throw ValueError(DOCUMENT_READ_ONLY_MESSAGE);
}

void ensure_workspace_writable(const ReadOnlyFlags& app) {
    if (app.workspace_read_only() || app.document_read_only()) {
        throw ValueError(WORKSPACE_READ_ONLY_MESSAGE);
    }
}

}  // namespace quorrin
