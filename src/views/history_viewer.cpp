/*
 * Lists history rows in a three-column tree and reports which one is selected. The constructor
 * writes each row's position in the vector into column 0, and first_selected_index() later reads
 * it back from that cell's text, so the column must stay a plain decimal number. Pressing the
 * button only runs the caller's callback; the window neither reverts anything nor closes itself
 * there.
 */
#include "views/history_viewer.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "platform/ui_helpers.h"
#include "runtime/exception_hooks.h"
#include "platform/window_placement.h"
#include "platform/table_columns.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {

constexpr int VISIBLE_ROWS = 10;

// Asks for room for ten rows, as the list's natural height; the window may still shrink it.
class HistoryTree final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

    // An empty tree gives -1 for sizeHintForRow(0), so the font height plus 4 stands in as the row
    // height. With a 24-pixel header, 20-pixel rows and a 1-pixel frame the hint is 24 + 10 * 20 +
    // 2 = 226.
    QSize sizeHint() const override {
        QSize hint = QTreeWidget::sizeHint();
        const int row = qMax(sizeHintForRow(0), fontMetrics().height() + 4);
        hint.setHeight(header()->sizeHint().height() + VISIBLE_ROWS * row + 2 * frameWidth());
        return hint;
    }
};

QString shown(const std::string& text) {
    return text.empty() ? QStringLiteral("N/A") : QString::fromStdString(text);
}

}  // namespace

HistoryViewerWindow::HistoryViewerWindow(QWidget* parent, const std::vector<HistoryRow>& rows,
                                         std::function<void()> on_revert)
    : QWidget(parent, transient_window_flags()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("History Viewer"));
    size_by_layout(this, {600, 400}, {500, 300});
    // The journal cannot change underneath the list while it is open.
    setWindowModality(Qt::ApplicationModal);
    set_dark_titlebar(this, is_windows_dark_mode());

    tree_ = new HistoryTree(this);
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    // Several rows may be selected at once; first_selected_index() settles on the topmost.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setColumnCount(3);
    // Left on, Qt would stretch Timestamp over the spare width instead of keeping its entry in
    // `widths`.
    tree_->header()->setStretchLastSection(false);
    tree_->setHeaderLabels({QStringLiteral("Index"), QStringLiteral("Description"),
                            QStringLiteral("Timestamp")});
    const int widths[] = {50, 300, 150};
    const Qt::Alignment alignments[] = {Qt::AlignCenter, Qt::AlignLeft | Qt::AlignVCenter,
                                        Qt::AlignCenter};
    for (int column = 0; column < 3; ++column) tree_->headerItem()->setTextAlignment(column, alignments[column]);
    share_column_widths(tree_, {std::begin(widths), std::end(widths)});
    // Collected first so the tree takes a single insertion; it owns the items from then on.
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto* item = new QTreeWidgetItem(
            {QString::number(index), shown(rows[index].description), shown(rows[index].timestamp)});
        for (int column = 0; column < 3; ++column) item->setTextAlignment(column, alignments[column]);
        items.append(item);
    }
    tree_->addTopLevelItems(items);

    revert_button_ = new QPushButton(QStringLiteral("Revert to Selected"), this);
    QObject::connect(revert_button_, &QPushButton::clicked, this, guarded(std::move(on_revert)));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    layout->addWidget(tree_, 0, 0);
    layout->addWidget(revert_button_, 1, 0);
    layout->setRowStretch(0, 1);
    layout->setColumnStretch(0, 1);
}

// Walks the rows from the top, so the order of clicking does not matter: row 4 picked before row 2
// still gives 2. Index 0 is a valid answer, so callers must test the optional itself.
std::optional<long long> HistoryViewerWindow::first_selected_index() const {
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = tree_->topLevelItem(row);
        if (!item->isSelected()) continue;
        bool ok = false;
        const long long index = item->text(0).toLongLong(&ok);
        if (ok) return index;
    }
    return std::nullopt;
}

}  // namespace quorrin
