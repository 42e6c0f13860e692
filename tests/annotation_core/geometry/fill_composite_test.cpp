// The shape fills of the canvas: what each shape paints, how overlaps and anti-aliased arms
// blend, and when a stored composite still stands for the document.
#include "annotation_core/geometry/fill_composite.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/geometry/fill_recomposition.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace quorrin {
namespace {

const cv::Vec3b kGrey(100, 100, 100);

// The fill of colour channel `fill` at alpha 100 over image channel `base`, rounded.
int over(int base, int fill) { return (base * 155 + fill * 100 + 127) / 255; }

cv::Vec3b over(cv::Vec3b base, cv::Vec3b fill) {
    return {static_cast<uchar>(over(base[0], fill[0])), static_cast<uchar>(over(base[1], fill[1])),
            static_cast<uchar>(over(base[2], fill[2]))};
}

ShapeRecord fill_square(int left, int top, int right, int bottom, const std::string& color) {
    return {Json{{"points", {{left, top}, {right, top}, {right, bottom}, {left, bottom}}},
                 {"color", color},
                 {"name", "S"}},
            nullptr};
}

struct Document {
    std::vector<ShapeRecord> shapes;
    std::vector<bool> visibility;
    Json groups = Json{{"Default", {{"visible", true}, {"locked", false}}}};
    std::vector<std::size_t> order;

    FillInputs inputs(std::uint64_t generation = 1) const {
        return {generation, shapes, visibility, groups, order};
    }
};

cv::Mat grey_image() { return cv::Mat(30, 40, CV_8UC3, cv::Scalar(100, 100, 100)); }

cv::Mat composed(const cv::Mat& image, const FillInputs& inputs) {
    cv::Mat result;
    compose_polygon_fills(image, inputs, result);
    return result;
}

TEST(FillComposite, OverlapsKeepTheColourOfTheShapeDrawnFirst) {
    Document doc{{fill_square(5, 5, 20, 20, "#FF0000"), fill_square(10, 10, 30, 25, "#0000FF")}, {}, Json::object(), {}};
    const cv::Mat image = grey_image();
    const cv::Vec3b red = over(kGrey, {255, 0, 0});
    const cv::Vec3b blue = over(kGrey, {0, 0, 255});

    doc.order = {0, 1};
    cv::Mat result = composed(image, doc.inputs());
    EXPECT_EQ(result.at<cv::Vec3b>(7, 7), red);
    EXPECT_EQ(result.at<cv::Vec3b>(15, 15), red);  // the overlap, not darker
    EXPECT_EQ(result.at<cv::Vec3b>(22, 25), blue);
    EXPECT_EQ(result.at<cv::Vec3b>(2, 35), kGrey);
    EXPECT_EQ(image.at<cv::Vec3b>(7, 7), kGrey);  // the image itself is untouched

    // Rebuilt in place: the same pixels as a fresh composite, in the same memory.
    doc.order = {1, 0};
    const uchar* memory = result.data;
    compose_polygon_fills(image, doc.inputs(), result);
    EXPECT_EQ(result.data, memory);
    EXPECT_EQ(result.at<cv::Vec3b>(15, 15), blue);
    EXPECT_EQ(result.at<cv::Vec3b>(7, 7), red);
    doc.shapes.pop_back();
    doc.order = {0};
    compose_polygon_fills(image, doc.inputs(), result);
    EXPECT_EQ(cv::norm(result, composed(image, doc.inputs()), cv::NORM_INF), 0);
    EXPECT_EQ(result.at<cv::Vec3b>(22, 25), kGrey);
}

// A tall image is composited strip by strip, each shape's mask held only while it is needed:
// every window of it shows what compositing that window alone shows, so shapes that cross
// from one strip into the next, or end on a strip's last row, paint whole and in their order,
// also when only an area across the strips is composited again.
TEST(FillComposite, EveryWindowOfATallImageShowsWhatTheWindowAloneShows) {
    cv::Mat image(4600, 24, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    const char* colors[] = {"#FF0000", "#0000FF", "#00FF00"};
    // Overlapping squares of 61 rows, one starting on each row and drawn before those below it:
    // wherever a strip ends, some cross it, and the one that shows on each row is the one
    // that ends there.
    auto document_from = [&](int shift) {
        Document doc{{}, {}, Json::object(), {}};
        for (int k = 0; k < image.rows; ++k) {
            const int top = k - shift, left = (k % 3) * 6;
            doc.shapes.push_back(fill_square(left, top, left + 9, top + 60, colors[k / 3 % 3]));
            doc.order.push_back(doc.order.size());
        }
        return doc;
    };
    const Document tall = document_from(0);
    const cv::Mat whole = composed(image, tall.inputs());
    constexpr int WINDOW = 230;
    for (int top = 0; top < image.rows; top += WINDOW - 30) {
        const cv::Rect window(0, top, image.cols, std::min(WINDOW, image.rows - top));
        const Document alone = document_from(top);
        EXPECT_EQ(cv::norm(whole(window), composed(image(window).clone(), alone.inputs()), cv::NORM_INF), 0)
            << "rows from " << top;
    }

    cv::Mat again = whole.clone();
    const cv::Rect across(0, 1000, image.cols, 3200);
    again(across).setTo(cv::Scalar::all(0));
    recompose_polygon_fills(image, tall.inputs(), across, again);
    EXPECT_EQ(cv::norm(again, whole, cv::NORM_INF), 0);
}

TEST(FillComposite, HiddenShapesOpenCurvesAndSinglePointsPaintNothing) {
    const std::vector<std::pair<const char*, std::function<void(Document&)>>> cases = {
        {"hidden by its own flag", [](Document& d) { d.visibility = {false}; }},
        {"hidden group", [](Document& d) { d.groups["Default"]["visible"] = false; }},
        {"open curve", [](Document& d) { d.shapes[0].data["shape_type"] = "bspline"; }},
        {"one point", [](Document& d) { d.shapes[0].data["points"] = {{5, 5}}; }},
        {"not in the draw order", [](Document& d) { d.order.clear(); }},
        {"unreadable outline", [](Document& d) { d.shapes[0].data["points"] = {{5, "x"}, {9}}; }},
    };
    const cv::Mat image = grey_image();
    for (const auto& [name, change] : cases) {
        Document doc{{fill_square(5, 5, 20, 20, "#FF0000")}, {}, Json{{"Default", Json::object()}}, {0}};
        change(doc);
        EXPECT_EQ(cv::norm(composed(image, doc.inputs()), image, cv::NORM_INF), 0)
            << name;
    }
    // A group missing from the mapping and a short visibility list leave shapes shown.
    Document shown{{fill_square(5, 5, 20, 20, "#FF0000"), fill_square(25, 5, 35, 20, "#FF0000")},
                   {true}, Json::object(), {0, 1}};
    const cv::Mat result = composed(image, shown.inputs());
    EXPECT_EQ(result.at<cv::Vec3b>(10, 30), over(kGrey, {255, 0, 0}));
}

TEST(FillComposite, AnAngleFillsATranslucentBandAlongItsArms) {
    Document doc{{ShapeRecord{Json{{"points", {{4, 25}, {20, 15}, {20, 3}}},
                                   {"shape_type", "angle"},
                                   {"color", "#00FF00"}},
                              nullptr}},
                 {}, Json::object(), {0}};
    const cv::Mat result = composed(grey_image(), doc.inputs());
    EXPECT_EQ(result.at<cv::Vec3b>(8, 20), over(kGrey, {0, 255, 0}));  // on the upright arm
    EXPECT_EQ(result.at<cv::Vec3b>(8, 26), kGrey);                     // beyond its band
    EXPECT_EQ(result.at<cv::Vec3b>(8, 14), kGrey);
    // Across the slanted arm the anti-aliased edge lies between the image and the full fill.
    int partial = 0;
    for (int row = 10; row < 30; ++row) {
        const int green = result.at<cv::Vec3b>(row, 12)[1];
        partial += green > kGrey[1] && green < over(100, 255);
    }
    EXPECT_GT(partial, 0);
}

TEST(FillComposite, SignatureFollowsWhatTheFillsDependOnOnly) {
    struct Case {
        const char* change;
        std::function<void(Document&)> apply;
        bool same;
    };
    const std::vector<Case> cases = {
        {"rename", [](Document& d) { d.shapes[0].data["name"] = "Other"; }, true},
        {"lock and class", [](Document& d) {
             d.shapes[0].data["locked"] = true;
             d.shapes[0].data["class_id"] = 3;
         }, true},
        {"whole number as real", [](Document& d) { d.shapes[0].data["points"][0] = {5.0, 5.0}; }, true},
        {"group key order", [](Document& d) {
             d.groups = Json{{"Z", {{"visible", true}}}, {"Default", {{"locked", false}}}};
         }, true},
        {"vertex moved in place", [](Document& d) { d.shapes[0].data["points"][0][0] = 6; }, false},
        {"colour", [](Document& d) { d.shapes[0].data["color"] = "blue"; }, false},
        {"hole", [](Document& d) { d.shapes[0].data["holes"] = {{{8, 8}, {9, 8}, {9, 9}}}; }, false},
        {"radius", [](Document& d) { d.shapes[0].data["radius"] = 4; }, false},
        {"analytic cutter", [](Document& d) {
             d.shapes[0].data["analytic_subtractions"] = {{{"shape_type", "circle"}}};
         }, false},
        {"visibility", [](Document& d) { d.visibility = {true, false}; }, false},
        {"group hidden", [](Document& d) { d.groups["Default"]["visible"] = false; }, false},
        {"group locked", [](Document& d) { d.groups["Default"]["locked"] = true; }, false},
        {"draw order", [](Document& d) { d.order = {1, 0}; }, false},
        {"shape added", [](Document& d) { d.shapes.push_back(fill_square(1, 1, 3, 3, "red")); }, false},
    };
    for (const Case& c : cases) {
        Document doc{{fill_square(5, 5, 20, 20, "#FF0000"), fill_square(10, 10, 30, 25, "#0000FF")},
                     {true, true}, Json{{"Z", {{"visible", true}}}, {"Default", Json::object()}},
                     {0, 1}};
        const FillSignature signature = fill_signature(doc.inputs());
        ASSERT_TRUE(fill_signature_matches(signature, doc.inputs()));
        c.apply(doc);
        renew_revisions(doc.shapes);  // the cases edit in place
        EXPECT_EQ(fill_signature_matches(signature, doc.inputs()), c.same) << c.change;
    }
    Document doc{{fill_square(5, 5, 20, 20, "#FF0000")}, {}, Json::object(), {0}};
    EXPECT_FALSE(fill_signature_matches(fill_signature(doc.inputs(1)), doc.inputs(2)))
        << "a new image generation";
}

// An edit of some shapes composites only where their fills were and are: the result must be
// the composite built from scratch, for each kind of fill change; a new image is no such edit.
TEST(FillComposite, ChangedShapesAreCompositedAgainInTheirAreaOnly) {
    struct Case {
        const char* change;
        std::function<void(Document&)> apply;
    };
    const std::vector<Case> cases = {
        {"vertex moved out", [](Document& d) { d.shapes[1].data["points"][2] = {38, 28}; }},
        {"shape moved away from an overlap", [](Document& d) {
             d.shapes[1].data["points"] = {{30, 2}, {38, 2}, {38, 8}, {30, 8}};
         }},
        {"colour", [](Document& d) { d.shapes[0].data["color"] = "#00FF00"; }},
        {"became an open curve", [](Document& d) { d.shapes[0].data["shape_type"] = "bspline"; }},
        {"outline unreadable", [](Document& d) { d.shapes[2].data["points"] = {{5, "x"}}; }},
        {"two shapes", [](Document& d) {
             d.shapes[0].data["points"][0] = {1, 1};
             d.shapes[2].data["color"] = "#FFFFFF";
         }},
    };
    const cv::Mat image = [] {
        cv::Mat rgb(30, 40, CV_8UC3);
        cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
        return rgb;
    }();
    for (const Case& c : cases) {
        Document doc{{fill_square(5, 5, 20, 20, "#FF0000"), fill_square(10, 10, 30, 25, "#0000FF"),
                      fill_square(22, 3, 34, 9, "#FFFF00")},
                     {true, true, true}, Json{{"Default", Json::object()}}, {2, 0, 1}};
        FillSignature signature = fill_signature(doc.inputs());
        cv::Mat result = composed(image, doc.inputs());
        c.apply(doc);
        renew_revisions(doc.shapes);  // the cases edit in place
        const std::optional<cv::Rect> area = update_fill_signature(signature, doc.inputs(), image.size());
        ASSERT_TRUE(area) << c.change;
        EXPECT_FALSE(area->empty()) << c.change;
        if (std::string(c.change) != "outline unreadable")
            EXPECT_LT(area->area(), image.size().area()) << c.change;
        recompose_polygon_fills(image, doc.inputs(), *area, result);
        EXPECT_EQ(cv::norm(result, composed(image, doc.inputs()), cv::NORM_INF), 0) << c.change;
        EXPECT_TRUE(fill_signature_matches(signature, doc.inputs())) << c.change;
    }

    Document doc{{fill_square(5, 5, 20, 20, "#FF0000")}, {}, Json::object(), {0}};
    FillSignature signature = fill_signature(doc.inputs(1));
    EXPECT_FALSE(update_fill_signature(signature, doc.inputs(2), image.size())) << "new image";
    const std::optional<cv::Rect> unchanged = update_fill_signature(signature, doc.inputs(1), image.size());
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(unchanged->empty());
}

}  // namespace
}  // namespace quorrin
