#include "annotation_core/label_class_normalization.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/document_records.h"
#include "annotation_core/parallel.h"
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

constexpr std::size_t CLASSES_PER_CHUNK = 2048;

// A set of identifiers over one table (open addressing): no allocation per identifier, which
// for a list of a hundred thousand classes is most of the time of a node-based set.
class IdentifierSet {
public:
    explicit IdentifierSet(std::size_t count) : slots_(table()) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        slots_.assign(capacity, nullptr);
    }
    // False when `id` is already in the set.
    bool insert(const std::string& id) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(id) & mask;; i = (i + 1) & mask) {
            if (!slots_[i]) {
                slots_[i] = &id;
                return true;
            }
            if (*slots_[i] == id) return false;
        }
    }

private:
    // Every command checks the class list: one table per thread, reused, so that a large list
    // does not map and fault in fresh pages each time.
    static std::vector<const std::string*>& table() {
        thread_local std::vector<const std::string*> slots;
        return slots;
    }

    std::vector<const std::string*>& slots_;
};

}  // namespace

bool label_classes_are_normal(const Json& classes) {
    if (!classes.is_array()) return false;
    IdentifierSet ids(classes.size());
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
        if (!ids.insert(id_text)) return false;
    }
    return true;
}

void normalize_label_classes_in_place(Json& classes) {
    if (!label_classes_are_normal(classes)) classes = normalize_label_classes(classes);
}

Json copy_label_classes(const Json& classes) {
    if (!classes.is_array() || classes.size() < 2 * CLASSES_PER_CHUNK) return classes;
    const auto& source = *classes.get_ptr<const Json::array_t*>();
    Json copy = Json::array();
    auto& target = *copy.get_ptr<Json::array_t*>();
    target.resize(source.size());
    parallel_for(source.size(), CLASSES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) target[i] = source[i];
    });
    return copy;
}

}  // namespace quorrin
