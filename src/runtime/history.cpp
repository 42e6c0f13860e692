#include "runtime/history.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "annotation_core/base/parallel.h"
#include "annotation_core/base/timestamps.h"

namespace quorrin {

namespace {

// Copying a large shape list is mostly allocation, which spreads well over cores.
constexpr std::size_t HISTORY_SHAPES_PER_CHUNK = 128;
// How far ahead of the expected position an unchanged shape is looked for, so that removing or
// inserting a few shapes keeps the shapes after them shared.
constexpr std::size_t HISTORY_LOOK_AHEAD = 8;
// Shapes one worker compares with the previous entry's.
constexpr std::size_t HISTORY_COMPARED_SHAPES_PER_CHUNK = 512;

bool same_shape(const ShapeRecord& a, const ShapeRecord& b) {
    // Equal stamps are equal data: only shapes edited since are compared.
    if (!(a.revision == b.revision) && !identical_json(a.data, b.data)) return false;
    if (a.pixels == b.pixels) return true;
    return a.pixels && b.pixels && *a.pixels == *b.pixels;
}

constexpr std::size_t NO_COPY = std::numeric_limits<std::size_t>::max();

// Walks the previous entry's list in step with the new one and finds the previous copy of each
// value that did not change.
template <class List>
class PreviousCopies {
public:
    explicit PreviousCopies(const List* previous) : previous_(previous) {}

    // The position of the previous copy, or NO_COPY. With `position`, whether the value at that
    // position is the same is already known: `same_at_position`.
    template <class Same>
    std::size_t find(Same same, std::optional<std::size_t> position = std::nullopt,
                     bool same_at_position = false) {
        if (!previous_) return NO_COPY;
        const std::size_t end = std::min(previous_->size(), next_ + HISTORY_LOOK_AHEAD);
        for (std::size_t k = next_; k < end; ++k) {
            if (position && k == *position ? same_at_position : same(*(*previous_)[k])) {
                next_ = k + 1;
                return k;
            }
        }
        return NO_COPY;
    }
    // Where the walk stands, and moving it past values known to be the previous ones in place.
    std::size_t next() const { return next_; }
    void skip_to(std::size_t next) { next_ = next; }

private:
    const List* previous_;
    std::size_t next_ = 0;
};

using Chunks = SharedRecordList;

void on_all_cores(std::size_t chunks, const std::function<void(std::size_t, std::size_t)>& body) {
    parallel_for(chunks, 1, body);
}

// The recorded shape list: a chunk in which every shape is unchanged in place is the previous
// entry's chunk; in the others unchanged shapes share the previous entry's copies and the rest
// are copied (their pixel lists are immutable and stay shared).
SharedRecordList share_shapes(const std::vector<ShapeRecord>& shapes,
                              const SharedRecordList* previous) {
    const std::size_t count = shapes.size();
    // Most shapes are unchanged at their own position: those comparisons, which read the whole
    // document, are made first on all cores; the walk below then only looks the answers up.
    std::vector<char> same_in_place(count, 0);
    if (previous) {
        const std::size_t compared = std::min(count, previous->size());
        parallel_for(compared, HISTORY_COMPARED_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                same_in_place[i] = same_shape(*(*previous)[i], shapes[i]);
        });
    }
    const std::size_t chunks = Chunks::chunks_for(count);
    std::vector<char> kept(chunks, 0);
    std::vector<std::size_t> copy_of(count, NO_COPY);
    PreviousCopies<SharedRecordList> copies(previous);
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t begin = Chunks::chunk_begin(c);
        const std::size_t end = Chunks::chunk_end(c, count);
        if (previous && copies.next() == begin && Chunks::chunk_end(c, previous->size()) == end &&
            std::all_of(same_in_place.begin() + static_cast<std::ptrdiff_t>(begin),
                        same_in_place.begin() + static_cast<std::ptrdiff_t>(end),
                        [](char same) { return same != 0; })) {
            kept[c] = 1;
            copies.skip_to(end);
            continue;
        }
        for (std::size_t i = begin; i < end; ++i) {
            copy_of[i] = copies.find(
                [&](const ShapeRecord& old) { return same_shape(old, shapes[i]); }, i,
                same_in_place[i] != 0);
        }
    }
    return SharedRecordList::assemble(
        count, previous, [&](std::size_t c) { return kept[c] != 0; },
        [&](std::size_t c, std::vector<SharedShape>& chunk) {
            const std::size_t end = Chunks::chunk_end(c, count);
            for (std::size_t i = Chunks::chunk_begin(c); i < end; ++i) {
                chunk.push_back(copy_of[i] != NO_COPY ? (*previous)[copy_of[i]]
                                                      : std::make_shared<const ShapeRecord>(shapes[i]));
            }
        },
        on_all_cores);
}

// The recorded document: each stored shape is the previous entry's copy when unchanged, else the
// data of the recorded live shape when that is identical, else the provider's own value. The
// provider's value is kept as it is only when nothing else holds it. Chunks the provider took
// over from the previous entry whole are not looked at.
std::shared_ptr<const DocumentSnapshot> share_document(DocumentSnapshot document,
                                                       const SharedRecordList& shapes,
                                                       const DocumentSnapshot* previous) {
    SharedJsonList& polygons = document.polygons;
    const SharedJsonList* former = previous ? &previous->polygons : nullptr;
    std::vector<std::size_t> held_elsewhere;
    PreviousCopies<SharedJsonList> copies(former);
    for (std::size_t c = 0; c < SharedJsonList::chunks_for(polygons.size()); ++c) {
        const std::size_t begin = SharedJsonList::chunk_begin(c);
        const std::size_t end = SharedJsonList::chunk_end(c, polygons.size());
        if (former && copies.next() == begin && polygons.shares_chunk(c, *former)) {
            copies.skip_to(end);
            continue;
        }
        for (std::size_t i = begin; i < end; ++i) {
            if (!polygons[i]) polygons.mutable_at(i) = std::make_shared<const Json>();
            const Json& value = *polygons[i];
            // The provider hands over the previous copies of the shapes it did not store again.
            const auto same = [&](const Json& x) { return &x == &value || identical_json(x, value); };
            if (const std::size_t k = copies.find(same); k != NO_COPY) {
                if (polygons[i] != (*former)[k]) polygons.mutable_at(i) = (*former)[k];
            } else if (i < shapes.size() && identical_json(shapes[i]->data, value)) {
                polygons.mutable_at(i) = SharedJson(shapes[i], &shapes[i]->data);
            } else if (polygons[i].use_count() > 1) {
                held_elsewhere.push_back(i);
            }
        }
    }
    std::vector<SharedJson> own(held_elsewhere.size());
    parallel_for(held_elsewhere.size(), HISTORY_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
            own[k] = std::make_shared<const Json>(*polygons[held_elsewhere[k]]);
    });
    for (std::size_t k = 0; k < held_elsewhere.size(); ++k)
        polygons.mutable_at(held_elsewhere[k]) = std::move(own[k]);
    // A source the provider copied becomes the recorded shape's data when identical, so that
    // the entry keeps one copy of each changed shape.
    SharedJsonList& sources = document.sources;
    const std::size_t paired = std::min(sources.size(), shapes.size());
    for (std::size_t c = 0; c < SharedJsonList::chunks_for(paired); ++c) {
        if (previous && sources.shares_chunk(c, previous->sources)) continue;
        const std::size_t end = SharedJsonList::chunk_end(c, paired);
        for (std::size_t i = SharedJsonList::chunk_begin(c); i < end; ++i) {
            if (sources[i] && sources[i].use_count() == 1 && &*sources[i] != &shapes[i]->data &&
                identical_json(shapes[i]->data, *sources[i])) {
                sources.mutable_at(i) = SharedJson(shapes[i], &shapes[i]->data);
            }
        }
    }
    // A provider that built its lists anew still shares the chunks that came out the same.
    if (previous) {
        const auto same_pointer = [](const SharedJson& a, const SharedJson& b) { return a == b; };
        const auto same_stamp = [](const ShapeRevision& a, const ShapeRevision& b) { return a == b; };
        polygons.share_equal_chunks(previous->polygons, same_pointer);
        sources.share_equal_chunks(previous->sources, same_pointer);
        document.source_revisions.share_equal_chunks(previous->source_revisions, same_stamp);
        document.restored_revisions.share_equal_chunks(previous->restored_revisions, same_stamp);
    }
    return std::make_shared<const DocumentSnapshot>(std::move(document));
}

}  // namespace

SnapshotCommandService::SnapshotCommandService(long long max_entries,
                                               StateProvider state_provider)
    : max_entries_(static_cast<std::size_t>(std::max(1LL, max_entries))),
      state_provider_(std::move(state_provider)) {}

const HistoryEntry& SnapshotCommandService::record(std::string description,
                                                   const std::vector<ShapeRecord>& shapes,
                                                   SharedImage image,
                                                   std::optional<Json> calibration) {
    // The provider runs first, so that when it throws the journal is as it was.
    std::optional<DocumentSnapshot> document;
    if (state_provider_) document = state_provider_();

    const HistoryEntry* previous = history_.empty() ? nullptr : &history_.back();
    HistoryEntry entry;
    entry.timestamp = history_timestamp();
    entry.description = std::move(description);
    entry.snapshot = share_shapes(shapes, previous ? &previous->snapshot : nullptr);
    entry.image_snapshot = std::move(image);
    if (calibration) {
        entry.calibration_snapshot = std::make_shared<const Json>(std::move(*calibration));
    }
    if (document) {
        const DocumentSnapshot* previous_document =
            previous ? previous->document_snapshot.get() : nullptr;
        entry.document_snapshot =
            share_document(std::move(*document), entry.snapshot, previous_document);
    }

    history_.push_back(std::move(entry));
    redo_.clear();
    trim();
    return history_.back();
}

void SnapshotCommandService::start_with(HistoryEntry entry) {
    history_.clear();
    redo_.clear();
    entry.timestamp = history_timestamp();
    history_.push_back(std::move(entry));
}

void SnapshotCommandService::trim() {
    while (history_.size() > max_entries_) {
        HistoryEntry dropped = std::move(history_.front());
        history_.pop_front();
        // The new oldest entry keeps resolving to what it did: it takes over what it inherited.
        HistoryEntry& oldest = history_.front();
        if (!oldest.image_snapshot && dropped.image_snapshot) {
            oldest.image_snapshot = std::move(dropped.image_snapshot);
            oldest.calibration_snapshot = std::move(dropped.calibration_snapshot);
        }
        if (!oldest.document_snapshot && dropped.document_snapshot) {
            oldest.document_snapshot = std::move(dropped.document_snapshot);
        }
    }
}

std::optional<HistoryState> SnapshotCommandService::undo(StateShapes shapes) {
    if (history_.size() < 2) return std::nullopt;
    redo_.push_back(std::move(history_.back()));
    history_.pop_back();
    return resolve(history_.size() - 1, shapes);
}

std::optional<HistoryState> SnapshotCommandService::redo(StateShapes shapes) {
    if (redo_.empty()) return std::nullopt;
    history_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return resolve(history_.size() - 1, shapes);
}

std::optional<HistoryState> SnapshotCommandService::restore(long long index) {
    if (index < 0 || static_cast<std::size_t>(index) >= history_.size()) return std::nullopt;
    const auto position = static_cast<std::size_t>(index);
    while (history_.size() > position + 1) {
        redo_.push_back(std::move(history_.back()));
        history_.pop_back();
    }
    return resolve(position);
}

void SnapshotCommandService::clear() {
    history_.clear();
    redo_.clear();
}

std::optional<HistoryState> SnapshotCommandService::state_at(long long index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= history_.size()) return std::nullopt;
    return resolve(static_cast<std::size_t>(index));
}

std::optional<std::vector<ShapeRecord>> SnapshotCommandService::get_snapshot(
    long long index) const {
    std::optional<HistoryState> state = state_at(index);
    if (!state) return std::nullopt;
    return std::move(state->snapshot);
}

std::vector<std::string> SnapshotCommandService::get_log_strings() const {
    std::vector<std::string> lines;
    lines.reserve(history_.size());
    for (std::size_t i = 0; i < history_.size(); ++i) {
        lines.push_back(
            fmt::format("{}. [{}] {}", i + 1, history_[i].timestamp, history_[i].description));
    }
    return lines;
}

HistoryState SnapshotCommandService::resolve(std::size_t position, StateShapes shapes) const {
    const HistoryEntry& entry = history_[position];
    HistoryState state;
    state.description = entry.description;
    state.shared_snapshot = entry.snapshot;
    if (shapes == StateShapes::copied) {
        state.snapshot.resize(entry.snapshot.size());
        parallel_for(entry.snapshot.size(), HISTORY_SHAPES_PER_CHUNK,
                     [&](std::size_t begin, std::size_t end) {
                         for (std::size_t i = begin; i < end; ++i) {
                             state.snapshot[i] = *entry.snapshot[i];
                             state.snapshot[i].revision.adopt(entry.snapshot[i]->revision);
                         }
                     });
    }
    for (std::size_t k = position + 1; k-- > 0;) {
        const HistoryEntry& source = history_[k];
        if (!source.image_snapshot) continue;
        state.image_snapshot = source.image_snapshot;
        if (source.calibration_snapshot) state.calibration_snapshot = *source.calibration_snapshot;
        break;
    }
    for (std::size_t k = position + 1; k-- > 0;) {
        if (history_[k].document_snapshot) {
            state.document_snapshot = *history_[k].document_snapshot;
            break;
        }
    }
    return state;
}

}  // namespace quorrin
