// The "Review Auto-Annotation" window over a hand-made batch item: its texts and table, the
// initial selection, the decision each button hands back (or does not), an image that cannot
// be read, and the outlines in the painted preview.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "qt_support/fake_prompts.h"
#include "views/workspace_item_proposal_review_view.h"

namespace quorrin {
namespace {

// Feeds a review window with four invented proposals and a plain grey picture, then checks what it
// shows and what it reports back. The fixture writes the picture to disk, and open() builds the
// view with two classes, the threshold and a callback that collects decisions. Tests click in the
// table or on the buttons, then look at those decisions, the prompts or the painted pixels. For
// pixel checks, image coordinates are mapped to the canvas with the same kind of placement value
// that the last test passes straight to the outline function, without a window.
const cv::Size IMAGE_SIZE(200, 100);
constexpr double THRESHOLD = 70.0;

// Confidence is a fraction such as 0.695, while THRESHOLD is in percent. At least one point is
// needed, because the bounds start from points[0].
AnalyzedObjectProposal proposal(Ring points, double confidence, long long suggested,
                                std::optional<PrimitiveFit> fit = std::nullopt) {
    AnalyzedObjectProposal analysis;
    double left = points[0].x, top = points[0].y, right = left, bottom = top;
    for (const cv::Point2d& p : points) {
        left = std::min(left, p.x), top = std::min(top, p.y);
        right = std::max(right, p.x), bottom = std::max(bottom, p.y);
    }
    // The points are moved away here, so the bounds have to be worked out above.
    analysis.proposal.points = std::move(points);
    analysis.proposal.confidence = confidence;
    // The area comes from the bounding box, whatever the shape: the 30 by 30 box of the triangle
    // gives 900.5. The extra half checks the display, as 900.5 must read 900, where rounding
    // halves up would give 901.
    analysis.proposal.area_pixels = (right - left) * (bottom - top) + 0.5;
    analysis.proposal.bounding_box = {left, top, right - left, bottom - top};
    analysis.proposal.method = "contrast";
    analysis.primitive_fit = std::move(fit);
    analysis.suggested_class_id = suggested;
    return analysis;
}

// Acceptance is expressed only through the error against the 0.05 threshold: 0.0 lies within it
// and 1.0 far beyond.
PrimitiveFit fit(const char* type, bool accepted, Json proposed_shape = Json::object()) {
    PrimitiveFit f;
    f.shape_type = type;
    f.threshold = 0.05;
    f.normalized_rms = accepted ? 0.0 : 1.0;
    f.proposed_shape = std::move(proposed_shape);
    return f;
}

// Four proposals: a square with an accepted circle fit placed elsewhere (the outline must
// follow the square), one exactly at the threshold, one just below it, one far below.
ProposalBatchItem item(const std::filesystem::path& image) {
    ProposalBatchItem batch_item;
    batch_item.id = "0123456789abcdef0123456789abcdef";
    batch_item.name = "bracket-07.png";
    batch_item.image_path = image;
    batch_item.status = std::string(BATCH_READY);
    Json circle = {{"shape_type", "circle"}, {"points", Json::array()}};
    for (int i = 0; i < 24; ++i) {
        // Steps of 15 degrees, so 24 points close the circle around (150, 60) with radius 20. It
        // spans x 130 to 170, well away from the square at 20 to 60.
        const double a = i * CV_PI / 12;
        circle["points"].push_back({150 + 20 * std::cos(a), 60 + 20 * std::sin(a)});
    }
    // Suggested ids 0 and 1 exist in the two-class list that open() passes. 5 lies past its end
    // and -1 is negative, so the last two rows read "Unassigned".
    batch_item.analyses = {
        proposal({{20, 20}, {60, 20}, {60, 60}, {20, 60}}, 0.90, 0, fit("circle", true, circle)),
        proposal({{70, 30}, {100, 30}, {85, 60}}, 0.70, 1),
        proposal({{110, 10}, {130, 10}, {130, 30}, {110, 30}}, 0.695, 5, fit("rectangle", false)),
        proposal({{20, 75}, {40, 75}, {40, 95}, {20, 95}}, 0.40, -1),
    };
    return batch_item;
}

// All three channels are equal, so the picture looks the same in BGR and RGB order.
cv::Mat ground() { return cv::Mat(IMAGE_SIZE, CV_8UC3, cv::Scalar(128, 128, 128)); }

class ItemReviewWindow : public ::testing::Test {
protected:
    ItemReviewWindow() {
        batch->resize(900, 700);
        batch->show();
        atomic_write_bytes(image_path, encode_png_rgb(ground()));
    }
    // The view goes first, because its window is a child of the batch widget and would otherwise
    // be deleted along with it. Deferred deletions are then delivered by hand, as no event loop is
    // running to do it.
    ~ItemReviewWindow() override {
        review.reset();
        delete batch.data();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // No decision means a first review, and an empty path means the fixture's own picture. The new
    // view is built before the assignment destroys an old one, so tests that open repeatedly reset
    // review in between.
    ItemProposalReviewWindow* open(std::optional<ProposalDecision> decision = std::nullopt,
                                   const std::filesystem::path& image = {}) {
        review = std::make_unique<WorkspaceItemProposalReviewView>(
            prompts, batch, item(image.empty() ? image_path : image),
            parse_json(R"([{"name": "Washer"}, {"color": "#00ff00"}])"), THRESHOLD, decision,
            [this](ProposalDecision d) { decisions.push_back(std::move(d)); });
        // Lets showing and layout finish, since callers read widget sizes and click positions
        // straight away.
        QApplication::processEvents();
        return review->window();
    }
    // Clicks the viewport, because that is the coordinate system of visualItemRect. A plain click
    // replaces the current selection, so afterwards just this row is selected.
    void click_row(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTreeWidget* table = review->window()->table();
        const QRect cell = table->visualItemRect(table->topLevelItem(row));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
    QWidget* canvas() { return review->window()->findChild<QWidget*>("proposal_preview"); }
    // The canvas as painted on screen.
    QImage grab() { return canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Computed from the canvas's present size on each call, so it needs an open window and a value
    // taken before a resize is out of date.
    PreviewPlacement placement() { return place_preview(canvas()->size(), {770, 310}, IMAGE_SIZE); }

    QTemporaryDir folder;
    // Initialised from folder, which must therefore stay declared above it.
    std::filesystem::path image_path = std::filesystem::path(folder.path().toStdString()) / "item.png";
    QPointer<QWidget> batch = new QWidget;
    testing::FakePrompts prompts;
    std::unique_ptr<WorkspaceItemProposalReviewView> review;
    std::vector<ProposalDecision> decisions;
};

TEST_F(ItemReviewWindow, ShowsTheItemsProposalsWithTheirSuggestedClasses) {
    ItemProposalReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Review Auto-Annotation — bracket-07.png"));
    EXPECT_EQ(window->parentWidget(), batch.data());
    EXPECT_TRUE(window->isWindow());
    // Its own minimum, or more where its layout needs more in the font it is shown with.
    EXPECT_EQ(window->minimumSize().width(), 720);
    EXPECT_GE(window->minimumSize().height(), 570);
    EXPECT_GE(window->minimumSize().height(), window->layout()->totalMinimumSize().height());
    const auto* heading = window->findChild<QLabel*>("review_heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "bracket-07.png");
    EXPECT_EQ(heading->font().pointSize(), 14);
    EXPECT_GE(canvas()->height(), 310);  // at least its opening size

    QTreeWidget* table = window->table();
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    const struct {
        const char* heading;
        int width;
        bool stretches;
    } columns[] = {{"#", 40, false},          {"Confidence", 90, false},
                   {"Geometry", 105, false},  {"Suggested class", 150, true},
                   {"Area (px²)", 100, false}, {"Method", 150, true}};
    ASSERT_EQ(table->columnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(table->headerItem()->text(c), QString::fromUtf8(columns[c].heading));
        EXPECT_EQ(table->header()->sectionResizeMode(c) == QHeaderView::Stretch, columns[c].stretches) << c;
        // A stretching column takes whatever width is left over, so its listed width is not
        // compared.
        if (!columns[c].stretches) EXPECT_EQ(table->columnWidth(c), columns[c].width) << c;
    }
    // Suggested classes only: the batch window's overrides never reach this window.
    const std::vector<QStringList> rows = {
        {"1", "90.0%", "Circle", "Washer", "1600", "contrast"},
        {"2", "70.0%", "Free contour", "Class 2", "900", "contrast"},
        {"3", "69.5%", "Free contour", "Unassigned", "400", "contrast"},
        {"4", "40.0%", "Free contour", "Unassigned", "400", "contrast"},
    };
    // Must stop the test on a mismatch, because the loop below dereferences each of the four rows.
    ASSERT_EQ(table->topLevelItemCount(), 4);
    for (int r = 0; r < 4; ++r) {
        QStringList shown;
        for (int c = 0; c < 6; ++c) {
            shown << table->topLevelItem(r)->text(c);
            EXPECT_EQ(table->topLevelItem(r)->textAlignment(c), Qt::AlignCenter);
        }
        // The second class has a colour but no name, so id 1 is shown by its one-based position as
        // "Class 2". A rejected rectangle fit still reads "Free contour".
        EXPECT_EQ(shown, rows[static_cast<std::size_t>(r)]) << r;
    }
    EXPECT_FALSE(window->preview().isNull());
}

TEST_F(ItemReviewWindow, OpensWithTheSavedDecisionElseWhatReachesTheThreshold) {
    // A missing decision and an empty one differ: nullopt selects by threshold, while
    // ProposalDecision{} is a saved rejection and selects nothing. The numbers are zero-based
    // positions, so {3} is the fourth proposal, with confidence 0.40.
    const struct {
        const char* name;
        std::optional<ProposalDecision> decision;
        ProposalDecision selected;
    } cases[] = {
        // 0.70 reaches 70 %, 0.695 does not.
        {"first review", std::nullopt, {0, 1}},
        {"saved acceptance below the threshold", ProposalDecision{3}, {3}},
        {"saved rejection", ProposalDecision{}, {}},
        {"saved position the item no longer has", ProposalDecision{1, 9}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ItemProposalReviewWindow* window = open(c.decision);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->selected_positions(), c.selected);
        review.reset();
    }
    // Neither opening the window nor destroying the view may count as a decision.
    EXPECT_TRUE(decisions.empty());
}

TEST_F(ItemReviewWindow, EachButtonHandsBackItsDecisionOrNone) {
    enum class Road { accept_below_threshold, accept_nothing, reject, close_without, close_button, handle };
    // handed_back lists the callback's calls: {{2}} is one call accepting position 2, {{}} is one
    // call with an empty decision, and {} is no call. Rejecting and closing without a decision
    // differ in just this way.
    const struct {
        const char* name;
        Road road;
        std::vector<ProposalDecision> handed_back;
        bool stays_open;
    } cases[] = {
        {"accept one proposal below the threshold", Road::accept_below_threshold, {{2}}, false},
        {"accept with nothing selected", Road::accept_nothing, {}, true},
        {"reject with rows selected", Road::reject, {{}}, false},
        {"Close Without Decision", Road::close_without, {}, false},
        {"the window's close button", Road::close_button, {}, false},
        {"closed by the batch window", Road::handle, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decisions.clear();
        // The prompts pile up over all the cases, so each case is measured against the count at
        // its start.
        const std::size_t warnings_before = prompts.calls().size();
        // A QPointer turns null when the window is destroyed, which the check after closing relies
        // on.
        QPointer<ItemProposalReviewWindow> window = open();
        ASSERT_TRUE(window);
        switch (c.road) {
            case Road::accept_below_threshold:
                // Position 2 has confidence 0.695 and isn't selected at opening. The click
                // replaces the initial {0, 1}, so a decision of {2} shows that the user's choice
                // overrides the threshold.
                click_row(2);
                QTest::mouseClick(window->accept_button(), Qt::LeftButton);
                break;
            case Road::accept_nothing:
                window->table()->clearSelection();
                QTest::mouseClick(window->accept_button(), Qt::LeftButton);
                break;
            // Positions 0 and 1 are still selected from opening, and the handed-back decision must
            // be empty all the same.
            case Road::reject: QTest::mouseClick(window->reject_button(), Qt::LeftButton); break;
            case Road::close_without: QTest::mouseClick(window->close_button(), Qt::LeftButton); break;
            case Road::close_button: window->close(); break;
            case Road::handle: review->close(); break;
        }
        EXPECT_EQ(decisions, c.handed_back);
        // The view must drop its window at once, before the widget itself has been deleted.
        EXPECT_EQ(review->window() != nullptr, c.stays_open);
        if (c.road == Road::accept_nothing) {
            ASSERT_EQ(prompts.calls().size(), warnings_before + 1);
            EXPECT_EQ(prompts.calls().back().kind, "warning");
            EXPECT_EQ(prompts.calls().back().title, "Review Auto-Annotation");
            EXPECT_EQ(prompts.calls().back().text, "Select at least one proposal, or reject this item.");
        } else {
            EXPECT_EQ(prompts.calls().size(), warnings_before);
            // The closed window is deleted later through a posted event, so its pointer turns null
            // only once that event is delivered.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(window);
        }
        review.reset();
    }
}

TEST_F(ItemReviewWindow, AnImageThatCannotBeReadLeavesThePreviewEmptyAndTheTableWorking) {
    const std::filesystem::path damaged = image_path.parent_path() / "damaged.png";
    atomic_write_bytes(damaged, "\x89PNG not really");
    // Three ways to fail: no file, a file that starts like a PNG but has no valid content, and a
    // directory.
    const std::filesystem::path cases[] = {image_path.parent_path() / "gone.png", damaged,
                                           image_path.parent_path()};
    for (const std::filesystem::path& image : cases) {
        SCOPED_TRACE(image.string());
        decisions.clear();
        ItemProposalReviewWindow* window = open(std::nullopt, image);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->preview().isNull());
        const QImage painted = grab();
        // The centre shows the plain canvas background, so no picture was painted there.
        EXPECT_EQ(painted.pixel(painted.width() / 2, painted.height() / 2), QColor("#20242a").rgb());
        click_row(3);
        QTest::mouseClick(window->accept_button(), Qt::LeftButton);
        EXPECT_EQ(decisions, (std::vector<ProposalDecision>{{3}}));
        review.reset();
    }
}

// Runs of one colour along a row of the painted canvas, as (first x, length).
std::vector<std::pair<int, int>> runs(const QImage& picture, int y, int from, int to, const char* colour) {
    const QRgb wanted = QColor(colour).rgb();
    std::vector<std::pair<int, int>> found;
    for (int x = from; x < to; ++x) {
        if (picture.pixel(x, y) != wanted) continue;
        // A run of (5, 3) covers 5 to 7 and ends at 8, so a match at x = 8 extends it and one at 9
        // starts a new run. Only exact colour matches count, so a blended edge pixel breaks a run.
        if (!found.empty() && found.back().first + found.back().second == x) {
            ++found.back().second;
        } else {
            found.emplace_back(x, 1);
        }
    }
    return found;
}

TEST_F(ItemReviewWindow, OutlinesFollowTheDetectedPointsFourPixelsWideWhenSelected) {
    ItemProposalReviewWindow* window = open();
    const PreviewPlacement place = placement();
    ASSERT_GT(place.scale, 1.0);
    // Across the square's left and right edges at half its height.
    const int y = static_cast<int>(place.map(0, 40).y());
    const int left = static_cast<int>(place.map(20, 0).x());
    const int right = static_cast<int>(place.map(60, 0).x());
    // Grabs the canvas anew on each call, so the result follows the current selection. The margin
    // of 8 leaves room for the whole line width on both sides.
    auto edges = [&] { return runs(grab(), y, left - 8, right + 8, PROPOSAL_COLORS[0]); };
    ASSERT_EQ(edges().size(), 2u);
    EXPECT_EQ(edges()[0].second, 4);
    EXPECT_EQ(edges()[1].second, 4);
    // A four-pixel line starts two pixels before its centre, so first + 2 should meet the mapped
    // edge, give or take one for rounding.
    EXPECT_NEAR(edges()[0].first + 2, left, 1);
    // Unselected: 2 pixels. The triangle is the second colour.
    click_row(1);
    EXPECT_EQ(window->selected_positions(), ProposalDecision{1});
    EXPECT_EQ(edges()[0].second, 2);
    EXPECT_EQ(edges()[1].second, 2);
    const QImage painted = grab();
    // The row halfway down the triangle crosses its sides at x = 77.5 and 92.5, 7.5 image pixels
    // either side of 85.
    const QPointF apex = place.map(85, 45);
    EXPECT_FALSE(runs(painted, static_cast<int>(apex.y()), static_cast<int>(apex.x()) - 60,
                      static_cast<int>(apex.x()) + 60, PROPOSAL_COLORS[1])
                     .empty());

    // Nothing where the accepted circle fit lies: the fit is never drawn.
    const QPointF fit_centre = place.map(150, 60);
    // The rows run from above to below the circle of radius 20 and reach 25 to each side, so a
    // drawn fit would be hit. It would have the first colour, as it belongs to the first proposal.
    for (int dy = -25; dy <= 25; dy += 5) {
        const int row = static_cast<int>(fit_centre.y() + dy * place.scale);
        EXPECT_TRUE(runs(painted, row, static_cast<int>(fit_centre.x() - 25 * place.scale),
                         static_cast<int>(fit_centre.x() + 25 * place.scale), PROPOSAL_COLORS[0])
                        .empty());
    }

    // The number "1" inside the square's corner, white on a "#111111" outline.
    const QPointF corner = place.map(20, 20);
    int white = 0, dark = 0;
    // Starts a few pixels in from the corner, so that the square's own outline is left out. The
    // grey ground is neither of the two colours counted.
    for (int dy = 3; dy < 22; ++dy) {
        for (int dx = 4; dx < 16; ++dx) {
            const QRgb p = painted.pixel(static_cast<int>(corner.x()) + dx, static_cast<int>(corner.y()) + dy);
            white += p == qRgb(255, 255, 255);
            dark += p == qRgb(0x11, 0x11, 0x11);
        }
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(dark, 0);
}

TEST_F(ItemReviewWindow, RedrawsFromTheImageDecodedAtOpening) {
    ItemProposalReviewWindow* window = open();
    const QImage before = window->preview();
    ASSERT_FALSE(before.isNull());
    std::filesystem::remove(image_path);
    // Ctrl+A selects every row; the picture changes without reading the file again.
    window->table()->setFocus();
    QTest::keyClick(window->table(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window->selected_positions(), (ProposalDecision{0, 1, 2, 3}));
    EXPECT_NE(window->preview(), before);
    // A new size forces another full redraw, again with the file already gone.
    window->resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(window->preview().width(), canvas()->width());
    // Grey 128 is the picture's ground and differs from the canvas background, so the picture
    // itself was redrawn.
    const QRgb ground_pixel = window->preview().pixel(window->preview().width() / 2, 300);
    EXPECT_EQ(ground_pixel, qRgb(128, 128, 128));
}


// Thinning points that share a canvas pixel must never make a small proposal vanish: an
// outline of 3 or more points keeps at least 3.
TEST(PreviewOutline, DrawsPointsOnOneCanvasPixelOnceButKeepsSmallOutlines) {
    PreviewPlacement place;
    place.scale = 0.5;
    place.offset = QPointF(10, 20);
    // An image point maps to half its value plus the offset, so (10, 10) lands on (15, 25). In the
    // second case the first three points land on 10 to 10.5, one pixel, and just the first is
    // kept. In the last case that would leave a single point, so all three stay, with their
    // fractions.
    const struct {
        const char* name;
        Ring points;
        QPolygonF expected;
    } cases[] = {
        {"distinct pixels", {{0, 0}, {10, 0}, {10, 10}}, {{10, 20}, {15, 20}, {15, 25}}},
        {"a run on one pixel", {{0, 0}, {0.5, 0.5}, {1, 1}, {10, 0}, {10, 10}},
         {{10, 20}, {15, 20}, {15, 25}}},
        {"all on one pixel", {{0, 0}, {1, 0}, {1, 1}}, {{10, 20}, {10.5, 20}, {10.5, 20.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview_outline(c.points, place), c.expected);
    }
}

}  // namespace
}  // namespace quorrin
