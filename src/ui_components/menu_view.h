// The main window's menu bar, and the commands of its History Viewer and Help entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include "app/app_facet.h"
#include "ports/menu_registry.h"
#include "runtime/product_documents.h"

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

    // --- Edit > History Viewer ---
    // Opens the modal viewer of the journal's entries, or raises the open one. Nothing without
    // an image or on a read-only document.
    void open_history_viewer();
    // "Revert to Selected": restores the journal to the first selected row (later entries
    // become redo steps), applies that state and closes the viewer; without a selection the
    // viewer stays open. False when refused (no image, read-only document), else true.
    bool revert_to_selected_history();

    // --- Help ---
    // Shows the document ("license", "privacy", "third_party") in a new viewer and returns its
    // path; a missing, unreadable or non-UTF-8 file, or an unknown name, gives the
    // "Product Information" error box and nothing.
    std::optional<std::filesystem::path> _open_product_document(const std::string& name);
    // Opens an "https://" or "mailto:" link in the system's browser; anything else, or a
    // browser that reports failure, gives the "Product Link" error box and false.
    bool _open_external_link(const std::string& url);
    // Opens a new About window.
    void show_about_window();
    // Asks for confirmation and a target, then writes the support bundle there with the log
    // folder in use; the bundle's path, or nothing when cancelled or the write failed (its
    // error box shown).
    std::optional<std::filesystem::path> create_support_bundle();

    // The open viewer and its list; null while it is closed.
    QPointer<QWidget> history_window;
    QPointer<QTreeWidget> history_tree;
    // The logo of the last About window opened.
    QImage about_logo_tk;
    // Where the product documents are looked for; tests point it at their own folders.
    ProgramFolders product_folders = ProgramFolders::current();

private:
    MenuRegistry menu_registry_;
};

}  // namespace quorrin
