/*
 * Turns the live document into an immutable snapshot and back, copying as little as it can either
 * way. On recording, the document is normalised, each live shape is matched against the previous
 * snapshot, and only unmatched shapes are stored again; whole chunks that match in place are
 * shared. On restoring, a replacement is built from fresh records, or from the live ones where a
 * record's stamp shows it already holds the stored shape. The stored shapes, their sources and the
 * two stamp lists run in parallel by position, so a stamp may be read only when the list sizes
 * agree.
 */
#include "annotation_core/document/document_snapshot.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "annotation_core/base/parallel.h"

namespace quorrin {

namespace {

// Copying a large shape list is mostly allocation, which spreads well over cores.
constexpr std::size_t SNAPSHOT_SHAPES_PER_CHUNK = 128;
// Restoring also stores each recorded live shape again to compare it: smaller chunks.
constexpr std::size_t RESTORED_SHAPES_PER_CHUNK = 16;
// How far ahead of the expected position an unchanged shape is looked for, so that removing or
// inserting a few shapes keeps the shapes after them shared.
constexpr std::size_t SNAPSHOT_LOOK_AHEAD = 8;
// Shapes one worker compares with the previous snapshot's.
constexpr std::size_t SNAPSHOT_COMPARED_SHAPES_PER_CHUNK = 512;
// The largest size_t can be no position in a list, so it marks a shape that has to be stored
// again.
constexpr std::size_t NOT_REUSED = std::numeric_limits<std::size_t>::max();

// For each live shape, the position of the previous snapshot's stored shape it stores as, or
// NOT_REUSED. The stored form depends on the live data, on the label classes and, for an
// unnamed shape only, on its position (its default name).
std::vector<std::size_t> reusable_shapes(const DocumentService& document,
                                         const DocumentSnapshot* previous) {
    // Starting with every entry at NOT_REUSED makes each early return below mean "store
    // everything". The size test catches a snapshot made by from_state, which has polygons but no
    // sources to compare with.
    std::vector<std::size_t> reused(document.shapes.size(), NOT_REUSED);
    if (!previous || previous->sources.size() != previous->polygons.size()) return reused;
    // of_document normalised the document just before: its class list is in stored form.
    if (!identical_json(document.label_classes, previous->label_classes)) return reused;
    const SharedJsonList& sources = previous->sources;
    // Most shapes are unchanged at their own position: those comparisons, which read the whole
    // document, are made first on all cores; the walk below then only looks the answers up.
    const bool stamped = previous->source_revisions.size() == sources.size();
    // Equal stamps settle the match without reading either JSON value. Different stamps prove
    // nothing, since a record may have been rewritten with the same data, so the values are then
    // compared in full.
    const auto reusable = [&](std::size_t k, const ShapeRecord& live) {
        if (!sources[k] || !previous->polygons[k]) return false;
        return (stamped && previous->source_revisions[k] == live.revision) ||
               identical_json(*sources[k], live.data);
    };
    // One char per shape rather than vector<bool>, whose neighbouring bits share a word: workers
    // write neighbouring entries at the same time.
    std::vector<char> same_in_place(reused.size(), 0);
    parallel_for(std::min(reused.size(), sources.size()), SNAPSHOT_COMPARED_SHAPES_PER_CHUNK,
                 [&](std::size_t begin, std::size_t end) {
                     for (std::size_t i = begin; i < end; ++i)
                         same_in_place[i] = reusable(i, document.shapes[i]);
                 });
    // `next` moves only past a match, so matches ascend and no stored shape is taken twice. With
    // previous A B C D and live A C D, all named: A takes 0, C fails at 1 and takes 2, D takes 3.
    // With live A X B C, X finds nothing, `next` stays at 1, and B and C still take 1 and 2.
    std::size_t next = 0;
    for (std::size_t i = 0; i < reused.size(); ++i) {
        const ShapeRecord& live = document.shapes[i];
        // Looked up only for a shape that moved: most stay where they were.
        std::optional<bool> named;
        const std::size_t end = std::min(sources.size(), next + SNAPSHOT_LOOK_AHEAD);
        for (std::size_t k = next; k < end; ++k) {
            if (k != i && !named) named = !member(live.data, "name").is_null();
            // At its own position a shape needs only the answer worked out above. Elsewhere it
            // must have a name, because an unnamed shape's stored form carries a default name made
            // from its position and would be wrong after a move.
            if (k == i ? same_in_place[i] != 0 : *named && reusable(k, live)) {
                reused[i] = k;
                next = k + 1;
                break;
            }
        }
    }
    return reused;
}

}  // namespace

bool identical_json(const Json& a, const Json& b) {
    using Kind = Json::value_t;
    // The kind is compared before the value, so a signed 1 and an unsigned 1 already differ here.
    // It also guarantees that the typed pointers taken from `b` below are not null.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Kind::boolean:
            return *a.get_ptr<const Json::boolean_t*>() == *b.get_ptr<const Json::boolean_t*>();
        case Kind::number_integer:
            return *a.get_ptr<const Json::number_integer_t*>() ==
                   *b.get_ptr<const Json::number_integer_t*>();
        case Kind::number_unsigned:
            return *a.get_ptr<const Json::number_unsigned_t*>() ==
                   *b.get_ptr<const Json::number_unsigned_t*>();
        case Kind::number_float:
            // Comparing bits also makes a NaN equal to the same NaN, which == would deny; a shape
            // holding one can therefore still be recognised as unchanged.
            return std::bit_cast<std::uint64_t>(*a.get_ptr<const Json::number_float_t*>()) ==
                   std::bit_cast<std::uint64_t>(*b.get_ptr<const Json::number_float_t*>());
        case Kind::string:
            return *a.get_ptr<const Json::string_t*>() == *b.get_ptr<const Json::string_t*>();
        case Kind::binary:
            return a.get_binary() == b.get_binary();
        case Kind::array: {
            const auto& left = *a.get_ptr<const Json::array_t*>();
            const auto& right = *b.get_ptr<const Json::array_t*>();
            // Given both end iterators, std::equal returns false for lists of different length
            // instead of reading past the shorter one.
            return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                              identical_json);
        }
        case Kind::object: {
            const auto& left = *a.get_ptr<const Json::object_t*>();
            const auto& right = *b.get_ptr<const Json::object_t*>();
            return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                              [](const auto& x, const auto& y) {
                                  return x.first == y.first && identical_json(x.second, y.second);
                              });
        }
        case Kind::null:
        case Kind::discarded:
            return true;
    }
    return false;
}

namespace {

// Everything of `state` but its shapes, taken over without copying.
DocumentSnapshot snapshot_fields(AnnotationState& state,
                                 std::optional<long long> active_class_index) {
    // `state.shapes` is left as it is, and both callers go on to read it. The sources and stamp
    // lists stay empty here; only of_document() fills them.
    DocumentSnapshot snapshot;
    snapshot.polygon_visibility = std::move(state.visibility);
    snapshot.group_meta = std::move(state.groups);
    snapshot.layer_order = std::move(state.layer_order);
    snapshot.label_classes = std::move(state.label_classes);
    snapshot.measurement_calibration = std::move(state.calibration);
    snapshot.extensions = std::move(state.extensions);
    snapshot.active_class_index = active_class_index;
    return snapshot;
}

// Builds the chunks of a list on all cores.
void on_all_cores(std::size_t chunks, const std::function<void(std::size_t, std::size_t)>& body) {
    // One list chunk is the unit of work, so a worker builds whole chunks and no two workers
    // append to the same one.
    parallel_for(chunks, 1, body);
}

}  // namespace

DocumentSnapshot DocumentSnapshot::from_state(AnnotationState state,
                                              std::optional<long long> active_class_index) {
    DocumentSnapshot snapshot = snapshot_fields(state, active_class_index);
    std::vector<SharedJson> polygons;
    polygons.reserve(state.shapes.size());
    for (Json& shape : state.shapes) {
        polygons.push_back(std::make_shared<const Json>(std::move(shape)));
    }
    // With no sources recorded, a later of_document() given this snapshot as `previous` finds the
    // sizes unequal and stores every shape again.
    snapshot.polygons = std::move(polygons);
    return snapshot;
}

DocumentSnapshot DocumentSnapshot::of_document(DocumentService& document,
                                              const DocumentSnapshot* previous) {
    // Must come before the comparison: the shapes and classes compared, the sources copied and the
    // count taken below all have to be those of the normalised document.
    document.normalize();
    const std::vector<std::size_t> reused = reusable_shapes(document, previous);
    const std::size_t count = reused.size();
    std::vector<bool> skipped(count);
    for (std::size_t i = 0; i < count; ++i) skipped[i] = reused[i] != NOT_REUSED;

    // Only the changed shapes are stored again; the others are the previous snapshot's.
    AnnotationState state = document.normalized_detached_state(&skipped);
    DocumentSnapshot snapshot = snapshot_fields(state, document.active_class_index);
    // Indexed by live position, like `document.shapes`. Entries for skipped shapes are never read,
    // as those come from `previous`.
    std::vector<Json>& stored = state.shapes;
    const bool stamped = previous && previous->source_revisions.size() == previous->sources.size() &&
                         previous->restored_revisions.size() == previous->sources.size();
    // A chunk whose every shape is the previous snapshot's at the same place is that
    // snapshot's chunk in each list: nothing of it is copied.
    const std::size_t chunks = SharedJsonList::chunks_for(count);
    std::vector<char> kept(chunks, 0);
    // The polygon count is tested as well because a from_state() snapshot has no sources and no
    // stamps: its sizes 0, 0 and 0 pass as `stamped` although it may hold shapes.
    if (stamped && previous->polygons.size() == previous->sources.size()) {
        const std::size_t former = previous->polygons.size();
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t begin = SharedJsonList::chunk_begin(c);
            const std::size_t end = SharedJsonList::chunk_end(c, count);
            // The chunk must cover the same range in both lists. If chunks held four shapes, going
            // from 10 to 12 would make the last one run 8 to 12 instead of 8 to 10, so it is
            // rebuilt even though its first two shapes are unchanged.
            if (begin >= former || SharedJsonList::chunk_end(c, former) != end) continue;
            bool same = true;
            for (std::size_t i = begin; i < end && same; ++i) same = reused[i] == i;
            kept[c] = same;
        }
    }
    const auto keep = [&](std::size_t c) { return kept[c] != 0; };
    const auto each = [&](std::size_t c, auto&& element) {
        const std::size_t end = SharedJsonList::chunk_end(c, count);
        for (std::size_t i = SharedJsonList::chunk_begin(c); i < end; ++i) element(i);
    };
    // Without a previous snapshot no chunk is kept and every entry is NOT_REUSED, so neither the
    // null list nor `previous` is used. Moving out of `stored` from several workers works because
    // each position belongs to one chunk.
    snapshot.polygons = SharedJsonList::assemble(
        count, previous ? &previous->polygons : nullptr, keep,
        [&](std::size_t c, std::vector<SharedJson>& chunk) {
            each(c, [&](std::size_t i) {
                chunk.push_back(reused[i] != NOT_REUSED
                                    ? previous->polygons[reused[i]]
                                    : std::make_shared<const Json>(std::move(stored[i])));
            });
        },
        on_all_cores);
    // The live data is copied, not moved: the document goes on using it, and the source must stay
    // as it was when recorded.
    snapshot.sources = SharedJsonList::assemble(
        count, previous ? &previous->sources : nullptr, keep,
        [&](std::size_t c, std::vector<SharedJson>& chunk) {
            each(c, [&](std::size_t i) {
                chunk.push_back(reused[i] != NOT_REUSED
                                    ? previous->sources[reused[i]]
                                    : std::make_shared<const Json>(document.shapes[i].data));
            });
        },
        on_all_cores);
    // Built by copying, which keeps a stamp; a default one is new and matches no record.
    snapshot.source_revisions = RevisionList::assemble(
        count, previous ? &previous->source_revisions : nullptr, keep,
        [&](std::size_t c, std::vector<ShapeRevision>& chunk) {
            each(c, [&](std::size_t i) {
                if (reused[i] == NOT_REUSED) {
                    chunk.push_back(document.shapes[i].revision);
                } else if (stamped) {
                    chunk.push_back(previous->source_revisions[reused[i]]);
                } else {
                    chunk.emplace_back();
                }
            });
        },
        on_all_cores);
    // Has to follow the assembly of `polygons`, whose stored shapes are read here. The live stamp
    // is passed on only if the stored form is identical to the live data; otherwise one stamp
    // would stand for two different values.
    snapshot.restored_revisions = RevisionList::assemble(
        count, previous ? &previous->restored_revisions : nullptr, keep,
        [&](std::size_t c, std::vector<ShapeRevision>& chunk) {
            each(c, [&](std::size_t i) {
                const ShapeRecord& live = document.shapes[i];
                if (reused[i] == NOT_REUSED) {
                    if (identical_json(*snapshot.polygons[i], live.data)) {
                        chunk.push_back(live.revision);
                    } else {
                        // A new stamp matches no live record, so the first restore in place
                        // replaces the record. That record then adopts this stamp, and a second
                        // restore of the same snapshot can leave it alone.
                        chunk.emplace_back();
                    }
                } else if (stamped) {
                    chunk.push_back(previous->restored_revisions[reused[i]]);
                } else {
                    chunk.emplace_back();
                }
            });
        },
        on_all_cores);
    return snapshot;
}

Json DocumentSnapshot::to_mapping() const {
    Json stored = Json::array();
    auto& list = stored.get_ref<Json::array_t&>();
    // Sized before the parallel loop so that each worker assigns its own elements and nothing
    // reallocates. An empty pointer leaves its element as JSON null.
    list.resize(polygons.size());
    parallel_for(list.size(), SNAPSHOT_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (polygons[i]) list[i] = *polygons[i];
        }
    });
    Json mapping = reserved_object(8);
    mapping["polygons"] = std::move(stored);
    mapping["polygon_visibility"] = Json(polygon_visibility);
    mapping["group_meta"] = group_meta;
    mapping["layer_order"] = Json(layer_order);
    mapping["label_classes"] = label_classes;
    mapping["measurement_calibration"] = measurement_calibration;
    mapping["extensions"] = extensions;
    mapping["active_class_index"] = active_class_index ? Json(*active_class_index) : Json();
    return mapping;
}

namespace {

// These two overloads let the restore templates read plain and shared records alike. The shared
// form is dereferenced unchecked, so the list must hold no null.
const ShapeRecord& recorded_shape(const ShapeRecord& shape) { return shape; }
const ShapeRecord& recorded_shape(const SharedRecord& shape) { return *shape; }

}  // namespace

DocumentReplacement DocumentSnapshot::to_replacement(const std::vector<ShapeRecord>& recorded,
                                                     bool dirty) const {
    return replacement_of(recorded, dirty);
}

DocumentReplacement DocumentSnapshot::to_replacement(const SharedRecordList& recorded,
                                                     bool dirty) const {
    return replacement_of(recorded, dirty);
}

// Guards each use of a stamp by position when restoring. A from_state() snapshot of three shapes
// has no stamps and gives false; an empty snapshot gives true, with nothing to look up.
bool DocumentSnapshot::stamped() const {
    return source_revisions.size() == polygons.size() &&
           restored_revisions.size() == polygons.size();
}

DocumentReplacement DocumentSnapshot::replacement_fields(bool dirty) const {
    DocumentReplacement replacement;
    // Set exactly when restore_shape() gives the restored records their recorded stamps. The other
    // fields are copied, since the snapshot is const and can be restored again.
    replacement.journal_revisions = stamped();
    replacement.visibility = Json(polygon_visibility);
    replacement.groups = group_meta;
    replacement.layer_order = layer_order;
    replacement.label_classes = label_classes;
    replacement.active_class_index = active_class_index ? Json(*active_class_index) : Json();
    replacement.calibration = measurement_calibration;
    replacement.extensions = extensions;
    replacement.dirty = dirty;
    return replacement;
}

template <class Recorded>
void DocumentSnapshot::restore_shape(std::size_t i, const Recorded& recorded,
                                     ShapeRecord& shape) const {
    // `shape` may be a new record or one whose contents were moved out, so the pixel list and the
    // bounds memo are cleared along with the data they described. The stored shape is shared and
    // immutable, hence the copy.
    shape.data = *polygons[i];
    shape.pixels = nullptr;
    shape.bounds_memo = ShapeBoundsMemo{};
    const bool with_stamps = stamped();
    if (with_stamps) shape.revision.adopt(restored_revisions[i]);
    if (i >= recorded.size()) return;
    // The stamp is tested first because a match saves serialising the recorded shape. The position
    // is passed along since an unnamed shape's stored form depends on it.
    const ShapeRecord& source = recorded_shape(recorded[i]);
    // The recorded record with the source's stamp is the source itself, which stores as this
    // shape at this position.
    if (source.pixels &&
        ((with_stamps && source.revision == source_revisions[i]) ||
         serialize_shape(source, static_cast<long long>(i)) == shape.data)) {
        shape.pixels = source.pixels;
    }
}

template <class Recorded>
DocumentReplacement DocumentSnapshot::replacement_of(const Recorded& recorded,
                                                     bool dirty) const {
    DocumentReplacement replacement = replacement_fields(dirty);
    std::vector<ShapeRecord>& shapes = replacement.shapes;
    // All records exist before the workers start; each worker then fills only its own range, while
    // `recorded` is only read.
    shapes.resize(polygons.size());
    parallel_for(shapes.size(), RESTORED_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) restore_shape(i, recorded, shapes[i]);
    });
    return replacement;
}

DocumentReplacement DocumentSnapshot::restore_in_place(const SharedRecordList& recorded,
                                                       bool dirty,
                                                       std::vector<ShapeRecord>& live,
                                                       ReplacedShapes& replaced) const {
    // Suppose five live records of which only number 2 has changed. Restoring four shapes moves
    // out positions 2 and 4, shrinks the list to four and refills 2. Restoring six moves out only
    // 2, grows the list and fills 2 and 5.
    DocumentReplacement replacement = replacement_fields(dirty);
    std::vector<ShapeRecord>& shapes = replacement.shapes;
    shapes = std::move(live);
    live.clear();
    const bool with_stamps = stamped();
    const std::size_t count = polygons.size();
    replaced = ReplacedShapes{};
    replaced.former_size = shapes.size();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // A record is replaced if it lies beyond the restored count, if the snapshot has no stamps
        // to compare, or if its stamp differs. Without stamps, that means every record.
        if (i >= count || !with_stamps || !(shapes[i].revision == restored_revisions[i]))
            replaced.positions.push_back(i);
    }
    // Moved out by construction, which keeps a record's stamp (assignment would renew it).
    replaced.records.reserve(replaced.positions.size());
    for (std::size_t i : replaced.positions) replaced.records.push_back(std::move(shapes[i]));
    // Anything cut off here has already been moved to `replaced`, because every position from
    // `count` on was listed above.
    shapes.resize(count);
    // The places that take a stored shape: those of the records moved out, then the new ones.
    std::vector<std::size_t> restored;
    for (std::size_t i : replaced.positions) {
        if (i < count) restored.push_back(i);
    }
    // Runs only when the snapshot has more shapes than the document had. These positions start
    // where the former ones end, so `restored` has no duplicates and no two workers write the same
    // record.
    for (std::size_t i = replaced.former_size; i < count; ++i) restored.push_back(i);
    parallel_for(restored.size(), RESTORED_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            restore_shape(restored[k], recorded, shapes[restored[k]]);
    });
    return replacement;
}

void DocumentSnapshot::put_back(std::vector<ShapeRecord>& shapes, ReplacedShapes& replaced) {
    // Back to the former length first: this drops records the restore added and makes empty places
    // for those it removed. All removed positions are in `positions`, so each empty place is
    // filled below.
    shapes.resize(replaced.former_size);
    for (std::size_t k = 0; k < replaced.positions.size(); ++k) {
        ShapeRecord& target = shapes[replaced.positions[k]];
        ShapeRecord& former = replaced.records[k];
        // Moved member by member, with the stamp adopted explicitly, because assigning a whole
        // record would renew its stamp and the record would no longer match the journal.
        target.data = std::move(former.data);
        target.pixels = std::move(former.pixels);
        target.bounds_memo = former.bounds_memo;
        target.revision.adopt(former.revision);
    }
    replaced = ReplacedShapes{};
}

}  // namespace quorrin
