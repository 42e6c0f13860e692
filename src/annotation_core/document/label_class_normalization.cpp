#include "annotation_core/document/label_class_normalization.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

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

// An identifier with its hash, gathered while the entries are walked in order.
struct HashedId {
    std::size_t hash;
    const std::string* text;
};

// A set of identifiers over one table (open addressing): no allocation per identifier, which
// for a list of a hundred thousand classes is most of the time of a node-based set. A slot
// keeps its identifier's hash, so a collision is told apart without reading the other text.
class IdentifierSet {
public:
    explicit IdentifierSet(std::size_t count) : slots_(table()) {
        std::size_t capacity = 16;
        while (capacity < 2 * count) capacity *= 2;
        slots_.assign(capacity, HashedId{0, nullptr});
        mask_ = capacity - 1;
    }
    // Starts loading the slot `hash` probes first. A large table is far bigger than the cache,
    // so nearly every probe waits on memory unless its slot was asked for some inserts before.
    void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_], 1); }
    // False when the identifier is already in the set.
    bool insert(const HashedId& id) {
        for (std::size_t i = id.hash & mask_;; i = (i + 1) & mask_) {
            HashedId& slot = slots_[i];
            if (!slot.text) {
                slot = id;
                return true;
            }
            if (slot.hash == id.hash && *slot.text == *id.text) return false;
        }
    }

private:
    // Every command checks the class list: one table per thread, reused, so that a large list
    // does not map and fault in fresh pages each time.
    static std::vector<HashedId>& table() {
        thread_local std::vector<HashedId> slots;
        return slots;
    }

    std::vector<HashedId>& slots_;
    std::size_t mask_ = 0;
};

// How many inserts ahead a slot is prefetched: enough to keep several loads in flight.
constexpr std::size_t PREFETCH_AHEAD = 16;

// The identifiers of a list, reused per thread like the table.
std::vector<HashedId>& gathered_ids() {
    thread_local std::vector<HashedId> ids;
    return ids;
}

}  // namespace

bool label_classes_are_normal(const Json& classes) {
    if (!classes.is_array()) return false;
    // First the entries in order, then the identifiers' uniqueness, once all their hashes are
    // known and each slot can be asked for ahead of its insert.
    std::vector<HashedId>& ids = gathered_ids();
    ids.clear();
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
        ids.push_back(HashedId{std::hash<std::string_view>{}(id_text), &id_text});
    }
    IdentifierSet unique(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i + PREFETCH_AHEAD < ids.size()) unique.prefetch(ids[i + PREFETCH_AHEAD].hash);
        if (!unique.insert(ids[i])) return false;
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
