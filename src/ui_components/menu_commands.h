// The commands of the main window's Edit > History Viewer and Help entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QImage>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include "app/app_facet.h"
#include "runtime/product_documents.h"

namespace quorrin {

class MenuCommandsMixin : public AppFacet<MenuCommandsMixin> {
public:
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
};

}  // namespace quorrin
