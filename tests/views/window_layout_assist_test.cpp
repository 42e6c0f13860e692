// The assistance and auto-annotation windows: the layout table's cases for these windows (the test is in window_layout_test.cpp).
#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

#include "annotation_core/assist/primitive_fitting.h"
#include "annotation_core/assist/smart_boundary.h"
#include "ports/menu_labels.h"
#include "qt_support/feature_window_fixture.h"
#include "views/engineering_constraint_view.h"
#include "views/object_proposal_view.h"
#include "views/primitive_fit_view.h"
#include "views/smart_boundary_view.h"

namespace quorrin {
namespace {

using testing::LayoutCase;
using testing::WindowLayout;
namespace labels = menu_labels;

// Puts `text` on the window's child `name` (a label or a button); a missing child fails.
void put_text(QWidget& window, const char* name, const std::string& text) {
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
    fit.threshold = 0.001;
    return fit;
}

const std::string ASSIST_LONG_NAME = "Final inspection profile for the second production line";

const LayoutCase ASSIST_WINDOWS[] = {
    {"RecognizeGeometry",
     WindowLayout::by_menu(MenuId::Tools, labels::RECOGNIZE_GEOMETRY, "Recognize Engineering Geometry"),
     {[](QWidget& window) {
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
         SmartBoundaryResult boundary;
         boundary.confidence = boundary.guide_overlap = boundary.color_separation = 1.0;
         boundary.points.assign(1000, {0.0, 0.0});
         boundary.holes.assign(10, Ring(3));
         boundary.foreground_hint_count = boundary.background_hint_count = 10;
         const PrimitiveFit fit = widest_fit();
         put_text(window, "smart_boundary_metrics", smart_boundary_metrics_text(boundary));
         put_text(window, "smart_boundary_geometry", smart_boundary_geometry_text(fit));
         put_text(window, "smart_boundary_primitive", smart_boundary_primitive_action("ellipse"));
         put_text(window, "smart_boundary_status",
                  "Boundary updated. Accept Green Contour preserves its visible detail and holes; the separate "
                  "cyan-geometry action simplifies only when safe.");
     }}},
    {"DiscoverObjects",
     WindowLayout::by_menu(MenuId::Tools, labels::DISCOVER_OBJECTS, "Discover Multiple Objects"),
     {[](QWidget& window) { put_text(window, "discovery_status", DISCOVERY_NONE_FOUND); }},
     4},  // the button row below once covered the fourth row
    {"WorkspaceAutoAnnotation",
     WindowLayout::by_menu(MenuId::Tools, labels::WORKSPACE_AUTO_ANNOTATION, "Workspace Auto-Annotation"),
     {[](QWidget& window) {
         put_text(window, "status",
                  "Staged 4000 proposals in 200 items; 200 item errors; 200 reused from analysis cache.");
     }}},
    {"ChangeCenter",
     WindowLayout::by_menu(MenuId::Tools, labels::CHANGE_CENTER, "Auto-Annotation Change Center"),
     {[](QWidget& window) {
         put_text(window, "change_status", "No Auto-Annotation transactions are recorded in this workspace.");
     }}},
    {"WorkflowProfiles",
     WindowLayout::by_menu(MenuId::Tools, labels::WORKFLOW_PROFILES, "Production Workflow Profiles"),
     {[](QWidget& window) {
         put_text(window, "profile_status",
                  "Each profile embeds the current Quality Rules and Golden Template. Active: " + ASSIST_LONG_NAME);
     }}},
};
INSTANTIATE_TEST_SUITE_P(LargeScreenAssistWindows, WindowLayout, ::testing::ValuesIn(ASSIST_WINDOWS), testing::layout_case_name);

}  // namespace
}  // namespace quorrin
