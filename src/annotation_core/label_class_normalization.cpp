#include "annotation_core/label_class_normalization.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/document_records.h"
#include "annotation_core/value_semantics.h"

namespace quorrin {

namespace {

// Text that strip() leaves as it is; decided without copying when both ends are printable ASCII.
bool is_stripped(const std::string& text) {
    const auto printable = [](unsigned char c) { return c > 0x20 && c < 0x7F; };
    if (text.empty()) return true;
    if (printable(static_cast<unsigned char>(text.front())) &&
        printable(static_cast<unsigned char>(text.back()))) {
        return true;
    }
    return strip(text) == text;
}

}  // namespace

bool label_classes_are_normal(const Json& classes) {
    if (!classes.is_array()) return false;
    std::vector<std::string_view> ids;
    ids.reserve(classes.size());
    for (const Json& entry : classes) {
        if (!entry.is_object()) return false;
        const Json* name = nullptr;
        const Json* id = nullptr;
        int defaults = 0;
        for (const auto& [key, value] : *entry.get_ptr<const Json::object_t*>()) {
            if (key == "name") {
                name = &value;
            } else if (key == "id") {
                id = &value;
            } else if (key == "uuid") {
                return false;
            } else if (key == "color" || key == "pattern" || key == "locked") {
                ++defaults;
            }
        }
        if (defaults != 3 || !name || !id || !name->is_string() || !id->is_string()) return false;
        const std::string& id_text = id->get_ref<const std::string&>();
        if (name->get_ref<const std::string&>().empty() || id_text.empty() || !is_stripped(id_text)) {
            return false;
        }
        ids.push_back(id_text);
    }
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

void normalize_label_classes_in_place(Json& classes) {
    if (!label_classes_are_normal(classes)) classes = normalize_label_classes(classes);
}

}  // namespace quorrin
