#include "runtime/history.h"

#include <algorithm>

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

// Walks the previous entry's list in step with the new one and hands back the previous copy of
// each value that did not change.
template <class T>
class PreviousCopies {
public:
    explicit PreviousCopies(const std::vector<std::shared_ptr<const T>>* previous)
        : previous_(previous) {}

    // With `position`, whether the value at that position is the same is already known:
    // `same_at_position`.
    template <class Same>
    std::shared_ptr<const T> find(Same same, std::optional<std::size_t> position = std::nullopt,
                                  bool same_at_position = false) {
        if (!previous_) return nullptr;
        const std::size_t end = std::min(previous_->size(), next_ + HISTORY_LOOK_AHEAD);
        for (std::size_t k = next_; k < end; ++k) {
            if (position && k == *position ? same_at_position : same(*(*previous_)[k])) {
                next_ = k + 1;
                return (*previous_)[k];
            }
        }
        return nullptr;
    }

private:
    const std::vector<std::shared_ptr<const T>>* previous_;
    std::size_t next_ = 0;
};

// The recorded shape list: unchanged shapes share the previous entry's copies, the others are
// copied (their pixel lists are immutable and stay shared).
std::vector<SharedShape> share_shapes(const std::vector<ShapeRecord>& shapes,
                                      const std::vector<SharedShape>* previous) {
    std::vector<SharedShape> kept(shapes.size());
    std::vector<std::size_t> changed;
    // Most shapes are unchanged at their own position: those comparisons, which read the whole
    // document, are made first on all cores; the walk below then only looks the answers up.
    std::vector<char> same_in_place(shapes.size(), 0);
    if (previous) {
        const std::size_t compared = std::min(shapes.size(), previous->size());
        parallel_for(compared, HISTORY_COMPARED_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                same_in_place[i] = same_shape(*(*previous)[i], shapes[i]);
        });
    }
    PreviousCopies<ShapeRecord> copies(previous);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        kept[i] = copies.find(
            [&](const ShapeRecord& old) {
                return same_shape(old, shapes[i]);
            },
            i, same_in_place[i] != 0);
        if (!kept[i]) changed.push_back(i);
    }
    parallel_for(changed.size(), HISTORY_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            kept[changed[k]] = std::make_shared<const ShapeRecord>(shapes[changed[k]]);
        }
    });
    return kept;
}

// The recorded document: each stored shape is the previous entry's copy when unchanged, else the
// data of the recorded live shape when that is identical, else the provider's own value. The
// provider's value is kept as it is only when nothing else holds it.
std::shared_ptr<const DocumentSnapshot> share_document(DocumentSnapshot document,
                                                       const std::vector<SharedShape>& shapes,
                                                       const DocumentSnapshot* previous) {
    std::vector<SharedJson>& polygons = document.polygons;
    std::vector<std::size_t> held_elsewhere;
    PreviousCopies<Json> copies(previous ? &previous->polygons : nullptr);
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        if (!polygons[i]) polygons[i] = std::make_shared<const Json>();
        const Json& value = *polygons[i];
        // The provider hands over the previous copies of the shapes it did not store again.
        const auto same = [&](const Json& x) { return &x == &value || identical_json(x, value); };
        if (SharedJson old = copies.find(same)) {
            polygons[i] = std::move(old);
        } else if (i < shapes.size() && identical_json(shapes[i]->data, value)) {
            polygons[i] = SharedJson(shapes[i], &shapes[i]->data);
        } else if (polygons[i].use_count() > 1) {
            held_elsewhere.push_back(i);
        }
    }
    parallel_for(held_elsewhere.size(), HISTORY_SHAPES_PER_CHUNK, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            SharedJson& polygon = polygons[held_elsewhere[k]];
            polygon = std::make_shared<const Json>(*polygon);
        }
    });
    // A source the provider copied becomes the recorded shape's data when identical, so that
    // the entry keeps one copy of each changed shape.
    std::vector<SharedJson>& sources = document.sources;
    for (std::size_t i = 0; i < sources.size() && i < shapes.size(); ++i) {
        if (sources[i] && sources[i].use_count() == 1 && &*sources[i] != &shapes[i]->data &&
            identical_json(shapes[i]->data, *sources[i])) {
            sources[i] = SharedJson(shapes[i], &shapes[i]->data);
        }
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
