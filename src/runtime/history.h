// The undo journal: the document as it stood after each completed gesture, handed back for
// undo, redo and revert. Entries behave as deep copies, but an entry shares every shape, image
// and document part that the gesture left unchanged with the entry before it; what they share
// is immutable, so the sharing cannot be seen through the interface. User-interface thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "annotation_core/document/document_records.h"
#include "annotation_core/document/document_snapshot.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

using SharedShape = SharedRecord;
// An RGB working image kept by the journal. Never written to: clone() before changing it.
using SharedImage = std::shared_ptr<const cv::Mat>;

// Called once per record, before anything is appended; what it throws propagates.
using StateProvider = std::function<DocumentSnapshot()>;

// One recorded state. Null pointers mean "nothing"; the pointees are shared with the journal
// and immutable.
struct HistoryEntry {
    std::string timestamp;  // local time, "%Y-%m-%d %H:%M:%S"
    std::string description;
    SharedRecordList snapshot;  // the shape list as recorded
    SharedImage image_snapshot;
    SharedJson calibration_snapshot;
    std::shared_ptr<const DocumentSnapshot> document_snapshot;
};

// An entry resolved for applying: image and calibration from the nearest entry at or before it
// that carries an image, the document from the nearest one that carries a document. The shapes
// and calibration are the caller's own copies; `shared_snapshot` holds the entry's own shapes,
// immutable, and is all there is of them when the caller asked for no copies.
struct HistoryState {
    std::string description;
    std::vector<ShapeRecord> snapshot;
    SharedRecordList shared_snapshot;
    SharedImage image_snapshot;
    std::optional<Json> calibration_snapshot;
    std::optional<DocumentSnapshot> document_snapshot;
};

// Whether a resolved state copies its shapes into `snapshot`, or leaves them shared for a caller
// that copies only what it needs: copying thousands of shapes costs more than an undo's rest.
enum class StateShapes { copied, shared };

// How many entries a journal keeps unless told otherwise.
inline constexpr long long HISTORY_LIMIT = 100;

class SnapshotCommandService {
public:
    // The cap is the larger of 1 and `max_entries`; without a provider entries carry no
    // document snapshot.
    explicit SnapshotCommandService(long long max_entries = HISTORY_LIMIT,
                                    StateProvider state_provider = {});

    // Appends an entry (timestamp now) holding `shapes`, the image the caller hands over (a
    // clone the caller no longer writes to) and `calibration`, empties the redo stack, drops
    // the oldest entries past the cap and returns the new entry, valid until the journal next
    // changes. The entry shares with the one before it every chunk of its lists in which no
    // shape changed, so recording costs what the gesture changed, not the document.
    const HistoryEntry& record(std::string description, const std::vector<ShapeRecord>& shapes,
                               SharedImage image = nullptr,
                               std::optional<Json> calibration = std::nullopt);

    // Nothing, changing nothing, with fewer than two entries; else the newest entry moves onto
    // the redo stack and the state of the entry now newest is returned.
    std::optional<HistoryState> undo(StateShapes shapes = StateShapes::copied);
    // Nothing when there is nothing to redo; else the next redo entry returns to the history.
    std::optional<HistoryState> redo(StateShapes shapes = StateShapes::copied);
    // Nothing for an index outside the history; else the entries after it move onto the redo
    // stack so that redo brings back index + 1 first, and the state at `index` is returned.
    std::optional<HistoryState> restore(long long index);
    void clear();
    // Begins the journal anew with `entry`, recorded elsewhere for the document as it now
    // stands (its copies immutable, as this journal's own); its timestamp becomes now.
    void start_with(HistoryEntry entry);

    bool can_undo() const { return history_.size() >= 2; }
    bool can_redo() const { return !redo_.empty(); }

    // The resolved state of an entry, nothing outside 0 .. length - 1; changes nothing.
    std::optional<HistoryState> state_at(long long index) const;
    std::optional<std::vector<ShapeRecord>> get_snapshot(long long index) const;
    // "<position from 1>. [<timestamp>] <description>", oldest first.
    std::vector<std::string> get_log_strings() const;

    std::vector<HistoryEntry> get_history() const { return history(); }
    // The entries in place, oldest first: for reading without copying them.
    const std::deque<HistoryEntry>& entries() const { return history_; }
    std::vector<HistoryEntry> history() const { return {history_.begin(), history_.end()}; }
    // The redo stack; its last entry is the one the next redo brings back.
    std::vector<HistoryEntry> redo_entries() const { return redo_; }
    std::size_t max_entries() const { return max_entries_; }

private:
    HistoryState resolve(std::size_t position, StateShapes shapes = StateShapes::copied) const;
    void trim();

    std::deque<HistoryEntry> history_;
    std::vector<HistoryEntry> redo_;
    std::size_t max_entries_;
    StateProvider state_provider_;
};

class HistoryManager : public SnapshotCommandService {
public:
    using SnapshotCommandService::SnapshotCommandService;

    // The name under which gestures record: exactly record().
    const HistoryEntry& log_action(std::string description,
                                   const std::vector<ShapeRecord>& polygons_snapshot,
                                   SharedImage image_snapshot = nullptr,
                                   std::optional<Json> calibration_snapshot = std::nullopt) {
        return record(std::move(description), polygons_snapshot, std::move(image_snapshot),
                      std::move(calibration_snapshot));
    }
};

}  // namespace quorrin
