/*
 * Finds menus and their actions by menu and exact label, so that entries can be switched without
 * reading the widgets. Each menu has one slot, indexed by its enumerator's value, with its widget
 * and its entries in the order they were added. Lookups by label go through find(), which gives
 * null for an unknown one, or through entry(), which throws KeyError instead.
 */
#include "ports/menu_registry.h"

#include <fmt/format.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "annotation_core/base/errors.h"

namespace quorrin {

std::string_view menu_path(MenuId menu) {
    switch (menu) {
        case MenuId::File: return "File";
        case MenuId::Drawing: return "File > Drawing";
        case MenuId::Project: return "File > Project";
        case MenuId::Workspace: return "File > Workspace";
        case MenuId::ExportFormat: return "File > Export Format";
        case MenuId::SaveMask: return "File > Save Mask";
        case MenuId::ExportCanvas: return "File > Export Canvas";
        case MenuId::Edit: return "Edit";
        case MenuId::Tools: return "Tools";
        case MenuId::Settings: return "Settings";
        case MenuId::Help: return "Help";
    }
    return "?";
}

MenuRegistry::MenuRegistry() = default;
MenuRegistry::~MenuRegistry() = default;

// The slots are emptied before the owned bar goes, so none still names a widget of it during its
// destruction.
void MenuRegistry::clear() {
    for (Menu& menu : menus_) menu = Menu{};
    owned_bar_.reset();
}

void MenuRegistry::own_menu_bar(std::unique_ptr<QMenuBar> bar) { owned_bar_ = std::move(bar); }

void MenuRegistry::add_menu(MenuId menu, QMenu* widget) {
    menus_[static_cast<std::size_t>(menu)].widget = widget;
}

// A label need only be unique within its menu: "Exit" may stand under both File and Edit, but a
// second one under File throws before anything is stored.
void MenuRegistry::add_entry(MenuId menu, std::string_view label, QAction* action) {
    if (find(menu, label)) {
        throw KeyError(fmt::format("The menu {} already has an entry '{}'.", menu_path(menu), label));
    }
    menus_[static_cast<std::size_t>(menu)].entries.push_back(Entry{std::string(label), action});
}

bool MenuRegistry::has_menu(MenuId menu) const { return this->menu(menu) != nullptr; }

QMenu* MenuRegistry::menu(MenuId menu) const {
    return menus_[static_cast<std::size_t>(menu)].widget.data();
}

bool MenuRegistry::has_entry(MenuId menu, std::string_view label) const {
    return find(menu, label) != nullptr;
}

QAction* MenuRegistry::action(MenuId menu, std::string_view label) const {
    return entry(menu, label).action.data();
}

void MenuRegistry::set_entry_state(MenuId menu, std::string_view label, bool enabled) {
    const Entry& found = entry(menu, label);
    // An unknown label has thrown by now; a known entry with a null action is passed over
    // silently.
    if (found.action) found.action->setEnabled(enabled);
}

bool MenuRegistry::entry_enabled(MenuId menu, std::string_view label) const {
    const Entry& found = entry(menu, label);
    return found.action && found.action->isEnabled();
}

std::vector<std::string> MenuRegistry::labels(MenuId menu) const {
    std::vector<std::string> result;
    for (const Entry& found : menus_[static_cast<std::size_t>(menu)].entries) {
        result.push_back(found.label);
    }
    return result;
}

// Blanks count in the comparison: "Undo" does not find "Undo           Ctrl-Z". The result points
// into the registry's own storage, so it must not be kept past clear().
const MenuRegistry::Entry* MenuRegistry::find(MenuId menu, std::string_view label) const {
    // A dozen entries per menu at most: a scan keeps the menu's order without an index.
    for (const Entry& found : menus_[static_cast<std::size_t>(menu)].entries) {
        if (found.label == label) return &found;
    }
    return nullptr;
}

const MenuRegistry::Entry& MenuRegistry::entry(MenuId menu, std::string_view label) const {
    const Entry* found = find(menu, label);
    if (!found) {
        throw KeyError(fmt::format("The menu {} has no entry '{}'.", menu_path(menu), label));
    }
    return *found;
}

}  // namespace quorrin
