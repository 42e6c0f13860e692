// Every entry of the main window's menus, found by its menu and exact label (the constants of
// menu_labels.h). The menu builder fills it; the access mode and the commands that switch
// entries on and off go through it, so no code reads a label back from a widget.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;

namespace quorrin {

// The menus whose entries are addressed. File's five cascades are also entries of File,
// under the labels DRAWING, PROJECT, WORKSPACE, EXPORT_FORMAT, SAVE_MASK and EXPORT_CANVAS.
enum class MenuId {
    File,
    Drawing,       // File > Drawing
    Project,       // File > Project
    Workspace,     // File > Workspace
    ExportFormat,  // File > Export Format
    SaveMask,      // File > Save Mask
    ExportCanvas,  // File > Export Canvas
    Edit,
    Tools,
    Settings,
    Help,
};
inline constexpr std::size_t MENU_COUNT = 11;

// "File", "File > Drawing", ...: how messages name a menu.
std::string_view menu_path(MenuId menu);

class MenuRegistry {
public:
    MenuRegistry();
    ~MenuRegistry();
    MenuRegistry(const MenuRegistry&) = delete;
    MenuRegistry& operator=(const MenuRegistry&) = delete;

    // Forgets every menu and entry, and destroys a menu bar it keeps.
    void clear();
    // Keeps a menu bar that no window owns (an application object without a window).
    void own_menu_bar(std::unique_ptr<QMenuBar> bar);
    void add_menu(MenuId menu, QMenu* widget);
    // Registers `action` as the entry `label` of `menu`. KeyError when the menu already has
    // that label.
    void add_entry(MenuId menu, std::string_view label, QAction* action);

    // True while the menu is built and its widget alive.
    bool has_menu(MenuId menu) const;
    // The menu's widget, or null when it is not built.
    QMenu* menu(MenuId menu) const;
    bool has_entry(MenuId menu, std::string_view label) const;
    // The entry's action (null once its window is gone). KeyError for an unknown label: the
    // label must match exactly, blanks included.
    QAction* action(MenuId menu, std::string_view label) const;
    // Makes the entry normal (enabled) or disabled. KeyError for an unknown label.
    void set_entry_state(MenuId menu, std::string_view label, bool enabled);
    // KeyError for an unknown label.
    bool entry_enabled(MenuId menu, std::string_view label) const;
    // The menu's labels in the order of the menu, separators left out.
    std::vector<std::string> labels(MenuId menu) const;

private:
    struct Entry {
        std::string label;
        QPointer<QAction> action;
    };
    struct Menu {
        QPointer<QMenu> widget;
        std::vector<Entry> entries;
    };
    const Entry* find(MenuId menu, std::string_view label) const;
    const Entry& entry(MenuId menu, std::string_view label) const;

    std::array<Menu, MENU_COUNT> menus_;
    std::unique_ptr<QMenuBar> owned_bar_;
};

}  // namespace quorrin
