/*
 * Runs the dialog that turns a rough guide shape into a proposed image boundary, refines it from
 * hint clicks and applies it on request. Analyses go through analyze(), which passes the settings
 * and hint lists to the controller and gets its answer in on_analysis() or on_failure(). A hint
 * change saves the earlier lists, cancels the running analysis and starts a new one after a delay.
 * The stored analysis_ gates preview drawing, clicks and decisions, and decide() alone asks the
 * controller to apply it. The timer and the analysis callbacks capture the window, so both are
 * cancelled on close and in the destructor.
 */
#include "views/smart_boundary_view.h"

#include <cmath>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QResizeEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/value_semantics.h"
#include "app/ostreal_app.h"
#include "controllers/smart_boundary_controller.h"
#include "platform/free_text_spin_box.h"
#include "ports/prompts.h"
#include "runtime/exception_hooks.h"
#include "views/feature_window.h"
#include "views/smart_boundary_preview.h"
#include "platform/window_placement.h"

namespace quorrin {

namespace {

constexpr const char* BOUNDARY_TITLE = "Smart Boundary";
// Each hint change restarts this wait: changes at 0, 100 and 200 ms lead to one analysis at about
// 380 ms.
constexpr int REANALYSIS_DELAY_MS = 180;
// Shown at the start and put back when an analysis that is not silent fails.
constexpr const char* INITIAL_STATUS = "Select a rough guide shape and click Analyze.";
constexpr const char* ANALYZING_STATUS = "Analyzing the guide shape against the image\u2026";
// A new hint replaces hints of the other kind this close, in image pixels.
constexpr double HINT_REPLACE_DISTANCE = 5.0;
constexpr const char* DESCRIPTION =
    "Draw a rough closed shape around one object and select it. Smart Boundary learns "
    "foreground/background colors and proposes the image boundary. Green is the exact detected "
    "contour; cyan is an optional simplified engineering shape. Nothing changes until you choose "
    "one explicitly.";

// A typed value that is no number reaches the engine as NaN, which it refuses with the
// sentence of that setting.
double read_box(const FreeTextSpinBox* box) {
    return parse_float_text(box->text_value().toStdString()).value_or(std::nan(""));
}

// Each point becomes a two-number array, so (12.5, 40) is sent as [12.5, 40]. No points give an
// empty array.
Json boundary_points_json(const PointList& points) {
    Json out = Json::array();
    for (const cv::Point2d& p : points) out.push_back(Json::array({p.x, p.y}));
    return out;
}

// The inner braces of the format take the number of decimals: 0.8734 with 1 decimal gives "87.3%".
std::string percent(double fraction, int decimals) {
    return fmt::format("{:.{}f}%", fraction * 100.0, decimals);
}

QLabel* boundary_wrapped_label(const QString& text, int width, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(width);
    return label;
}

// The decision row: "Analyze Again" at the left, the decisions at the right. A long primitive
// name ("Apply Recognized Axis-aligned ellipse") makes the row wider than the window at its
// usual widths; the decisions then take a second row, still at the right, instead of being
// squeezed until their texts are cut.
class DecisionBar : public QWidget {
public:
    // The zero margins matter to fit(), which compares the bar's full width with the contents
    // alone. left_ and right_ are made without a parent and get one from addLayout().
    explicit DecisionBar(QWidget* parent) : QWidget(parent) {
        rows_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        rows_->setContentsMargins(0, 0, 0, 0);
        left_ = new QHBoxLayout;
        right_ = new QHBoxLayout;
        rows_->addLayout(left_);
        rows_->addLayout(right_);
    }
    // The stretch after the left button and the one before the right buttons push the two groups
    // apart in one row, and keep each on its side when they are stacked. The call adds to what is
    // there, so it is meant to be made once.
    void set_buttons(QPushButton* left, std::initializer_list<QPushButton*> right) {
        left_->addWidget(left);
        left_->addStretch(1);
        right_->addStretch(1);
        for (QPushButton* button : right) right_->addWidget(button);
        fit();
    }

protected:
    bool event(QEvent* event) override {
        // A button's new text asks for a new layout: the row may no longer fit.
        if (event->type() == QEvent::LayoutRequest) fit();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fit();
    }

private:
    // Adds up the hints of the two inner layouts, because the hint of rows_ itself changes with
    // its direction. With hints of 100 and 500 and a spacing of 6, a width of 606 keeps one row
    // and 605 stacks them.
    void fit() {
        const int one_row = left_->sizeHint().width() + rows_->spacing() + right_->sizeHint().width();
        const auto direction = width() >= one_row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Set only on a change: a new direction invalidates the layout, which can bring another
        // LayoutRequest through event() back to here.
        if (rows_->direction() != direction) rows_->setDirection(direction);
    }

    // Its two items are left_ and right_; its direction alone decides between one row and two.
    QBoxLayout* rows_ = nullptr;
    QHBoxLayout* left_ = nullptr;
    QHBoxLayout* right_ = nullptr;
};

}  // namespace

// A type without a name of its own gets a capital first letter, so "polygon" reads "Polygon". An
// empty type stays empty.
std::string smart_boundary_label(const std::string& shape_type) {
    if (shape_type == "circle") return "Circle";
    if (shape_type == "ellipse") return "Axis-aligned ellipse";
    if (shape_type == "rectangle") return "Rotated rectangle";
    std::string label = shape_type;
    // toupper() is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

// The three measures are fractions, so 0.912 reads "91.2%". The hint counts are those reported
// with the result, not the sizes of the window's current lists.
std::string smart_boundary_metrics_text(const SmartBoundaryResult& b) {
    return fmt::format(
        "Segmentation confidence: {}    Guide overlap: {}    Color separation: {}    Vertices: {}    "
        "Holes: {}    Hints: +{} / \u2212{}",
        percent(b.confidence, 1), percent(b.guide_overlap, 1), percent(b.color_separation, 1), b.points.size(),
        b.holes.size(), b.foreground_hint_count, b.background_hint_count);
}

// Errors are fractions shown with three decimals, so 0.00125 reads "0.125%". The closing words
// follow accepted(), the same test that enables the primitive button and lets the cyan shape be
// drawn.
std::string smart_boundary_geometry_text(const PrimitiveFit& fit) {
    return fmt::format("Recognized geometry: {} \u2014 RMS {}    Maximum {}    Feature loss {} ({})",
                       smart_boundary_label(fit.shape_type), percent(fit.normalized_rms, 3),
                       percent(fit.normalized_max_error, 3), percent(fit.normalized_feature_error, 3),
                       fit.accepted() ? "safe to apply" : "not safe to simplify");
}

std::string smart_boundary_primitive_action(const std::string& shape_type) {
    return "Apply Recognized " + smart_boundary_label(shape_type);
}

// Builds the widgets but starts no analysis; SmartBoundaryView::show() does that once the window
// is laid out.
SmartBoundaryWindow::SmartBoundaryWindow(QWidget* parent, UiScheduler& scheduler,
                                         SmartBoundaryController& controller)
    : QWidget(parent, transient_window_flags()), scheduler_(scheduler), controller_(controller),
      prompts_(controller.app().prompts().bound_to(this)) {
    set_up_feature_window(this, "smart_boundary_window", "Smart Boundary from Image", {650, 670}, {620, 630});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    add_heading(this, layout, "Smart Boundary Refinement", DESCRIPTION, 600);
    layout->addWidget(build_settings());

    auto* preview_group =
        new QGroupBox("Preview \u2014 red guide | green contour | cyan geometry | blue +FG | magenta \u2212BG", this);
    auto* preview_layout = new QVBoxLayout(preview_group);
    preview_ = new SmartBoundaryPreview(preview_group);
    preview_->set_on_press([this](QPointF position, Qt::MouseButton button) {
        // guarded() returns a callable, and the trailing call runs it at once, while the position
        // and button it captures by reference still exist.
        guarded([&] { preview_click(position, button); })();
    });
    preview_layout->addWidget(preview_);
    // The stretch gives the window's spare height to the preview; the settings and analysis groups
    // are added without one.
    layout->addWidget(preview_group, 1);

    auto* analysis_group = new QGroupBox("Analysis", this);
    auto* analysis_layout = new QVBoxLayout(analysis_group);
    metrics_ = boundary_wrapped_label("Not analyzed", 590, analysis_group);
    geometry_ = boundary_wrapped_label("Engineering geometry: \u2014", 590, analysis_group);
    status_ = boundary_wrapped_label(INITIAL_STATUS, 590, analysis_group);
    // Each line keeps room for two rows of text, the most an analysis fills at the window's
    // widths, so a result does not shift the preview above it.
    for (QLabel* label : {metrics_, geometry_, status_}) {
        label->setMinimumHeight(2 * label->fontMetrics().lineSpacing());
    }
    metrics_->setObjectName("smart_boundary_metrics");
    geometry_->setObjectName("smart_boundary_geometry");
    status_->setObjectName("smart_boundary_status");
    for (QLabel* label : {metrics_, geometry_, status_}) analysis_layout->addWidget(label);
    layout->addWidget(analysis_group);

    add_rule(this, layout, false);
    layout->addWidget(build_decisions());

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape takes the same path as "Reject Proposal", so closeEvent() cancels pending work here
    // too.
    connect(escape, &QShortcut::activated, this, guarded([this] { close(); }));
}

// Repeats the cancelling of closeEvent(), because the window can be destroyed without being
// closed, as when the view deletes it.
SmartBoundaryWindow::~SmartBoundaryWindow() {
    cancel_timer();
    controller_.cancel_analysis();
}

// The boxes are only read when analyze() runs. No signal of theirs is connected here, so an edited
// value takes effect with the next analysis, whether started by the button or by a hint.
QWidget* SmartBoundaryWindow::build_settings() {
    auto* group = new QGroupBox("Extraction settings", this);
    auto* grid = new QGridLayout(group);
    iterations_ = new FreeTextSpinBox(1, 10, 1, group);
    iterations_->set_text_value("5");
    simplification_ = new FreeTextSpinBox(0, 5, 1, group);
    simplification_->set_real_range(0.01, 5.0, 0.05, 2);
    simplification_->set_text_value("0.2");
    threshold_ = new FreeTextSpinBox(0, 25, 1, group);
    threshold_->set_real_range(0.1, 25.0, 0.1, 1);
    threshold_->set_text_value("2.5");
    grid->addWidget(new QLabel("GrabCut passes:", group), 0, 0);
    grid->addWidget(iterations_, 0, 1);
    grid->addWidget(new QLabel("Boundary simplification:", group), 0, 2);
    grid->addWidget(simplification_, 0, 3);
    grid->addWidget(new QLabel("%", group), 0, 4);
    grid->addWidget(new QLabel("Geometry recognition (never applied automatically)    Fit threshold:", group), 1, 0, 1, 3);
    grid->addWidget(threshold_, 1, 3);
    grid->addWidget(new QLabel("%", group), 1, 4);

    auto* clicks = new QHBoxLayout;
    clicks->addWidget(new QLabel("Preview clicks:", group));
    foreground_choice_ = new QRadioButton("+ Foreground", group);
    background_choice_ = new QRadioButton("\u2212 Background", group);
    foreground_choice_->setChecked(true);
    // A button group is exclusive by default, so checking one choice unchecks the other. Its
    // parent owns it, so no member is kept.
    auto* choices = new QButtonGroup(group);
    choices->addButton(foreground_choice_);
    choices->addButton(background_choice_);
    clicks->addWidget(foreground_choice_);
    clicks->addWidget(background_choice_);
    clicks->addStretch(1);
    undo_button_ = new QPushButton("Undo Hint", group);
    clear_button_ = new QPushButton("Clear Hints", group);
    for (QPushButton* button : {undo_button_, clear_button_}) {
        button->setEnabled(false);
        button->setAutoDefault(false);
        clicks->addWidget(button);
    }
    connect(undo_button_, &QPushButton::clicked, this, guarded([this] { undo_hint(); }));
    connect(clear_button_, &QPushButton::clicked, this, guarded([this] { clear_hints(); }));
    grid->addLayout(clicks, 2, 0, 1, 5);
    return group;
}

// "Reject Proposal" only closes the window. The two apply buttons differ in the flag they give
// decide(), and stay disabled until on_analysis() has stored a result.
QWidget* SmartBoundaryWindow::build_decisions() {
    auto* bar = new DecisionBar(this);
    analyze_button_ = new QPushButton("Analyze Again", bar);
    reject_button_ = new QPushButton("Reject Proposal", bar);
    primitive_button_ = new QPushButton("Apply Recognized Geometry", bar);
    primitive_button_->setObjectName("smart_boundary_primitive");
    accept_button_ = new QPushButton("Accept Green Contour", bar);
    bar->set_buttons(analyze_button_, {reject_button_, primitive_button_, accept_button_});
    for (QPushButton* button : {analyze_button_, reject_button_, primitive_button_, accept_button_}) {
        button->setAutoDefault(false);
    }
    primitive_button_->setEnabled(false);
    accept_button_->setEnabled(false);
    connect(analyze_button_, &QPushButton::clicked, this, guarded([this] { analyze(); }));
    connect(reject_button_, &QPushButton::clicked, this, guarded([this] { close(); }));
    connect(accept_button_, &QPushButton::clicked, this, guarded([this] { decide(false); }));
    connect(primitive_button_, &QPushButton::clicked, this, guarded([this] { decide(true); }));
    return bar;
}

// Stays true during a hint change and after a silent failure, when the last result is kept
// although the apply buttons are disabled.
bool SmartBoundaryWindow::has_analysis() const { return analysis_ != nullptr; }

// timer_ holds a value only while a callback is pending, so calling this with nothing scheduled
// does nothing.
void SmartBoundaryWindow::cancel_timer() {
    if (timer_) scheduler_.cancel(*timer_);
    timer_.reset();
}

void SmartBoundaryWindow::set_actions_enabled(bool accept, bool primitive) {
    accept_button_->setEnabled(accept);
    primitive_button_->setEnabled(primitive);
}

// Dropping the pending timer first means that "Analyze Again" during the hint delay runs one
// analysis, not two. The apply buttons stay disabled until an answer arrives, while the previous
// analysis_ remains for the preview.
void SmartBoundaryWindow::analyze(bool silent) {
    cancel_timer();
    set_actions_enabled(false, false);
    // A large guide takes seconds; a silent analysis already says it is refining.
    if (!silent) status_->setText(ANALYZING_STATUS);
    SmartBoundarySettings settings;
    settings.iterations = read_box(iterations_);
    settings.simplification_percent = read_box(simplification_);
    settings.geometry_threshold_percent = read_box(threshold_);
    settings.foreground_points = boundary_points_json(foreground_);
    settings.background_points = boundary_points_json(background_);
    // A refusal thrown at once and an error reported later through the callback both end in
    // on_failure() with the same silent flag.
    try {
        controller_.analyze_in_background(
            settings, [this](SmartBoundaryAnalysis analysis) { on_analysis(std::move(analysis)); },
            [this, silent](const std::string& error) { on_failure(error, silent); });
    } catch (const ValueError& refusal) {
        on_failure(refusal.what(), silent);
    }
}

// A silent failure keeps analysis_, so the last contour stays visible with the current hints and
// the user can undo one or add another. It reports in the status line, since a message box would
// interrupt the clicking.
void SmartBoundaryWindow::on_failure(const std::string& error, bool silent) {
    set_actions_enabled(false, false);
    if (silent) {
        status_->setText(QString::fromStdString(
            "Refinement could not be applied: " + error + " Undo the last hint or try another point."));
        redraw_preview();
        return;
    }
    // Without an analysis, preview_click(), redraw_preview() and decide() return at once until a
    // later analysis succeeds.
    analysis_.reset();
    status_->setText(INITIAL_STATUS);
    (*prompts_).show_error(BOUNDARY_TITLE, error);
}

// The result is stored before anything else, because redraw_preview() reads it from analysis_. The
// references b and fit point into that object and hold only until it is replaced.
void SmartBoundaryWindow::on_analysis(SmartBoundaryAnalysis analysis) {
    analysis_ = std::make_unique<SmartBoundaryAnalysis>(std::move(analysis));
    const SmartBoundaryResult& b = analysis_->boundary;
    metrics_->setText(QString::fromStdString(smart_boundary_metrics_text(b)));
    const std::optional<PrimitiveFit>& fit = analysis_->primitive_fit;
    if (fit) {
        geometry_->setText(QString::fromStdString(smart_boundary_geometry_text(*fit)));
        primitive_button_->setText(QString::fromStdString(smart_boundary_primitive_action(fit->shape_type)));
    } else {
        geometry_->setText("Recognized geometry: no supported proposal");
        primitive_button_->setText("Apply Recognized Geometry");
    }
    // The current lists match the hints that were analysed, because every hint change cancels the
    // analysis before it.
    status_->setText(!foreground_.empty() || !background_.empty()
                         ? "Boundary updated. Accept Green Contour preserves its visible detail and holes; "
                           "the separate cyan-geometry action simplifies only when safe."
                         : "Accept Green Contour applies exactly what is shown. Use recognized geometry only "
                           "when the cyan preview intentionally matches the part.");
    redraw_preview();
    // The contour can be accepted after any successful analysis, the primitive only with an
    // accepted fit. A fit that is not accepted still names the button but leaves it disabled.
    set_actions_enabled(true, fit && fit->accepted());
    update_hint_buttons();
}

// Contour, holes and primitive come from the stored analysis, the hints from the window's lists. A
// new marker therefore shows at once over the older contour.
void SmartBoundaryWindow::redraw_preview() {
    if (!analysis_) return;
    OstrealApp& app = controller_.app();
    preview_->set_image(app.cv_image, app.image_generation);
    PreviewOverlays overlays;
    const auto& shapes = app.polygons();
    // An index outside the current shape list leaves the guide empty, so the rest is drawn without
    // it.
    if (analysis_->index >= 0 && analysis_->index < static_cast<ShapeIndex>(shapes.size())) {
        overlays.guide = shape_points(shapes[static_cast<std::size_t>(analysis_->index)].data);
    }
    overlays.contour = analysis_->boundary.points;
    overlays.contour_holes = analysis_->boundary.holes;
    if (const auto& fit = analysis_->primitive_fit; fit && fit->accepted()) {
        overlays.primitive = shape_points(fit->proposed_shape);
        overlays.primitive_holes = shape_holes(fit->proposed_shape);
    }
    overlays.foreground = foreground_;
    overlays.background = background_;
    preview_->show_overlays(std::move(overlays));
}

// Inverts the preview's transform: with scale 0.5 and origin (20, 10), a click at (120, 60)
// becomes image point (200, 100). Clicks before the first result or the first drawing are ignored.
void SmartBoundaryWindow::preview_click(QPointF position, Qt::MouseButton button) {
    if (!analysis_ || !preview_->has_transform()) return;
    const PreviewTransform& t = *preview_->transform();
    const cv::Point2d point((position.x() - t.origin_x) / t.scale, (position.y() - t.origin_y) / t.scale);
    // The upper limits are exclusive: an image 400 wide takes x from 0 to just below 400. Clicks
    // beside the fitted picture end here.
    if (point.x < 0 || point.y < 0 || point.x >= t.image_width || point.y >= t.image_height) {
        status_->setText("Click inside the displayed image to add a refinement hint.");
        return;
    }
    // The right button gives a background hint whatever is chosen; the left button follows the
    // radio choice.
    add_hint(point, button == Qt::LeftButton && foreground_choice_->isChecked());
}

// Both lists are saved before either changes, so one undo removes the new point and also brings
// back the opposite hints it replaced.
void SmartBoundaryWindow::add_hint(cv::Point2d point, bool foreground) {
    history_.push_back({foreground_, background_});
    PointList& other = foreground ? background_ : foreground_;
    // A distance of exactly 5 still counts: a new hint at (100, 100) removes an opposite one at
    // (103, 104) but keeps one at (104, 104), about 5.66 away.
    std::erase_if(other, [&](const cv::Point2d& p) { return std::hypot(p.x - point.x, p.y - point.y) <= HINT_REPLACE_DISTANCE; });
    (foreground ? foreground_ : background_).push_back(point);
    schedule_reanalysis();
}

// Takes back the last change, be it an added hint or a clearing. The saved lists are moved out
// before pop_back() destroys their entry.
void SmartBoundaryWindow::undo_hint() {
    if (history_.empty()) return;
    foreground_ = std::move(history_.back().foreground);
    background_ = std::move(history_.back().background);
    history_.pop_back();
    schedule_reanalysis();
}

// The early return keeps the history free of entries whose undo would change nothing.
void SmartBoundaryWindow::clear_hints() {
    if (foreground_.empty() && background_.empty()) return;
    history_.push_back({foreground_, background_});
    foreground_.clear();
    background_.clear();
    schedule_reanalysis();
}

// Hint changes meet here. The status, buttons and markers are updated at once, while the analysis
// waits until the clicks pause.
void SmartBoundaryWindow::schedule_reanalysis() {
    cancel_timer();
    // A result of the hints before this change must not come back and enable the actions.
    controller_.cancel_analysis();
    status_->setText("Refining boundary from your foreground/background hints\u2026");
    set_actions_enabled(false, false);
    update_hint_buttons();
    redraw_preview();
    timer_ = scheduler_.after(REANALYSIS_DELAY_MS, [this] {
        // The callback has fired, so its id is forgotten before analyze() calls cancel_timer(),
        // which would otherwise cancel a spent id.
        timer_.reset();
        analyze(true);
    });
}

// Undo follows the history and Clear the current lists, so after a clearing Undo is enabled and
// Clear is not.
void SmartBoundaryWindow::update_hint_buttons() {
    undo_button_->setEnabled(!history_.empty());
    clear_button_->setEnabled(!foreground_.empty() || !background_.empty());
}

// A refusal is shown and leaves the window open with its analysis, so another decision can be
// tried. The window closes only after the controller has applied the result.
void SmartBoundaryWindow::decide(bool use_primitive) {
    if (!analysis_) return;
    try {
        controller_.apply_analysis(*analysis_, use_primitive);
    } catch (const ValueError& refusal) {
        (*prompts_).show_error(BOUNDARY_TITLE, refusal.what());
        return;
    }
    close();
}

// Cancelling here, before any later deletion, keeps a waiting timer or analysis from reporting to
// a closed window.
void SmartBoundaryWindow::closeEvent(QCloseEvent* event) {
    cancel_timer();
    controller_.cancel_analysis();
    QWidget::closeEvent(event);
}

// The QPointer becomes null once the window is destroyed, so delete gets a live window or null,
// which does nothing.
SmartBoundaryView::~SmartBoundaryView() { delete window_.data(); }

// An open window is only raised: it keeps its hints and result, starts no new analysis and stays
// with the controller it was made with.
QWidget* SmartBoundaryView::show(SmartBoundaryController& controller) {
    if (window_) {
        bring_to_front(window_);
        return window_;
    }
    window_ = new SmartBoundaryWindow(app().root(), app().scheduler(), controller);
    window_->show();
    // Lays the window out now rather than at a later event, so the preview has its size before the
    // first analysis starts.
    window_->layout()->activate();
    window_->analyze();
    return window_;
}

}  // namespace quorrin
