// The shape inspector (name, class, colour, area and perimeter of the selected shape) and the
// Classes tab (label classes, the active class, removal and recolouring) of the side panel.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>

#include "app/app_facet.h"

namespace quorrin {

class InspectorViewMixin : public AppFacet<InspectorViewMixin> {
public:
    // Built once by the side panel: the inspector inside `parent`, the Classes tab in the
    // panel's notebook.
    void _create_embedded_inspector(QWidget* parent);
    void _create_classes_tab_ui();

    // Fills the inspector for a shape; the placeholder for a null or invalid index.
    void _update_inspector_for_polygon(std::optional<long long> index);
    // Enables the name and class fields (only on a writable document), or disables and blanks
    // them. The colour swatch is never disabled.
    void _enable_inspector(bool enable = true);
    // Swaps the placeholder and the Properties frame.
    void _show_inspector_properties(bool show = true);
    // Applies a pending name edit while the Properties frame is shown (canvas presses).
    void commit_inspector_changes();
    // `after_return` is true for the Return key, false for a loss of focus (a silent revert).
    void _apply_inspector_name_change(bool after_return = false);
    void _apply_inspector_class_change();
    void _pick_inspector_color();
    // The two statistics labels, in calibrated units.
    void _update_polygon_stats(std::optional<long long> index);

    // Classes tab. The list's row identifier is the class index in decimal.
    void refresh_classes_list();
    void _on_class_selected();
    // The class of the selected row of the Classes list, when it names one.
    std::optional<long long> _selected_class_index();
    bool remove_selected_class();
    bool change_selected_class_color();

private:
    // Built with the side panel; absent without a window. Each widget's object name is its
    // field's name.
    struct Widgets {
        QPointer<QWidget> inspector_placeholder;
        QPointer<QWidget> inspector_properties;
        QPointer<QLineEdit> inspector_name_entry;
        QPointer<QComboBox> inspector_class_combo;
        QPointer<QWidget> inspector_color_swatch;
        QPointer<QLabel> inspector_area_label;
        QPointer<QLabel> inspector_perimeter_label;
        QPointer<QTreeWidget> classes_tree;
    };
    Widgets widgets_;
    // The Classes list's swatch icons, one per colour while its rows show them.
    std::map<std::string, QIcon> _class_swatches;
};

}  // namespace quorrin
