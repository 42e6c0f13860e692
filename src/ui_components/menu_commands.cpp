/*
 * Opens the history viewer, product documents, links and the About window, and writes the support
 * bundle. The windows call back into this class: the viewer's button runs
 * revert_to_selected_history(), which finds the window again through history_window, and the About
 * window's actions lead to the document and link methods. Expected failures end in an error box
 * and an empty or false result, so callers need not report them again.
 */
#include "ui_components/menu_commands.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include <QString>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/version_info.h"
#include "app/application_services.h"
#include "app/ostreal_app.h"
#include "platform/window_placement.h"
#include "platform/resources.h"
#include "ports/link_opener.h"
#include "ports/prompts.h"
#include "runtime/support_bundle.h"
#include "views/about_window.h"
#include "views/history_viewer.h"
#include "views/product_document_view.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BUNDLE_TITLE = "Support Bundle";

// The journal and the image may be changed only on a loaded, writable document.
bool history_refused(OstrealApp& app) { return !app.allows(AccessRule::editing); }


// "quorrin-support-2.2.0.zip": the display version in lower case, blanks as "-".
std::string proposed_bundle_name() {
    std::string version(APP_DISPLAY_VERSION);
    for (char& c : version) {
        // The cast to unsigned char is needed because std::tolower() is undefined for negative
        // values. "2.2 Beta" becomes "2.2-beta".
        c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "quorrin-support-" + version + ".zip";
}

}  // namespace

void MenuCommandsMixin::open_history_viewer() {
    OstrealApp& app = self();
    if (history_refused(app)) return;
    // A second call brings the open viewer forward and keeps the rows it was built with.
    if (history_window) {
        history_window->raise();
        history_window->activateWindow();
        return;
    }
    std::vector<HistoryRow> rows;
    rows.reserve(app.history.entries().size());
    // The rows are copies in journal order, and the order matters because the selected index later
    // goes to history.restore().
    for (const HistoryEntry& entry : app.history.entries()) {
        rows.push_back({entry.description, entry.timestamp});
    }
    auto* window = new HistoryViewerWindow(app.root(), rows, [&app] {
        app.revert_to_selected_history();
    });
    history_window = window;
    history_tree = window->tree();
    window->show();
}

bool MenuCommandsMixin::revert_to_selected_history() {
    OstrealApp& app = self();
    if (history_refused(app)) return false;
    auto* window = dynamic_cast<HistoryViewerWindow*>(history_window.data());
    // True only means that the request was not refused; without a viewer or a selection nothing is
    // restored.
    if (!window) return true;
    const std::optional<long long> index = window->first_selected_index();
    if (!index) return true;
    // When restore() gives no state, nothing is applied, but the viewer still closes.
    if (std::optional<HistoryState> state = app.history.restore(*index)) {
        app._apply_command_state(std::move(*state));
    }
    window->close();
    return true;
}

std::optional<fs::path> MenuCommandsMixin::_open_product_document(const std::string& name) {
    OstrealApp& app = self();
    ProductDocumentText document;
    try {
        // Only these two error types become a message; other exceptions pass on to the caller.
        document = read_product_document(name, product_folders);
    } catch (const OsError& error) {
        app.prompts().show_error("Product Information", error.what());
        return std::nullopt;
    } catch (const ValueError& error) {
        app.prompts().show_error("Product Information", error.what());
        return std::nullopt;
    }
    const QString title =
        qt_text(product_document_title(name)) + QStringLiteral(" \u2014 ") + qt_text(APP_NAME);
    auto* viewer = new ProductDocumentViewer(app.root(), title, QString::fromStdString(document.text));
    viewer->show();
    return document.path;
}

bool MenuCommandsMixin::_open_external_link(const std::string& url) {
    OstrealApp& app = self();
    std::string problem;
    if (!url.starts_with("https://") && !url.starts_with("mailto:")) {
        problem = "The requested product link is invalid.";
    } else if (LinkOpener* links = app.link_opener(); !links || !links->open_link(url)) {
        problem = "No web browser or mail program could open it.";
    }
    if (problem.empty()) return true;
    app.prompts().show_error("Product Link", "Could not open the link:\n" + problem);
    return false;
}

void MenuCommandsMixin::show_about_window() {
    OstrealApp& app = self();
    AboutActions actions;
    // The returned path is dropped, since the method has already shown its result or its error.
    // The callbacks hold the app by reference, so it must outlive the window.
    actions.open_document = [&app](const std::string& name) { app._open_product_document(name); };
    actions.open_link = [&app](const std::string& url) { app._open_external_link(url); };
    // A logo that fails to load is only logged; the window still opens without an error box.
    actions.logo_failed = [&app](const std::string& error) {
        app._ensure_application_services().diagnostics.warning("Could not load About logo: %s",
                                                               error);
    };
    auto* window = new AboutWindow(app.root(), std::move(actions), LOGO_S_B64);
    about_logo_tk = window->logo();
    // Placed before it is shown, so the window does not appear elsewhere and then jump.
    if (QWidget* root = app.root()) place_over(*window, *root);
    window->show();
}

std::optional<fs::path> MenuCommandsMixin::create_support_bundle() {
    OstrealApp& app = self();
    Prompts& prompts = app.prompts();
    // Consent comes before the file dialog, and cancelling either one writes nothing.
    if (!prompts.ask_ok_cancel(
            "Create Support Bundle",
            "The bundle includes anonymized diagnostic logs and system/version information.\n\n"
            "It does not include projects, images, annotations, recovery snapshots, or "
            "preferences. Local Windows profile names are replaced with <USER>. Review the ZIP "
            "before sharing.")) {
        return std::nullopt;
    }
    const std::optional<fs::path> target = prompts.ask_save_filename(
        "Save Support Bundle", {{"ZIP archive", {"*.zip"}}}, ".zip", proposed_bundle_name());
    if (!target) return std::nullopt;
    const fs::path log_directory = app._ensure_application_services().diagnostics.log_directory();
    try {
        // The namespace must be spelled out: the plain name would find this member function, which
        // takes no arguments.
        quorrin::create_support_bundle(*target, log_directory);
    } catch (const OsError& error) {
        prompts.show_error(std::string(BUNDLE_TITLE),
                           std::string("Could not create the bundle:\n") + error.what());
        return std::nullopt;
    }
    // Reached only when the write did not throw, so a returned path means that the bundle was
    // written.
    prompts.show_info(std::string(BUNDLE_TITLE), "Support bundle created:\n" + target->string());
    return target;
}

}  // namespace quorrin
