// The side panel at the right of the main window as a widget: a notebook whose "Layers" tab
// holds the toolbar row and the layers tree above the shape inspector, and whose "Classes" tab
// the inspector facet fills. The panel owns its widgets, the swatches its rows show, the set of
// collapsed groups and the pending drag; the document operations behind its buttons and rows
// are the application object's (LayersViewMixin, LayerGroupsMixin).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "annotation_core/document/document_records.h"
#include "ui_components/layers_tree_rows.h"
#include "ui_components/side_panel_widgets.h"

class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace quorrin {

class OstrealApp;

// A pointer position in the layers tree's viewport pixels.
struct TreePointer {
    int x = 0;
    int y = 0;
};

// Where a dragged row lands relative to the row under the pointer, in the tree's order: above
// it, below it, or into it (a shape dropped on a group row).
enum class DropPosition { before, after, into };

// A group's own `visible` or `locked` in the group metadata; `fallback` when the group or the
// key is missing.
bool group_flag(const Json& groups, std::string_view name, const char* key, bool fallback);

// A drag that ended on another row.
struct TreeDrop {
    std::string source;  // row identifiers
    std::string target;
    DropPosition position = DropPosition::before;
};

class LayersPanel : public SidePanelFrame {
public:
    // Builds the notebook with the "Layers" tab inside `parent`; the inspector goes into
    // inspector_pane() and the "Classes" tab into notebook(), both built by their facet.
    LayersPanel(OstrealApp& app, QWidget* parent);

    QTabWidget* notebook() const { return notebook_; }
    QWidget* inspector_pane() const { return inspector_pane_; }
    QTreeWidget* polygon_tree() const;
    QPushButton* showhide_all_btn() const { return showhide_all_btn_; }
    QPushButton* collapse_expand_btn() const { return collapse_expand_btn_; }
    QWidget* drag_indicator() const { return drag_indicator_; }

    // Makes the rows show the normalised document, writing only the rows that differ. The
    // selected shape rows are the selection service's; selected group rows stay while no shape
    // is selected. No selection handler runs. Rows made anew take the looks in `ahead` that
    // fit them.
    void rebuild_rows(LayerRowsAhead* ahead = nullptr);
    // The selected rows' identifiers in tree order.
    std::vector<std::string> selected_rows() const;
    // Selects exactly these rows (those that exist), focuses and reveals the first, without
    // calling the selection handler; with none of them in the tree the selection stays, and
    // an empty list clears it.
    void select_rows(const std::vector<std::string>& row_ids);
    // "Hide all" while everything is visible, "Show all" otherwise.
    void show_visibility_state(bool all_visible);
    // Closes every group row when any is open, else opens them all; the choice holds across
    // rebuilds.
    void toggle_expand_collapse_all();
    // The groups whose rows a rebuild shows closed.
    const std::set<std::string>& collapsed_groups() const { return _collapsed_groups; }
    // The group's row is shown open from the next rebuild on.
    void forget_collapsed_group(const std::string& group);
    // Enables or disables the panel's buttons, entries, labels and combo boxes.
    void set_controls_enabled(bool enabled);

    // --- the tree's pointer handling, reached through the application's tree handlers ---
    // True when the press is swallowed (a toggle cell, or nothing under the pointer).
    bool press(const TreePointer& pointer);
    void drag_motion(const TreePointer& pointer);
    // Ends the drag: hides the indicator and forgets it; the drop when the pointer moved at
    // least the drag threshold and ended over another row.
    std::optional<TreeDrop> release(const TreePointer& pointer);
    // Starts the in-place rename of the row under the pointer.
    void start_rename(const TreePointer& pointer);

private:
    // The pending drag between a press on a row and the release.
    struct DragState {
        std::optional<std::string> drag_start_item;  // the row pressed; none: no drag pending
        int drag_start_y = 0;
        std::optional<std::string> drag_target_iid;  // the last row the pointer passed
        std::optional<DropPosition> drag_position;
    };

    void build_toolbar(QWidget* upper);
    void build_tree(QWidget* upper);

    OstrealApp& app_;
    QTabWidget* notebook_ = nullptr;
    QWidget* inspector_pane_ = nullptr;
    LayersTree* tree_ = nullptr;
    QPushButton* showhide_all_btn_ = nullptr;
    QPushButton* collapse_expand_btn_ = nullptr;
    QWidget* drag_indicator_ = nullptr;
    std::unique_ptr<LayerTreeRows> rows_;
    std::set<std::string> _collapsed_groups;
    DragState drag_;
};

// The narrow strip that stands in for the hidden side panel; a click on its "◀" calls
// `on_click`.
class RestoreStrip : public QWidget {
public:
    static constexpr int WIDTH = 16;
    RestoreStrip(std::function<void()> on_click, QWidget* parent);
};

}  // namespace quorrin
