// The main window's menu bar.
#pragma once

#include "app/app_facet.h"

namespace quorrin {

class MenuViewMixin : public AppFacet<MenuViewMixin> {
public:
    // Builds File, Edit, Tools, Settings and Help and fills `menu_registry` with every entry
    // (menu_labels.h). A second call replaces the bar. The bar becomes the root window's; an
    // object without a window keeps it in the registry, so its entries can still be switched.
    // Entry texts are the labels themselves: the key shown in a label is bound by the main
    // window's key router, never by the menu.
    void create_menu();
};

}  // namespace quorrin
