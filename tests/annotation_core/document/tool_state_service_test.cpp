/*
 * Checks the unfinished input that drawing tools keep between clicks, and the guards that refuse
 * changes to read-only data. Activating a tool clears part of that input and publishes the change,
 * cancel clears all the fields checked here and publishes that, and reset_transient clears them
 * silently. The guards read their flags through a small base class and throw ValueError with a
 * message meant for display.
 */
#include "annotation_core/document/tool_state_service.h"

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"
#include "runtime/write_guard.h"

namespace quorrin {
namespace {

using testing::J;

class ToolStateTest : public ::testing::Test {
protected:
    ToolStateTest()
        : tools("polygon", [this](const std::string& topic, Json payload) {
              events.push_back({topic, std::move(payload)});
          }) {}
    // Gives each field that transient_empty looks at a value other than its empty one. A field
    // added there must be filled here too, or a check that it was cleared would pass without any
    // clearing. The fields are written directly, so no event is recorded.
    void fill_everything() {
        tools.points = {{1, 1}};
        tools.freehand_points = {{2, 2}};
        tools.edit_overlay_points = {{3, 3}};
        tools.contour_segments = {{{4, 4}, {5, 5}}};
        tools.contour_start = cv::Point2d(4, 4);
        tools.contour_end = cv::Point2d(5, 5);
        tools.perspective_points = {{6, 6}};
        tools.angle_points = {{7, 7}};
        tools.three_point_stage = 2;
        tools.rectangle_stage = 1;
        tools.rectangle_start = cv::Point2d(8, 8);
        tools.rectangle_base_end = cv::Point2d(9, 9);
        tools.rectangle_rotated = true;
        tools.drawing_freehand = true;
        tools.editing_shape = true;
    }
    bool transient_empty() const {
        return tools.points.empty() && tools.freehand_points.empty() &&
               tools.edit_overlay_points.empty() && tools.contour_segments.empty() &&
               !tools.contour_start && !tools.contour_end && tools.perspective_points.empty() &&
               tools.angle_points.empty() && tools.three_point_stage == 0 &&
               tools.rectangle_stage == 0 && !tools.rectangle_start && !tools.rectangle_base_end &&
               !tools.rectangle_rotated && !tools.drawing_freehand && !tools.editing_shape;
    }
    // Declared before tools, so it is destroyed after the service whose callback appends to it.
    std::vector<std::pair<std::string, Json>> events;
    ToolStateService tools;
};

TEST_F(ToolStateTest, NewServiceIsQuiet) {
    EXPECT_EQ(tools.active_tool, "polygon");
    EXPECT_TRUE(transient_empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(ToolStateTest, ActivatePreservingTheContour) {
    fill_everything();
    EXPECT_TRUE(tools.can_preserve_contour("bspline"));
    // The return value is the tool that was active before. Polygon and bspline are both contour
    // tools, so the contour survives the change while the other tools' points and the rectangle
    // state are dropped.
    EXPECT_EQ(tools.activate("bspline", true), "polygon");
    EXPECT_EQ(tools.contour_segments.size(), 1u);
    EXPECT_EQ(tools.contour_start, cv::Point2d(4, 4));
    EXPECT_EQ(tools.contour_end, cv::Point2d(5, 5));
    EXPECT_TRUE(tools.points.empty());
    EXPECT_TRUE(tools.perspective_points.empty());
    EXPECT_TRUE(tools.angle_points.empty());
    EXPECT_EQ(tools.rectangle_stage, 0);
    EXPECT_FALSE(tools.rectangle_start);
    EXPECT_FALSE(tools.rectangle_rotated);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "tool.changed");
    EXPECT_EQ(events[0].second,
              J(R"({"tool": "bspline", "previous": "polygon", "preserve_contour": true})"));
}

TEST_F(ToolStateTest, ActivateWithoutPreservingDropsOnlyTheContour) {
    fill_everything();
    tools.activate("select");
    EXPECT_TRUE(tools.contour_segments.empty());
    EXPECT_FALSE(tools.contour_start);
    // Freehand and edit overlay data, with their two flags, outlive a change of tool; cancel and
    // reset_transient are what clear them.
    EXPECT_EQ(tools.freehand_points.size(), 1u);
    EXPECT_EQ(tools.edit_overlay_points.size(), 1u);
    EXPECT_TRUE(tools.drawing_freehand);
    EXPECT_TRUE(tools.editing_shape);
    // Activating the tool that is already active is not skipped: it publishes again, with equal
    // values for tool and previous.
    EXPECT_EQ(tools.activate("select"), "select");
    EXPECT_EQ(events.back().second["tool"], events.back().second["previous"]);
}

TEST_F(ToolStateTest, CanPreserveContour) {
    EXPECT_FALSE(tools.can_preserve_contour("three_point_curve")) << "no contour yet";
    // A start point alone counts as a contour. Both the current and the wanted tool must also be
    // contour tools: going to "select" fails on the second, and starting from "select" fails on
    // the first.
    tools.contour_start = cv::Point2d(1, 1);
    EXPECT_TRUE(tools.can_preserve_contour("three_point_curve"));
    EXPECT_FALSE(tools.can_preserve_contour("select"));
    tools.active_tool = "select";
    EXPECT_FALSE(tools.can_preserve_contour("polygon"));
}

TEST_F(ToolStateTest, CancelAndReset) {
    fill_everything();
    tools.active_tool = "rectangle";
    tools.cancel();
    EXPECT_TRUE(transient_empty());
    // Cancelling drops the input but keeps the tool, so the user can start the same shape again.
    EXPECT_EQ(tools.active_tool, "rectangle");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"tool.cancelled", {{"tool", "rectangle"}}}));
    fill_everything();
    tools.reset_transient();
    EXPECT_TRUE(transient_empty());
    // The one event is still that of cancel, since reset_transient publishes nothing.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ToolStateTest, AddPoint) {
    EXPECT_EQ(tools.add_point(J("[3, 4]")), cv::Point2d(3.0, 4.0));
    EXPECT_EQ(tools.points, std::vector<cv::Point2d>{cv::Point2d(3, 4)});
    EXPECT_THROW(tools.add_point(J("[3]")), ValueError);
    EXPECT_THROW(tools.add_point(J(R"([3, "y"])")), ValueError);
    // Both the short pair and the non-numeric one are refused before anything is stored, so only
    // the first point is there.
    EXPECT_EQ(tools.points.size(), 1u);
}

// Lets a test set either flag alone. The base class can be used as it is and reports both kinds of
// data as writable.
struct Flags : ReadOnlyFlags {
    bool document = false;
    bool workspace = false;
    bool document_read_only() const override { return document; }
    bool workspace_read_only() const override { return workspace; }
};

TEST(WriteGuard, RefusesReadOnlyData) {
    ReadOnlyFlags neither;
    EXPECT_NO_THROW(ensure_document_writable(neither));
    EXPECT_NO_THROW(ensure_workspace_writable(neither));

    Flags document_only;
    document_only.document = true;
    try {
        ensure_document_writable(document_only);
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(),
                     "This document is read-only because it contains fields from a newer or "
                     "unsupported schema. Editing it could destroy data.");
    }
    try {
        // A read-only document blocks the workspace too, although its own flag is not set. The
        // reverse does not hold: with only the workspace flag set, as below, the document stays
        // writable.
        ensure_workspace_writable(document_only);
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(),
                     "This workspace is read-only because it contains newer or unsupported data.");
    }
    Flags workspace_only;
    workspace_only.workspace = true;
    EXPECT_NO_THROW(ensure_document_writable(workspace_only));
    EXPECT_THROW(ensure_workspace_writable(workspace_only), ValueError);
}

}  // namespace
}  // namespace quorrin
