// The "History Viewer" window: the undo journal's entries as rows, oldest first, and the
// "Revert to Selected" button. Application-modal while it is open; filled once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <QPushButton>

namespace quorrin {

struct HistoryRow {
    std::string description;  // empty: shown as "N/A"
    std::string timestamp;    // empty: shown as "N/A"
};

class HistoryViewerWindow : public QWidget {
public:
    // A window of `parent` (none: a window of its own) with one row per entry, the row's
    // "Index" its position; `on_revert` runs when the button is pressed. Deleted on close.
    HistoryViewerWindow(QWidget* parent, const std::vector<HistoryRow>& rows,
                        std::function<void()> on_revert);

    QTreeWidget* tree() const { return tree_; }
    QPushButton* revert_button() const { return revert_button_; }
    // The "Index" of the first selected row in list order, or nothing without a selection.
    std::optional<long long> first_selected_index() const;

private:
    QPointer<QTreeWidget> tree_;
    QPointer<QPushButton> revert_button_;
};

}  // namespace quorrin
