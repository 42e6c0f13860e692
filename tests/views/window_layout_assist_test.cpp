// The assistance and auto-annotation windows: the layout table's cases for these windows (the test is in window_layout_test.cpp).
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/assist/smart_boundary.h"
#include "annotation_core/assist/workspace_batch.h"
#include "core_support/disc_pictures.h"
#include "ports/menu_labels.h"
#include "qt_support/feature_window_fixture.h"
#include "views/engineering_constraint_view.h"
#include "views/object_proposal_view.h"
#include "views/primitive_fit_view.h"
#include "views/smart_boundary_view.h"
#include "views/workspace_item_proposal_review_view.h"

namespace quorrin {
namespace {

using testing::LayoutCase;
using testing::WindowLayout;
namespace labels = menu_labels;

// Puts `text` on the window's child `name` (a label or a button); a missing child fails.
void put_text(QWidget& window, const char* name, const std::string& text) {
    // Looks the child up by its Qt object name at any depth. The fatal checks end only this
    // helper, so the caller goes on with its next text.
    QWidget* child = window.findChild<QWidget*>(name);
    ASSERT_NE(child, nullptr) << "no child " << name;
    if (auto* label = qobject_cast<QLabel*>(child)) {
        label->setText(QString::fromStdString(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
        button->setText(QString::fromStdString(text));
    } else {
        FAIL() << name << " shows no text";
    }
}

// A fit with the widest figures the lines show: every error at 100% and over its limit.
PrimitiveFit widest_fit() {
    PrimitiveFit fit;
    fit.shape_type = "ellipse";
    fit.normalized_rms = 1.0;
    fit.normalized_max_error = 1.0;
    fit.normalized_feature_error = 0.0;
    // A thousandth, far below the RMS and maximum errors of 1.0 set above.
    fit.threshold = 0.001;
    return fit;
}

// Fifty-five characters, used as the active profile's name in the workflow profiles status.
const std::string ASSIST_LONG_NAME = "Final inspection profile for the second production line";

// The fixture's members a case needs, named through a derived class as access allows.
struct Parts : WindowLayout {
    // C++ lets a derived class form a pointer to a protected member only through its own name. The
    // resulting pointer has the type of the class that declares the member, so it can be applied
    // to the plain fixture reference below.
    static constexpr auto prompts_of = &Parts::prompts;
    static constexpr auto root_of = &Parts::root;
    static constexpr auto file_of = &Parts::file;
};

// One item's review over a picture of eight discs, a proposal round each, under a long image
// name, as the auto-annotation window opens it.
QWidget* open_item_review(testing::FeatureWindowFixture& fixture) {
    // The returned window belongs to this view, so the view has to outlive the function. A later
    // call builds its own view before the previous one is released.
    static std::unique_ptr<WorkspaceItemProposalReviewView> view;  // the window closes with the main window
    std::vector<cv::Point> centres;
    // Two rows of four: x runs through 30, 80, 130 and 180, and y is 30 for the first four and 90
    // for the rest. Index 5, for example, gives (80, 90).
    for (int i = 0; i < 8; ++i) centres.push_back({30 + 50 * (i % 4), 30 + 60 * (i / 4)});
    ProposalBatchItem item;
    item.id = "0123456789abcdef0123456789abcdef";
    item.name = "left-hand-bracket-housing-final-dimensional-inspection-line-3-0042.png";
    // Writes the picture to disk and keeps its path. The fixture's file function is called through
    // the member pointer, which needs the extra parentheses.
    item.image_path = testing::write_disc_picture((fixture.*Parts::file_of)("review.png"), centres);
    item.status = std::string(BATCH_READY);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        AnalyzedObjectProposal analysis;
        const double x = centres[i].x, y = centres[i].y;
        // A square of side 30 around the disc's centre, with the area and the bounding box set to
        // match: the first disc, at (30, 30), gives corners from 15 to 45 and an area of 900.
        analysis.proposal.points = {{x - 15, y - 15}, {x + 15, y - 15}, {x + 15, y + 15}, {x - 15, y + 15}};
        analysis.proposal.confidence = 0.875;
        analysis.proposal.area_pixels = 900;
        analysis.proposal.bounding_box = {x - 15, y - 15, 30, 30};
        analysis.proposal.method = "contrast";
        analysis.suggested_class_id = -1;
        item.analyses.push_back(std::move(analysis));
    }
    // The item is moved into the view and must not be used afterwards. The callback ignores the
    // decision, since only the window's layout matters here.
    view = std::make_unique<WorkspaceItemProposalReviewView>(
        fixture.*Parts::prompts_of, (fixture.*Parts::root_of).data(), std::move(item), Json::array(), 70.0,
        std::nullopt, [](ProposalDecision) {});
    return view->window();
}

// Each entry gives a name, a way to open the window and the texts to put in before it is measured.
// Most windows open through their Tools entry; the item review is built directly, because it needs
// prepared proposals, and it gets no extra texts. A text step finds its labels by object name, so
// renaming one in a view makes its case fail.
const LayoutCase ASSIST_WINDOWS[] = {
    {"RecognizeGeometry",
     WindowLayout::by_menu(MenuId::Tools, labels::RECOGNIZE_GEOMETRY, "Recognize Engineering Geometry"),
     {[](QWidget& window) {
         // The lines come from the views' own text functions, so a change in their wording or
         // number format reaches this case without an edit here.
         const PrimitiveFit fit = widest_fit();
         put_text(window, "recognition_type", primitive_label(fit.shape_type));
         put_text(window, "recognition_measures", recognition_measures_text(fit));
         put_text(window, "recognition_status", recognition_status_text(fit));
     }}},
    {"EngineeringConstraints",
     WindowLayout::by_menu(MenuId::Tools, labels::GEOMETRIC_CONSTRAINTS, "Engineering Geometric Constraints"),
     {[](QWidget& window) {
         // Moves across a 40-megapixel picture: four-digit figures with their signs.
         constraints::ConstraintDetails details;
         // Negative values with a fraction make the figures longer, as each needs a sign, its
         // digits and its decimals. The angle stops just short of a half turn for the same reason.
         details.translation = {-7296.125, -5472.125};
         details.rotation_degrees = -179.999;
         details.radius_change = -2736.125;
         put_text(window, "constraint_details", constraint_details_text(details));
         put_text(window, "constraint_summary",
                  std::string(TYPES[5].label) + " can be satisfied exactly. Review the adjustment before applying.");
     }}},
    {"SmartBoundary",
     WindowLayout::by_menu(MenuId::Tools, labels::SMART_BOUNDARY, "Smart Boundary from Image"),
     {[](QWidget& window) {
         // Holds only what the metrics line is built from and never reaches the preview. The
         // thousand points may therefore share one position, and the ten holes of three points
         // each need no real shape.
         SmartBoundaryResult boundary;
         boundary.confidence = boundary.guide_overlap = boundary.color_separation = 1.0;
         boundary.points.assign(1000, {0.0, 0.0});
         boundary.holes.assign(10, Ring(3));
         boundary.foreground_hint_count = boundary.background_hint_count = 10;
         const PrimitiveFit fit = widest_fit();
         put_text(window, "smart_boundary_metrics", smart_boundary_metrics_text(boundary));
         put_text(window, "smart_boundary_geometry", smart_boundary_geometry_text(fit));
         // The action's text depends on the kind of shape, and "ellipse" matches the fit used for
         // the line above it.
         put_text(window, "smart_boundary_primitive", smart_boundary_primitive_action("ellipse"));
         put_text(window, "smart_boundary_status",
                  "Boundary updated. Accept Green Contour preserves its visible detail and holes; the separate "
                  "cyan-geometry action simplifies only when safe.");
     }},
     3,
     {{"smart_boundary_preview", 0, 165}}},
    {"DiscoverObjects",
     WindowLayout::by_menu(MenuId::Tools, labels::DISCOVER_OBJECTS, "Discover Multiple Objects"),
     {[](QWidget& window) { put_text(window, "discovery_status", DISCOVERY_NONE_FOUND); }},
     4,  // the button row below once covered the fourth row
     {{"proposal_preview", 0, 250}, {"proposal_table", 5}}},
    {"WorkspaceAutoAnnotation",
     WindowLayout::by_menu(MenuId::Tools, labels::WORKSPACE_AUTO_ANNOTATION, "Workspace Auto-Annotation"),
     {[](QWidget& window) {
         // Puts large figures in each part of the line without running a batch.
         put_text(window, "status",
                  "Staged 4000 proposals in 200 items; 200 item errors; 200 reused from analysis cache.");
     }},
     3,
     {{"staged_results", 14}}},
    {"ChangeCenter",
     WindowLayout::by_menu(MenuId::Tools, labels::CHANGE_CENTER, "Auto-Annotation Change Center"),
     {[](QWidget& window) {
         put_text(window, "change_status", "No Auto-Annotation transactions are recorded in this workspace.");
     }},
     3,
     {{"change_transactions", 7}, {"change_items", 7}}},
    {"ItemReview", open_item_review, {}, 3, {{"proposal_preview", 0, 310}, {"review_table", 7}}},
    {"WorkflowProfiles",
     WindowLayout::by_menu(MenuId::Tools, labels::WORKFLOW_PROFILES, "Production Workflow Profiles"),
     {[](QWidget& window) {
         // The fixed sentence and the long profile name share one label, so the window has to hold
         // them together.
         put_text(window, "profile_status",
                  "Each profile embeds the current Quality Rules and Golden Template. Active: " + ASSIST_LONG_NAME);
     }}},
};
// Registers one set of parameters for each entry of the table, named by the shared naming
// function. The prefix must differ from that of any other instantiation of the same suite in the
// program.
INSTANTIATE_TEST_SUITE_P(FourScreensAssistWindows, WindowLayout, ::testing::ValuesIn(ASSIST_WINDOWS), testing::layout_case_name);

}  // namespace
}  // namespace quorrin
