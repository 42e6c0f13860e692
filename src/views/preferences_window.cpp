/*
 * Builds the settings tabs row by row and ties each row to one of the application's setting
 * variables, so an edit is written to the variable straight away. The constructor lays out the
 * title, notebook and footer, and build_pages fills the notebook through add_page, add_group and
 * the row helpers. Whole-number rows are also kept in numeric_rows_, because their boxes take free
 * text that is checked against its rule only when the window closes. The Done button, reject and
 * closeEvent all lead to on_close_settings, which does its work once and relies on closed_ to
 * ignore later calls.
 */
#include "views/preferences_window.h"

#include <algorithm>
#include <stdexcept>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/free_text_spin_box.h"
#include "platform/ui_helpers.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

// In pixels. add_group uses it both as the fixed width of a description and as the width its
// height is computed for, and the two must stay equal or text is cut off.
constexpr int DESCRIPTION_WRAP = 520;


// V must be the exact variable type stored under the key, since std::get throws on any other. The
// reference is to the variable the entry points at, not to the entry, so it stays usable after the
// loop ends. An unknown key throws, which makes a misspelt one show up as soon as the window is
// built.
template <class V>
V& setting(OstrealApp& app, std::string_view key) {
    for (const SettingVariable& entry : app.setting_variables()) {
        if (entry.key == key) return *std::get<V*>(entry.variable);
    }
    throw std::logic_error("no setting variable " + std::string(key));
}

// Returns a reference into NUMERIC_PREFERENCES rather than a copy, because add_spin_row keeps its
// address for the check at closing.
const NumericPreference& numeric_rule(std::string_view key) {
    for (const NumericPreference& rule : NUMERIC_PREFERENCES) {
        if (rule.key == key) return rule;
    }
    throw std::logic_error("no numeric preference " + std::string(key));
}

QFont semibold(const QFont& base, int points) {
    QFont font = base;
    font.setPointSize(points);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

// The order matters: the row helpers read palette_ and add pages to notebook_, so both are set
// before build_pages runs, and the event filters come last, when all the child widgets exist.
PreferencesWindow::PreferencesWindow(OstrealApp& app, QWidget* parent)
    : QDialog(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)) {
    setObjectName("settings_window");
    setWindowTitle("Preferences");
    setWindowModality(Qt::ApplicationModal);
    resize(720, 640);
    setMinimumSize(620, 540);
    const ModernPalette palette = style_modern_window(this, parent);
    // Kept as a member because the helpers colour their muted texts and empty swatches from it
    // after style_modern_window has returned.
    palette_ = {palette.surface, palette.surface_alt, palette.text, palette.text_muted};

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Preferences", this);
    title->setFont(semibold(title->font(), 16));
    layout->addWidget(title);
    auto* subtitle =
        new QLabel("Customize drawing behavior, canvas guides, and recovery settings.", this);
    subtitle->setStyleSheet(QString("color: %1;").arg(palette_.text_muted));
    layout->addWidget(subtitle);

    notebook_ = new QTabWidget(this);
    notebook_->setObjectName("preferences_notebook");
    layout->addWidget(notebook_, 1);
    build_pages();

    auto* footer = new QHBoxLayout;
    layout->addLayout(footer);
    auto* note = new QLabel("Changes are applied immediately.", this);
    note->setStyleSheet(QString("color: %1;").arg(palette_.text_muted));
    footer->addWidget(note);
    footer->addStretch(1);
    auto* done = new QPushButton("Done", this);
    done->setObjectName("preferences_done");
    // Push buttons in a QDialog are auto-default, so without this Enter in a text field could
    // press Done and close the window. The swatch and Clear buttons turn it off as well.
    done->setAutoDefault(false);
    footer->addWidget(done);
    connect(done, &QPushButton::clicked, this, guarded([this] { on_close_settings(); }));

    // A Qt event filter sees only the object it is installed on, not that object's children, so
    // every descendant needs its own. A widget created after this loop would keep its normal wheel
    // behaviour.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// The content column starts with a single stretch, and add_group depends on it staying the last
// item. The content follows the width of the viewport, so only the vertical scroll bar is offered.
QScrollArea* PreferencesWindow::add_page(const QString& title) {
    auto* page = new QScrollArea(notebook_);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(page);
    auto* column = new QVBoxLayout(content);
    column->addStretch(1);
    page->setWidget(content);
    notebook_->addTab(page, title);
    return page;
}

// The returned layout belongs to the group's frame, and the row helpers use its parentWidget() as
// the parent for their controls. The page must come from add_page, whose content has the column
// layout and closing stretch expected here.
QVBoxLayout* PreferencesWindow::add_group(QScrollArea* page, const QString& title,
                                          const QString& description) {
    QWidget* content = page->widget();
    // The cast is unchecked and holds because add_page gives each content widget a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(content->layout());
    auto* frame = new QFrame(content);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* group = new QVBoxLayout(frame);
    auto* heading = new QLabel(title, frame);
    heading->setFont(semibold(heading->font(), 10));
    group->addWidget(heading);
    auto* text = new QLabel(description, frame);
    text->setWordWrap(true);
    // A fixed width, so the wrapped height is worked out for the width shown.
    text->setFixedWidth(DESCRIPTION_WRAP);
    text->setStyleSheet(QString("color: %1;").arg(palette_.text_muted));
    // Applies the style sheet and font now, so that heightForWidth on the next line measures the
    // text as it will be drawn.
    text->ensurePolished();
    text->setMinimumHeight(text->heightForWidth(DESCRIPTION_WRAP));
    group->addWidget(text);
    // Before the closing stretch, so groups stack from the top.
    column->insertWidget(column->count() - 1, frame);
    return group;
}

// The control must already have a parent, because the label is created under the same one. The
// stretch between them pushes the control to the right edge, which lines up the controls of a
// group.
void PreferencesWindow::add_row(QVBoxLayout* group, const QString& label, QWidget* control) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, control->parentWidget()));
    row->addStretch(1);
    row->addWidget(control);
    group->addLayout(row);
}

// Each text change is stored as it stands, even a blank one, so the field can be emptied while
// typing; a blank naming pattern is replaced only at closing. The slot holds a reference to the
// variable, which therefore has to outlive the field.
void PreferencesWindow::add_text_row(QVBoxLayout* group, const QString& label,
                                     Variable<std::string>& variable) {
    auto* field = new QLineEdit(qt_text(variable.get()), group->parentWidget());
    field->setObjectName(label);
    // Room for about 22 average characters plus 12 pixels: with an average width of 7 the field is
    // 22 * 7 + 12 = 166 pixels wide.
    field->setFixedWidth(QFontMetrics(field->font()).averageCharWidth() * 22 + 12);
    connect(field, &QLineEdit::textChanged, field,
            [&variable](const QString& text) { variable.set(text.toStdString()); });
    add_row(group, label, field);
}

// The key is looked up twice, once for the rule and once for the variable, so it has to exist in
// both tables. The step is only handed to the box; typed numbers between two steps are stored too.
void PreferencesWindow::add_spin_row(QVBoxLayout* group, const QString& label,
                                     std::string_view key, long long step, bool arrows_redraw) {
    const NumericPreference& rule = numeric_rule(key);
    Variable<long long>& variable = setting<Variable<long long>>(app_, key);
    auto* box = new FreeTextSpinBox(rule.minimum, rule.maximum, step, group->parentWidget());
    box->setObjectName(label);
    box->set_text_value(QString::number(variable.get()));
    // A readable number applies at once, unlimited until the window closes; anything else
    // waits for the close.
    box->set_on_text_changed([&variable](const QString& text) {
        if (const std::optional<long long> value = read_whole_number(text.toStdString())) {
            variable.set(*value);
        }
    });
    // The redraw hangs on the step callback alone, while the text callback above just stores the
    // number.
    if (arrows_redraw) {
        box->set_on_step([this] { guarded([this] { app_.draw_overlay(); })(); });
    }
    // The fallback is read now, because the variable follows the typing. If the window opens at 10
    // and the user enters 25 and then replaces it with "x", the variable still holds 25 but the
    // fallback passed to the check is 10.
    numeric_rows_.push_back(NumericRow{&rule, &variable, box, variable.get()});
    add_row(group, label, box);
}

// The box gets its state before the signal is connected, so showing the stored value neither
// writes it back nor redraws the overlay.
void PreferencesWindow::add_check_row(QVBoxLayout* group, const QString& label,
                                      Variable<bool>& variable, bool redraws) {
    auto* check = new QCheckBox(label, group->parentWidget());
    check->setObjectName(label);
    check->setChecked(variable.get());
    connect(check, &QCheckBox::toggled, check, [this, &variable, redraws](bool on) {
        // The guarded callable is invoked on the spot, so capturing the slot's own parameter by
        // reference cannot dangle.
        guarded([&] {
            variable.set(on);
            if (redraws) app_.draw_overlay();
        })();
    });
    group->addWidget(check);
}

// An empty string stands for no colour: the label reads "None" and the swatch shows a dash on the
// alternate surface colour. Both buttons store first and call show afterwards, because show reads
// its text and colour from the variable.
void PreferencesWindow::add_color_row(QVBoxLayout* group, const QString& label,
                                      Variable<std::string>& variable, bool clearable) {
    QWidget* parent = group->parentWidget();
    auto* controls = new QWidget(parent);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto* value = new QLabel(controls);
    value->setObjectName(label + " value");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFixedWidth(QFontMetrics(value->font()).averageCharWidth() * 8 + 8);
    auto* swatch = new QPushButton(controls);
    swatch->setObjectName(label + " swatch");
    swatch->setAutoDefault(false);
    swatch->setFixedSize(32, 22);
    row->addWidget(value);
    row->addWidget(swatch);
    const QString alternate = palette_.surface_alt;
    // The widget pointers and the alternate colour are captured by value, since copies of this
    // lambda live on in the click slots after add_color_row has returned.
    auto show = [value, swatch, alternate, &variable] {
        const QString color = qt_text(variable.get());
        value->setText(color.isEmpty() ? "None" : color);
        swatch->setText(color.isEmpty() ? QString::fromUtf8("—") : QString());
        paint_color_swatch(swatch, color.isEmpty() ? alternate : color);
    };
    show();
    QString title = label;
    // Keeps a label's closing colon out of the prompt: "Fill:" would give "Choose Fill", and
    // "Ruler color" gives "Choose Ruler color".
    if (title.endsWith(':')) title.chop(1);
    connect(swatch, &QPushButton::clicked, swatch, [this, show, title, &variable] {
        guarded([&] {
            // White is only where the picker starts when no colour is set. Cancelling returns
            // below without a write, so the setting stays empty.
            const std::string current = variable.get().empty() ? "#FFFFFF" : variable.get();
            const std::optional<std::string> chosen =
                (*prompts_).ask_color(("Choose " + title).toStdString(), current);
            if (!chosen) return;
            // Stored in capitals, so a choice of "#ff8800" is saved and shown as "#FF8800".
            variable.set(QString::fromStdString(*chosen).toUpper().toStdString());
            show();
            app_.draw_overlay();
        })();
    });
    if (clearable) {
        auto* clear = new QPushButton("Clear", controls);
        clear->setObjectName(label + " clear");
        clear->setAutoDefault(false);
        row->addWidget(clear);
        connect(clear, &QPushButton::clicked, clear, [this, show, &variable] {
            guarded([&] {
                variable.set("");
                show();
                app_.draw_overlay();
            })();
        });
    }
    add_row(group, label, controls);
}

void PreferencesWindow::add_slider_row(QVBoxLayout* group, const QString& label,
                                       Variable<long long>& variable, int minimum, int maximum) {
    QWidget* parent = group->parentWidget();
    auto* controls = new QWidget(parent);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, controls);
    slider->setObjectName(label);
    slider->setRange(minimum, maximum);
    slider->setMinimumWidth(180);
    // A loaded value beyond the slider's range stays what it is until the slider moves.
    slider->setValue(static_cast<int>(std::clamp<long long>(variable.get(), minimum, maximum)));
    // Reads the variable, not the slider. With a range of 0 to 100 and a stored 250, the slider
    // stands at 100 while this label says 250.
    auto* value = new QLabel(QString::number(variable.get()), controls);
    value->setObjectName(label + " value");
    value->setMinimumWidth(QFontMetrics(value->font()).averageCharWidth() * 4);
    row->addWidget(slider);
    row->addWidget(value);
    // Connected after setValue, so the limited starting position is not written over the stored
    // value.
    connect(slider, &QSlider::valueChanged, slider, [value, &variable](int position) {
        variable.set(position);
        value->setText(QString::number(position));
    });
    add_row(group, label, controls);
}

// Tabs, groups and rows appear in the order of these calls. The order of the add_spin_row calls is
// also the order in which closing checks the numbers and notes their names. Color, check, text and
// slider rows take their variable directly, while spin rows go by key.
void PreferencesWindow::build_pages() {
    OstrealApp& app = app_;
    QScrollArea* general = add_page("General");
    QVBoxLayout* polygon = add_group(general, "Polygon defaults",
                                     "Defaults used when creating and completing new polygon annotations.");
    add_text_row(polygon, "Naming pattern", app.naming_pattern);
    add_spin_row(polygon, "Auto-close distance", "auto_close_threshold", 1);
    auto* note = new QLabel("Use # as the sequence placeholder. Distances are in pixels.",
                            polygon->parentWidget());
    note->setStyleSheet(QString("color: %1;").arg(palette_.text_muted));
    polygon->addWidget(note);
    QVBoxLayout* autosave = add_group(general, "Autosave & recovery",
                                      "Keep recoverable snapshots in the background while you work.");
    add_check_row(autosave, "Enable background autosave", app.autosave_enabled);
    add_spin_row(autosave, "Autosave interval (seconds)", "autosave_interval_seconds", 1);
    add_spin_row(autosave, "Snapshots per document", "recovery_retention_count", 1);
    add_spin_row(autosave, "Delete snapshots after (days)", "recovery_max_age_days", 1);

    QScrollArea* canvas = add_page("Canvas");
    QVBoxLayout* grid = add_group(canvas, "Grid & snapping",
                                  "Control when the canvas grid appears and how points snap to it.");
    // The final true redraws the overlay on each toggle; rows without it only store the new state.
    add_check_row(grid, "Show grid and enable freehand guidance", app.show_grid, true);
    add_check_row(grid, "Snap points to the grid", app.snap_to_grid);
    add_spin_row(grid, "Grid spacing (px)", "grid_density", 1, true);
    add_spin_row(grid, "Minimum zoom for grid (%)", "min_zoom_for_grid", 50);
    add_spin_row(grid, "Snap threshold (px)", "snap_threshold", 1);
    QVBoxLayout* guides = add_group(canvas, "Guides & overlays",
                                    "Choose which measurement aids are drawn above the image.");
    add_check_row(guides, "Show full-screen crosshair", app.show_crosshair, true);
    add_check_row(guides, "Show ruler line", app.show_ruler, true);
    add_color_row(guides, "Ruler color", app.ruler_color);
    add_check_row(guides, "Show live measurement text", app.show_live_measure);
    add_color_row(guides, "Measurement text color", app.measure_text_color);

    QScrollArea* tools = add_page("Tools");
    QVBoxLayout* wand = add_group(tools, "Magic wand", "Adjust selection sensitivity and preview colors.");
    add_slider_row(wand, "Tolerance", app.magic_wand_tolerance, 0, 100);
    add_color_row(wand, "Preview outline", app.wand_outline_color);
    // The final true adds the Clear button, which makes the empty colour reachable for this
    // setting.
    add_color_row(wand, "Preview fill", app.wand_fill_color, true);
    QVBoxLayout* detail = add_group(
        tools, "Circle & ellipse export detail",
        "Sets how many boundary points are stored for newly drawn circles and ellipses. Higher "
        "values improve polygon-based exports; analytic canvas display and measurements stay "
        "unchanged.");
    add_spin_row(detail, "Boundary points per shape", "shape_point_count", 16);
    QVBoxLayout* perspective = add_group(tools, "Perspective tool",
                                         "Set the appearance of perspective construction guides.");
    add_color_row(perspective, "Guide color", app.perspective_guide_color);
    add_spin_row(perspective, "Grid thickness", "perspective_grid_thickness", 1);

    QScrollArea* workflow = add_page("Workflow");
    QVBoxLayout* classes = add_group(
        workflow, "Class and layer workflow",
        "Classes describe what an object is; layers control organization, visibility, locking, "
        "and stacking. Keep them independent unless your workflow deliberately uses one layer "
        "for every class.");
    add_check_row(classes, "Create a matching layer when a new class is created",
                  app.auto_create_class_layer);
}

// One wheel event moves the page by one single step, however large the delta is. A positive delta
// scrolls up: at value 40 with a step of 20, a delta of 120 gives 20. The scroll bar itself keeps
// the value within its range.
void PreferencesWindow::scroll_selected_page(int delta) {
    auto* page = qobject_cast<QScrollArea*>(notebook_->currentWidget());
    if (!page) return;
    QScrollBar* bar = page->verticalScrollBar();
    bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
}

// Returning true ends the wheel event before the spin box or slider under the pointer receives it.
// Other events go on to QDialog unchanged.
bool PreferencesWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        scroll_selected_page(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Values are corrected first, then saved, then put into effect, so neither the file nor the
// recovery settings get unchecked text. The warning comes last, after the window has been hidden.
void PreferencesWindow::on_close_settings() {
    if (closed_) return;
    // Set before any work, so a further close request that arrives during the steps below returns
    // at once.
    closed_ = true;
    NotedNames noted;
    for (const NumericRow& row : numeric_rows_) {
        // The box is a QPointer and turns null if its widget is gone; the row is then checked as
        // empty text.
        const std::string text = row.box ? row.box->text_value().toStdString() : std::string();
        const CheckedPreference checked = check_numeric_preference(*row.rule, text, row.fallback);
        if (checked.noted) noted.note(row.rule->warning_name);
        // Written for every row, noted or not, because the variable may still hold an unlimited
        // number from typing.
        row.variable->set(checked.value);
    }
    // A pattern made only of spaces counts as empty too.
    if (strip(app_.naming_pattern.get()).empty()) {
        app_.naming_pattern.set(std::string(DEFAULT_NAMING_PATTERN));
        noted.note(NAMING_PATTERN_WARNING_NAME);
    }
    // A failed write is logged by save_user_settings; the window closes all the same.
    app_.save_user_settings();
    app_._ensure_controllers().recovery.apply_settings();
    // Cleared before the window is deleted, so the application keeps no pointer to a dead window.
    app_.settings_window = nullptr;
    hide();
    // Deletion waits for the event loop, because this can run inside the click of the window's own
    // Done button and app_ is still read below.
    deleteLater();
    if (noted.empty()) return;
    // This window is hidden by now: its boxes would open over nothing.
    const std::unique_ptr<Prompts> over_main = app_.prompts().bound_to(app_.root());
    over_main->show_warning(std::string(PREFERENCES_TITLE), invalid_preferences_message(noted.names()));
}

// The base version is not called: on_close_settings hides the window itself, after the checks and
// the save.
void PreferencesWindow::reject() { guarded([this] { on_close_settings(); })(); }

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    guarded([this] { on_close_settings(); })();
    QWidget::closeEvent(event);  // QDialog's would call reject() again
}

}  // namespace quorrin
