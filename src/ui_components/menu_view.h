// The main window's menu bar.
#pragma once

#include <string_view>

#include "app/app_facet.h"
#include "ports/menu_registry.h"

namespace quorrin {

class MenuViewMixin : public AppFacet<MenuViewMixin> {
public:
    // Builds File, Edit, Tools, Settings and Help and fills the menu registry with every entry
    // (menu_labels.h). A second call replaces the bar. The bar becomes the root window's; an
    // object without a window keeps it in the registry, so its entries can still be switched.
    // Entry texts are the labels themselves: the key shown in a label is bound by the main
    // window's key router, never by the menu.
    void create_menu();
    // Every menu entry by (menu, exact label); empty until create_menu.
    MenuRegistry& menu_registry() { return menu_registry_; }
    // Sets every entry of the access table (menu label -> rule: an image is loaded, with
    // shapes; editing; a workspace is open, and writable) to what the document and workspace
    // allow now; menus not built yet are skipped. The access mode runs it.
    void _apply_menu_access();
    // The same for one entry of the table, when its menu is built (a shape was stored, a
    // drawing read). KeyError for an entry the table does not hold.
    void _apply_menu_access(MenuId menu, std::string_view label);

private:
    MenuRegistry menu_registry_;
};

}  // namespace quorrin
