/*
 * Builds the Transform and Node Editor panels, keeps them up to date, and passes tool and pointer
 * calls on to the application. TransformPanelsView opens at most one panel of each kind: it raises
 * the one the application already holds, or else creates, registers, places and shows a new one.
 * The Transform panel checks its typed values and hands them to the application in one call, while
 * the node panel's buttons go through the transform controller. The node summary is stored in the
 * application as well as shown in the panel, so update_node_panel has to run when the selection
 * changes for both to stay current. The port methods at the end add no logic of their own.
 */
#include "views/transform_panels_view.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QGraphicsView>
#include <QGridLayout>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"
#include "app/application_controllers.h"
#include "app/ostreal_app.h"
#include "platform/free_text_spin_box.h"
#include "platform/ui_helpers.h"
#include "platform/window_placement.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"

namespace quorrin {
namespace {

// Also the title of the panel's message boxes.
constexpr const char* TRANSFORM_TITLE = "Transform";
constexpr int MARGIN = 12;
constexpr int PANEL_GAP = 12;
constexpr double FIELD_RANGE = 100000;
// A typed scale closer to zero than this cannot be applied.
constexpr double MIN_TYPED_SCALE = 1e-7;
// In the order of FIELD_LABELS. Together they change nothing: no move, 100 % in both directions,
// no rotation.
const std::array<const char*, 5> DEFAULTS = {"0.0", "0.0", "100.0", "100.0", "0.0"};

// Searches nested children too and compares the whole text, so a shortcut written in the caption
// is part of it: "Select All Nodes    Ctrl+A" matches only with its four blanks. Returns the first
// match, or null.
QPushButton* find_button(const QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

QLabel* hint(const QString& text, int wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    return label;
}

// A real number typed in a field; nothing for text that is no finite number.
std::optional<double> typed_number(const FreeTextSpinBox* field) {
    // The finite check is needed besides the parse, because an infinity or a NaN would otherwise
    // reach the geometry; a NaN would even pass the near-zero test in apply(), as comparisons with
    // it are false.
    const std::optional<double> value = parse_float_text(field->text_value().toStdString());
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// A new panel opens beside the main window, `below` pixels under the top of the canvas, so
// it covers neither the other panel nor, where the screen has room, the main window.
void place_panel(OstrealApp& app, QWidget& panel, int below) {
    // Without a main window or a screen the panel is left where it is.
    QMainWindow* root = app.root();
    if (!root) return;
    const QScreen* screen = screen_of(*root);
    if (!screen) return;
    // Stays an empty rectangle when there is no visible canvas; beside_window then has only the
    // main window's frame to go by.
    QRect canvas;
    if (const QGraphicsView* view = app.canvas_view(); view && view->isVisible()) {
        // The viewport excludes the view's frame and scroll bars. Its corner is mapped to global
        // coordinates because the main window's frame and the screen area are given in them too.
        const QWidget* viewport = view->viewport();
        canvas = QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    }
    panel.move(beside_window(root->frameGeometry(), canvas, panel.frameGeometry().size(), below,
                             screen->availableGeometry()));
}

void raise_window(QWidget* window) {
    // Brings a minimised panel back first; raising alone would leave it minimised.
    window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace

// This order is shared by DEFAULTS, fields_ and the unpacking in apply(); changing it in one place
// would swap values silently.
const std::array<const char*, 5> TransformPanel::FIELD_LABELS = {
    "Move X (px)", "Move Y (px)", "Width scale (%)", "Height scale (%)", "Rotation (°)"};

// The prompts are bound to this panel, so its messages appear over it and not over the main
// window. The panel keeps a reference to the application, which therefore has to outlive it.
TransformPanel::TransformPanel(OstrealApp& app, QWidget* parent)
    : QWidget(parent, transient_window_flags()), app_(app), prompts_(app.prompts().bound_to(this)) {
    setObjectName("transform_panel");
    setWindowTitle(TRANSFORM_TITLE);
    // Closing destroys the panel along with whatever was typed; it is not merely hidden.
    setAttribute(Qt::WA_DeleteOnClose);
    set_dark_titlebar(this, is_windows_dark_mode());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    // Room for fourteen digits plus 32 pixels: with digits 7 pixels wide, 14 * 7 + 32 = 130. Taken
    // from the font, so the fields grow with larger text.
    const int field_width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 14 + 32;
    for (std::size_t i = 0; i < FIELD_LABELS.size(); ++i) {
        const int row = static_cast<int>(i);
        grid->addWidget(new QLabel(QString::fromUtf8(FIELD_LABELS[i]), this), row, 0);
        auto* field = new FreeTextSpinBox(static_cast<long long>(-FIELD_RANGE),
                                          static_cast<long long>(FIELD_RANGE), 1, this);
        field->set_real_steps(true);
        field->setFixedWidth(field_width);
        field->set_text_value(DEFAULTS[i]);
        grid->addWidget(field, row, 1);
        fields_[i] = field;
    }

    auto* apply_button = new QPushButton("Apply", this);
    layout->addWidget(apply_button);
    connect(apply_button, &QPushButton::clicked, this, guarded([this] { apply(); }));

    // Adds a row of two buttons, each with its own handler. The handlers may have different types,
    // hence the auto parameters.
    const auto pair = [this, layout](const char* left, auto on_left, const char* right, auto on_right) {
        auto* row = new QHBoxLayout;
        layout->addLayout(row);
        auto* first = new QPushButton(QString::fromUtf8(left), this);
        auto* second = new QPushButton(QString::fromUtf8(right), this);
        row->addWidget(first);
        row->addWidget(second);
        connect(first, &QPushButton::clicked, this, guarded(on_left));
        connect(second, &QPushButton::clicked, this, guarded(on_right));
    };
    // The handlers copy this pointer, so they do not depend on the constructor's locals when a
    // button is clicked later.
    OstrealApp* target = &app_;
    // These buttons act on the selection at once and ignore the typed fields.
    pair("Flip Horizontal", [target] { target->flip_selected_horizontal(); },
         "Flip Vertical", [target] { target->flip_selected_vertical(); });
    pair("Rotate Left 90°", [target] { target->rotate_selected_90(false); },
         "Rotate Right 90°", [target] { target->rotate_selected_90(true); });
    layout->addWidget(hint("Shift: keep aspect ratio  •  Ctrl: snap rotation to 15°", 310, this));

    // Measured after all widgets are in the layout, so the hint covers them. A hint of 300 x 400
    // becomes 324 x 424 with the allowance, and then 360 x 424, since the width may not go below
    // 360.
    const QSize wanted = layout->sizeHint() + QSize(24, 24);
    const QSize size(std::max(360, wanted.width()), std::max(380, wanted.height()));
    setFixedSize(size);
}

QPushButton* TransformPanel::button(const QString& text) const { return find_button(this, text); }

// Every field is read and checked before the application is called, so one bad entry leaves the
// drawing untouched. The first invalid field ends the attempt with a single message.
void TransformPanel::apply() {
    std::array<double, 5> values{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const std::optional<double> value = typed_number(fields_[i]);
        if (!value) {
            (*prompts_).show_error(TRANSFORM_TITLE, "Enter valid numeric values in every field.");
            return;
        }
        values[i] = *value;
    }
    const auto [dx, dy, width, height, angle] = values;
    // Tested on the percentages as typed, before the division by 100. The sign does not matter
    // here: -100 passes and is handed on as a factor of -1, while 0 is refused.
    if (std::fabs(width) < MIN_TYPED_SCALE || std::fabs(height) < MIN_TYPED_SCALE) {
        (*prompts_).show_error(TRANSFORM_TITLE, "Width and height scale cannot be zero.");
        return;
    }
    // Percentages become factors, so 150 is passed as 1.5; moves and the angle go on as typed. A
    // false result is reported as a selection with nothing to change.
    if (!app_.apply_transform_to_selection(dx, dy, width / 100.0, height / 100.0, angle,
                                           std::nullopt, "Numeric transform")) {
        (*prompts_).show_info(TRANSFORM_TITLE, "Select one or more unlocked shapes first.");
    }
}

namespace {

// The summary: a name that does not fit is shortened, never the node count after it.
class SummaryLabel : public QLabel {
public:
    explicit SummaryLabel(QWidget* parent) : QLabel(parent) {
        // The label's text width is ignored by the layout, so a long name cannot demand more room
        // than the panel has; show_parts fits the text to the width given.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Keeps the full name, because each refit has to start from it and not from text that was
    // already shortened.
    void set_summary(const QString& name, const QString& tail) {
        name_ = name;
        tail_ = tail;
        show_parts();
    }

protected:
    // The width is settled only once the layout has run, so a summary set before that is fitted
    // again here.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        show_parts();
    }

private:
    void show_parts() {
        const QFontMetrics metrics(font());
        // The tail takes its width first and the name gets the rest: in 290 pixels, a tail of 170
        // leaves 120 for the name. A tail wider than the label gives a negative number, which is
        // raised to 0 below.
        const int room = contentsRect().width() - metrics.horizontalAdvance(tail_);
        const QString shown = metrics.elidedText(name_, Qt::ElideRight, std::max(0, room)) + tail_;
        // Runs on every resize, so unchanged text is not set again and causes no needless layout
        // work.
        if (text() != shown) setText(shown);
    }

    QString name_;
    QString tail_;
};

}  // namespace

NodeEditorPanel::NodeEditorPanel(OstrealApp& app, QWidget* parent) : QWidget(parent, transient_window_flags()) {
    setObjectName("node_panel");
    setWindowTitle("Node Editor");
    setAttribute(Qt::WA_DeleteOnClose);
    set_dark_titlebar(this, is_windows_dark_mode());
    setFixedSize(320, 225);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    // update_node_panel casts summary() back to SummaryLabel without a check, so this has to
    // remain that type.
    summary_ = new SummaryLabel(this);
    QFont bold = summary_->font();
    bold.setPointSize(10);
    bold.setBold(true);
    summary_->setFont(bold);
    layout->addWidget(summary_);

    // The button handlers keep this raw pointer, so the controller must stay in place for as long
    // as the panel exists.
    TransformController* controller = &app._ensure_controllers().transform;
    auto* select_all = new QPushButton("Select All Nodes    Ctrl+A", this);
    layout->addWidget(select_all);
    connect(select_all, &QPushButton::clicked, this,
            guarded([controller] { controller->select_all_nodes(); }));
    auto* remove = new QPushButton("Delete Selected Nodes    Delete", this);
    layout->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, guarded([controller] { controller->delete_nodes(); }));

    // One step per click, in a system where y grows downwards: up is (0, -1).
    struct Arrow {
        const char* text;
        double dx;
        double dy;
    };
    auto* arrows = new QHBoxLayout;
    layout->addLayout(arrows);
    for (const Arrow& arrow : {Arrow{"←", -1, 0}, Arrow{"↑", 0, -1}, Arrow{"↓", 0, 1}, Arrow{"→", 1, 0}}) {
        auto* button = new QPushButton(QString::fromUtf8(arrow.text), this);
        arrows->addWidget(button);
        // The arrow is captured by copy, since the list it comes from is gone once the loop ends.
        connect(button, &QPushButton::clicked, this, guarded([controller, arrow] {
                    controller->nudge_nodes(arrow.dx, arrow.dy);
                }));
    }
    layout->addWidget(
        hint("Ctrl+click selects multiple nodes. Double-click an edge to insert a node.", 290, this));
}

QPushButton* NodeEditorPanel::button(const QString& text) const { return find_button(this, text); }

QWidget* TransformPanelsView::show_transform() {
    OstrealApp& app = this->app();
    app._ensure_transform_runtime();
    // An open panel is raised with its typed values intact and is not moved back to its first
    // place.
    if (QWidget* open = app._transform_panel) {
        raise_window(open);
        return open;
    }
    auto* panel = new TransformPanel(app, app.root());
    app._transform_panel = panel;
    // Placed before it is shown, so it does not appear elsewhere and then jump.
    place_panel(app, *panel, 0);
    panel->show();
    return panel;
}

QWidget* TransformPanelsView::show_node_editor() {
    OstrealApp& app = this->app();
    app._ensure_transform_runtime();
    if (QWidget* open = app._node_panel) {
        raise_window(open);
        return open;
    }
    auto* panel = new NodeEditorPanel(app, app.root());
    app._node_panel = panel;
    // update_node_panel does nothing while this has no value, so it is given one before the first
    // update. The panel is already registered by then, which lets the same call fill its label.
    if (!app._node_panel_summary) app._node_panel_summary = std::string();
    update_node_panel();
    // Under the Transform panel's place while that panel is open.
    const QWidget* transform = app._transform_panel;
    // A Transform panel 420 pixels high puts this one 432 below the top of the canvas, leaving a
    // gap of 12 between them.
    place_panel(app, *panel, transform ? transform->frameGeometry().height() + PANEL_GAP : 0);
    panel->show();
    return panel;
}

void TransformPanelsView::update_node_panel() {
    OstrealApp& app = this->app();
    // No summary is kept until the node editor has been opened once. After that the stored text is
    // updated even while the panel is closed.
    if (!app._node_panel_summary) return;
    const std::optional<ShapeIndex> primary = app.selected_polygon_index();
    const std::vector<ShapeRecord>& shapes = app.polygons();
    std::string name = "No shape selected";
    std::string tail;
    // The index is checked against the current shapes before use; one that is negative or past the
    // end counts as no selection, and the text has no node count.
    if (primary && *primary >= 0 && static_cast<std::size_t>(*primary) < shapes.size()) {
        name = shape_name(shapes[static_cast<std::size_t>(*primary)].data);
        if (name.empty()) name = "Shape";
        tail = "  •  " + std::to_string(app.node_selection().size()) + " node(s) selected";
    }
    // The stored text is the full one, such as "Bore  •  3 node(s) selected". The label receives
    // the two parts separately because it may shorten only the name.
    app._node_panel_summary = name + tail;
    // The cast gives null when no node panel is open, and then only the stored text changes.
    if (auto* panel = dynamic_cast<NodeEditorPanel*>(app._node_panel.data())) {
        static_cast<SummaryLabel*>(panel->summary())->set_summary(QString::fromStdString(name),
                                                                  QString::fromStdString(tail));
    }
}

// --- the port ---------------------------------------------------------------------------

std::string TransformPanelsPort::current_tool() const { return application().current_tool(); }

bool TransformPanelsPort::can_edit_document() const {
    // The one editing rule of the side panels and dialogs.
    return application()._layer_editing_allowed();
}

std::string TransformPanelsPort::set_tool(const std::string& tool) {
    return application().set_tool(tool);
}

// This and the forwarders below return the application's answer unchanged, so the caller learns
// from it what became of the event.
bool TransformPanelsPort::transform_down(const PointerEvent& event) {
    return application()._transform_on_start(event);
}
bool TransformPanelsPort::transform_drag(const PointerEvent& event) {
    return application()._transform_on_motion(event);
}
// The event is a pointer, unlike in the down and drag calls, and is passed on without a check,
// null included.
bool TransformPanelsPort::transform_up(const PointerEvent* event) {
    return application()._transform_on_end(event);
}
bool TransformPanelsPort::node_down(const PointerEvent& event) {
    return application()._node_on_start(event);
}
bool TransformPanelsPort::node_drag(const PointerEvent& event) {
    return application()._node_on_motion(event);
}
bool TransformPanelsPort::node_up(const PointerEvent* event) {
    return application()._node_on_end(event);
}
bool TransformPanelsPort::delete_nodes(const PointerEvent* event) {
    return application().delete_selected_nodes(event);
}
bool TransformPanelsPort::select_all_nodes() { return application().select_all_nodes(); }
// Receives the steps of the arrow buttons' kind, dx to the right and dy downwards, and passes them
// on unscaled.
bool TransformPanelsPort::nudge_nodes(double dx, double dy) {
    return application().nudge_selected_nodes(dx, dy);
}
bool TransformPanelsPort::insert_node(const PointerEvent& event) {
    return application().insert_node_at_event(event);
}

}  // namespace quorrin
