// The change journal of automatic annotation: one transaction per batch that rewrote workspace
// items, kept under an extension key of the workspace manifest so that the changes can be
// listed and rolled back later. The caller saves the manifest afterwards.
#pragma once

#include <string_view>

#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view AUTO_ANNOTATION_HISTORY_KEY = "quorrin.auto_annotation_history";
inline constexpr int CHANGE_JOURNAL_VERSION = 1;

// {"version": 1, "transactions": [...]} with deep copies of the stored transactions. A manifest
// or `extensions` that is not an object, or a stored value that is not an object of version 1,
// gives an empty journal; `transactions` that is not a list gives []; other keys of the stored
// value are not carried over. Never throws.
Json auto_annotation_history(const Json& manifest);

// Appends a deep copy of `change` (null counts as {}) with `id` (random UUID), `created_at`
// (local time to the second, no offset), `status` "applied" and `items` [] filled when
// missing and `item_count` set to the number of items; stores the journal and returns a copy
// of the stored transaction. Throws ValueError "Workspace manifest must be an object.",
// "The auto-annotation history was written by a newer version." (journal left as it is) and
// the extensions error of writable_extensions; TypeError when `change` is not an object or its
// `items` not a list. The manifest is unchanged on failure.
Json append_auto_annotation_change(Json& manifest, const Json& change = nullptr);

// Replaces the top-level keys of the first transaction whose `id`, as text, equals
// `transaction_id` as text (so 42 finds "42") by deep copies of those in `updates` (null
// counts as {}); other keys and `item_count` stay. Stores the journal and returns a copy of
// the transaction. Throws KeyError "Unknown auto-annotation transaction: <id>" when there is
// none, ValueError for a manifest that is not an object and TypeError when `updates` is not an
// object; the manifest is unchanged on failure.
Json update_auto_annotation_change(Json& manifest, const Json& transaction_id,
                                   const Json& updates = nullptr);

}  // namespace quorrin
