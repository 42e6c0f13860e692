// A cheap test of whether a label-class list is already in its stored form, so that the
// document's commands can leave a large, unchanged class list alone instead of normalising a
// copy of it each time.
#pragma once

#include "annotation_core/json/json_types.h"

namespace quorrin {

// Whether normalize_label_classes would hand back `classes` unchanged: a list of mappings with
// non-empty text names, stripped unique text identifiers, colour, pattern and locked present
// and no "uuid" key. One pass that copies nothing.
bool label_classes_are_normal(const Json& classes);
// normalize_label_classes in place; a list that is already normal is left untouched.
void normalize_label_classes_in_place(Json& classes);
// A deep copy of a list (any other value is copied as it is); a long list of classes is mostly
// allocation, so its entries are copied on several cores.
Json copy_label_classes(const Json& classes);

}  // namespace quorrin
