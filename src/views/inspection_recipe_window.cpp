/*
 * Shows the active recipe in a form and turns each button press into a call on the inspection
 * controller. The window keeps no recipe of its own: the fields are filled when it is built and
 * after a load, and read back only by a capture, while the status line is rebuilt from the
 * controller's current recipe. A run or a save therefore works on what was last captured or
 * loaded, not on what is typed. Expected errors become boxes over the window; other exceptions
 * pass on to the guarded wrapper around the button actions. A workspace batch may outlive the
 * window, so its callbacks reach it through a pointer that turns null.
 */
#include "views/inspection_recipe_window.h"

#include <exception>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/document/document_records.h"
#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "controllers/inspection_controller.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "platform/flow_layout.h"
#include "views/feature_window.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {

namespace {

constexpr const char* RECIPE_TITLE = "Inspection Recipe";
const std::vector<FileFilter> RECIPE_TYPES = {{"Quorrin Inspection Recipe", {"*.quorrecipe"}}};

// Null becomes empty text, and a string is taken without JSON quotes. Other values go through
// str_of, so a revision stored as a number can still be shown in a text field.
std::string recipe_text_of(const Json& value) {
    if (value.is_null()) return "";
    return value.is_string() ? value.get<std::string>() : str_of(value);
}


// Only a real JSON boolean counts. A number 0 or the text "false" is not converted: it gives the
// caller's fallback.
bool switch_of(const Json& recipe, const char* key, bool fallback) {
    const Json& value = member(member(recipe, "execution"), key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// Null and {} both mean that there is no recipe. The form, the status line and the removal all use
// this test, so they agree on what counts as one.
bool has_recipe(const Json& recipe) { return recipe.is_object() && !recipe.empty(); }

}  // namespace

std::string recipe_status_text(const Json& recipe) {
    if (!has_recipe(recipe)) return "No active recipe. Create a Golden Template first, then capture a recipe.";
    // The count comes from the inspection profile packed inside the recipe, and anything but an
    // array counts as 0 features.
    const Json& features = member(member(recipe, "inspection_profile"), "features");
    return fmt::format("Active: {}  |  Revision {}  |  Saved sequence {}  |  {} feature(s)  |  Unit {}",
                       recipe_text_of(member(recipe, "name")), recipe_text_of(member(recipe, "revision")),
                       recipe_text_of(member(recipe, "sequence")), features.is_array() ? features.size() : 0,
                       recipe_text_of(member(member(recipe, "calibration_reference"), "unit")));
}

InspectionRecipeWindow::InspectionRecipeWindow(QWidget* parent, OstrealApp& app,
                                               InspectionController& controller)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)), controller_(controller) {
    set_up_feature_window(this, "inspection_recipe_window", RECIPE_TITLE, {760, 540}, {680, 500});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    add_heading(this, layout, "Deterministic Inspection Recipe",
                "Package the active Golden Template, Quality Rules, calibration contract, class catalog, "
                "execution policy, and report settings into one versioned plan.",
                710, 16);

    auto* identity = new QGroupBox("Recipe identity and policy", this);
    auto* grid = new QGridLayout(identity);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setColumnStretch(1, 1);
    name_ = new QLineEdit(identity);
    revision_ = new QLineEdit(identity);
    part_number_ = new QLineEdit(identity);
    // One counter runs through the whole grid: the three entries take rows 0 to 2, the check boxes
    // rows 3 and 4, and the notes with their label row 5.
    int row = 0;
    for (const auto& [label, entry] : {std::pair{"Recipe name", name_}, std::pair{"Revision", revision_},
                                       std::pair{"Part number", part_number_}}) {
        grid->addWidget(new QLabel(label, identity), row, 0);
        grid->addWidget(entry, row++, 1);
    }
    quality_pass_ = new QCheckBox("Quality Rules must pass", identity);
    grid->addWidget(quality_pass_, row++, 1);
    extra_shapes_ = new QCheckBox("Treat extra shapes as inspection failure", identity);
    grid->addWidget(extra_shapes_, row++, 1);
    grid->addWidget(new QLabel("Notes", identity), row, 0, Qt::AlignTop);
    notes_ = new QPlainTextEdit(identity);
    notes_->setWordWrapMode(QTextOption::WordWrap);
    // Four text lines plus 12 pixels, so the height follows the font: a line spacing of 16 gives
    // 16 * 4 + 12 = 76. Longer notes scroll inside the box.
    notes_->setFixedHeight(notes_->fontMetrics().lineSpacing() * 4 + 12);
    grid->addWidget(notes_, row++, 1);
    layout->addWidget(identity);

    status_ = new QLabel(this);
    status_->setObjectName("recipe_status");
    status_->setWordWrap(true);
    status_->setMaximumWidth(710);
    layout->addWidget(status_);
    // The stretch takes the spare height, which keeps the buttons at the bottom when the window
    // grows.
    layout->addStretch(1);

    // The actions wrap onto a second row in a narrow window; Close stays at the right.
    auto* footer = new QHBoxLayout;
    auto* buttons = new FlowLayout;
    footer->addLayout(buttons, 1);
    // Takes any QLayout, so the wrapping row and the footer share it. The buttons are children of
    // the window, which is what lets button() find them by their text.
    const auto add = [this](QLayout* row, const char* text, auto action) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, guarded(action));
        row->addWidget(b);
    };
    add(buttons, "Capture / Update", [this] { capture(); });
    add(buttons, "Run Current", [this] { run_current(); });
    add(buttons, "Run Workspace...", [this] { run_workspace(); });
    add(buttons, "Save...", [this] { save(); });
    add(buttons, "Load...", [this] { load(); });
    add(buttons, "Remove", [this] { remove(); });
    add(footer, "Close", [this] { close(); });
    // Looks up the button added just above, so it must come after that call and use the same text.
    // Top alignment keeps Close level with the first row when the actions wrap.
    footer->setAlignment(button("Close"), Qt::AlignTop);
    layout->addLayout(footer);

    // Both calls write to widgets created above, so they have to stay at the end of the
    // constructor.
    fill_form(controller_.current_recipe());
    refresh_status();
}

// Compares the exact label and returns the first match, or nullptr when no button has that text.
// Renaming a button means changing its lookups too.
QPushButton* InspectionRecipeWindow::button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

void InspectionRecipeWindow::keyPressEvent(QKeyEvent* event) {
    // A plain QWidget does not close on Escape as a QDialog does, so the key is handled here and
    // not passed on to the base class.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Overwrites all the fields, including text not yet captured. Without a recipe it puts in starting
// values: revision "A", quality required, extra shapes allowed. A recipe whose switch is absent or
// not a boolean gets the same two switch defaults.
void InspectionRecipeWindow::fill_form(const Json& recipe) {
    const bool present = has_recipe(recipe);
    name_->setText(present ? qt_text(recipe_text_of(member(recipe, "name"))) : QString(RECIPE_TITLE));
    revision_->setText(present ? qt_text(recipe_text_of(member(recipe, "revision"))) : QString("A"));
    part_number_->setText(present ? qt_text(recipe_text_of(member(recipe, "part_number"))) : QString());
    quality_pass_->setChecked(present ? switch_of(recipe, "require_quality_pass", true) : true);
    extra_shapes_->setChecked(present ? switch_of(recipe, "fail_on_extra_shapes", false) : false);
    notes_->setPlainText(present ? qt_text(recipe_text_of(member(recipe, "notes"))) : QString());
}

void InspectionRecipeWindow::refresh_status() { status_->setText(qt_text(recipe_status_text(controller_.current_recipe()))); }

void InspectionRecipeWindow::capture() {
    try {
        // Only the notes are stripped of outer white space; the other texts go to the controller
        // as typed. On an error the handler returns early, so the fields keep the user's input for
        // correction.
        controller_.create_recipe(name_->text().toStdString(), revision_->text().toStdString(),
                                  part_number_->text().toStdString(),
                                  strip(notes_->toPlainText().toStdString()), quality_pass_->isChecked(),
                                  extra_shapes_->isChecked());
    } catch (const ValueError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    } catch (const TypeError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    }
    refresh_status();
    (*prompts_).show_info(RECIPE_TITLE, "The active template and quality policy were captured into the recipe.");
}

void InspectionRecipeWindow::run_current() {
    // Optional because the value is made inside the try block and read after it. Both catch blocks
    // return, so it is filled whenever the message is built.
    std::optional<RecipeEvaluation> result;
    try {
        result = controller_.run_recipe();
    } catch (const ValueError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    } catch (const TypeError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    }
    (*prompts_).show_info(
        RECIPE_TITLE, fmt::format("Result: {}\nDimensional inspection: {}\nQuality Rules: {} ({} error(s))",
                           result->status(), result->inspection_passed ? "PASS" : "FAIL",
                           result->quality_passed ? "PASS" : "FAIL", result->quality_error_count));
}

void InspectionRecipeWindow::run_workspace() {
    const std::optional<std::filesystem::path> folder =
        (*prompts_).ask_directory("Select Inspection Recipe Output Folder");
    if (!folder) return;
    // The batch can end after this window is gone (the Inspection Twin deletes it when it
    // closes): its outcome is then told over the main window.
    const auto prompts = [window = QPointer<InspectionRecipeWindow>(this), &app = app_]() -> Prompts& {
        return window ? *window->prompts_ : app.prompts();
    };
    // Rethrowing is how the type is recovered from an exception_ptr. Three kinds become a box;
    // another kind leaves this lambda and reaches whoever called it.
    const auto show_error = [prompts](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const OsError& e) {
            prompts().show_error(RECIPE_TITLE, e.what());
        } catch (const ValueError& e) {
            prompts().show_error(RECIPE_TITLE, e.what());
        } catch (const TypeError& e) {
            prompts().show_error(RECIPE_TITLE, e.what());
        }
    };
    InspectionController::BatchCallbacks callbacks;
    callbacks.parent = this;
    // The done callback runs after this method may have returned, so it captures its own copy of
    // the path.
    const std::filesystem::path output = *folder;
    // The counts are read from the "batch" object, and a null count prints as empty text.
    callbacks.done = [prompts, output](const Json& result) {
        const Json& batch = member(result, "batch");
        prompts().show_info(
            RECIPE_TITLE, fmt::format("Recipe completed for {} item(s).\n\nPassed: {}\nFailed: {}\nErrors: {}\n\nOutput: {}",
                               recipe_text_of(member(batch, "total_items")), recipe_text_of(member(batch, "passed_items")),
                               recipe_text_of(member(batch, "failed_items")), recipe_text_of(member(batch, "error_items")),
                               output.string()));
    };
    callbacks.failed = show_error;
    callbacks.cancelled = [prompts] { prompts().show_info(RECIPE_TITLE, std::string(TASK_CANCELLED_MESSAGE)); };
    try {
        // The callbacks are moved away here, but show_error stays usable below because
        // callbacks.failed received a copy of it.
        controller_.run_workspace_recipe(output, std::move(callbacks));
    } catch (...) {
        // Errors thrown while starting the batch take the same route as later failures. A kind
        // that show_error does not know is thrown on out of this method.
        show_error(std::current_exception());
    }
}

void InspectionRecipeWindow::save() {
    const std::optional<std::filesystem::path> path = (*prompts_).ask_save_filename(
        "Save Inspection Recipe", {RECIPE_TYPES[0], {"JSON", {"*.json"}}}, ".quorrecipe",
        "inspection-recipe.quorrecipe");
    if (!path) return;
    try {
        // Writes the recipe the controller holds; changes typed since the last capture are not
        // part of the file.
        controller_.save_recipe(*path);
    } catch (const OsError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
    } catch (const ValueError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
    }
}

void InspectionRecipeWindow::load() {
    const std::optional<std::filesystem::path> path = (*prompts_).ask_open_filename(
        "Load Inspection Recipe", {RECIPE_TYPES[0], {"All Files", {"*.*"}}});
    if (!path) return;
    // Declared outside the try block so that the steps below run only after a successful load. A
    // failed one leaves the form and the status line as they were.
    Json recipe;
    try {
        recipe = controller_.load_recipe(*path);
    } catch (const OsError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    } catch (const ValueError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    } catch (const TypeError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    }
    fill_form(recipe);
    // The callback is optional, and calling an empty std::function would throw.
    if (on_loaded) on_loaded(recipe);
    refresh_status();
}

void InspectionRecipeWindow::remove() {
    if (!has_recipe(controller_.current_recipe())) return;
    if (!(*prompts_).ask_yes_no("Remove Inspection Recipe", "Remove the active recipe?")) return;
    try {
        controller_.remove_recipe();
    } catch (const ValueError& error) {
        (*prompts_).show_error(RECIPE_TITLE, error.what());
        return;
    }
    // Only the status line changes. The fields keep the removed recipe's text, so it can be
    // captured again.
    refresh_status();
}

// The slot is a QPointer and turns null when its window is destroyed, so the next call builds a
// new one. The parent matters only for that new window.
InspectionRecipeWindow* show_recipe_manager(QPointer<InspectionRecipeWindow>& slot, QWidget* parent,
                                            OstrealApp& app, InspectionController& controller) {
    if (slot) {
        // Clears just the minimised bit, so a window that was maximised before it was minimised
        // comes back maximised.
        slot->setWindowState(slot->windowState() & ~Qt::WindowMinimized);
        bring_to_front(slot);
        return slot;
    }
    slot = new InspectionRecipeWindow(parent, app, controller);
    slot->show();
    return slot;
}

}  // namespace quorrin
