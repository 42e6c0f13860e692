/*
 * Checks the built-in help from its lesson table to the screen: the content of HELP_TOPICS, the
 * search over it, the runs the lessons are rendered to, highlight ranges, and the size a
 * screenshot is fitted to. The content test walks the topics once and compares each with literal
 * tables held in lesson order, so a lesson added, moved or rearranged means editing those tables
 * too. The search, render, highlight and fit tests feed small inputs to one function each. The
 * asset tests run Python with OpenCV on the screenshot folder and compare what it prints, tying
 * the files on disk to the names in the lessons.
 */
#include "annotation_core/help/help_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "annotation_core/base/version_info.h"
#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

// Joins the names of a lesson's block kinds with single blanks, so that its whole layout compares
// as one string and a mismatch prints readably. A topic without blocks gives an empty string.
std::string kinds_of(const HelpTopic& topic) {
    std::string joined;
    for (const HelpBlock& block : topic.blocks) {
        if (!joined.empty()) joined += ' ';
        joined += help_block_kind_name(block.kind);
    }
    return joined;
}

// Lesson numbers (from 1) that pass the query typed into the entry.
std::vector<int> lessons_for(std::string_view typed) {
    std::vector<int> numbers;
    // The filter returns zero-based positions in HELP_TOPICS, while the cases below are written in
    // lesson numbers: index 3 is reported as lesson 4.
    for (std::size_t index : filter_help_topics(HELP_TOPICS, help_query(typed))) {
        numbers.push_back(static_cast<int>(index) + 1);
    }
    return numbers;
}

TEST(HelpTopics, HoldTheCourseWithItsBlockOrderMenuPathsAndScreenshots) {
    // One layout per lesson, found by position: entry i belongs to HELP_TOPICS[i]. Lessons 18 and
    // 19 have two image blocks and two path blocks each, which is why the lists of paths and
    // screenshots below don't run one to a lesson.
    const std::vector<std::string> sequences = {
        "h1 lead image h2 p h2 steps checklist tip",
        "h1 lead image h2 p h2 p h2 p h2 p h2 p note",
        "h1 lead image path steps h2 p warning",
        "h1 image table h2 p h2 p checklist",
        "h1 lead image path steps h2 p h2 p warning",
        "h1 image h2 p steps p tip",
        "h1 image h2 p h2 p h2 p h2 p checklist",
        "h1 image table h2 p note",
        "h1 image h2 p h2 p h2 p h2 p warning",
        "h1 image steps p warning",
        "h1 image steps h2 p h2 p tip",
        "h1 image h2 p h2 p h2 p warning",
        "h1 lead image path steps tip warning h2 p",
        "h1 image path steps p warning",
        "h1 image path steps h2 p note",
        "h1 image path steps p warning",
        "h1 image path h2 bullets h2 p h2 steps warning",
        "h1 image path p image path bullets p",
        "h1 image path steps h2 p note h2 image path steps warning",
        "h1 image path table steps warning",
        "h1 image path steps h2 p h2 p",
        "h1 image path bullets h2 p h2 p",
        "h1 image path steps h2 p tip",
        "h1 image table h2 p checklist",
        "h1 image path h2 p h2 p h2 p h2 p note",
        "h1 image shortcuts tip",
        "h1 image table h2 p h2 path p h2 p h2 p h2 checklist",
    };
    // The text of every path block, flattened in reading order. Lessons without such a block add
    // nothing, so the first entry comes from lesson 3 and the second from lesson 5.
    const std::vector<std::string> paths = {
        "File > Load Image",
        "File > Workspace > New Workspace",
        "Tools > Smart Boundary from Image",
        "Tools > Discover Multiple Objects",
        "Tools > Workspace Auto-Annotation",
        "Tools > Auto-Annotation Change Center",
        "Tools > Annotation Quality Control   (Ctrl+Shift+Q)",
        "Tools > Recognize Selected Engineering Geometry",
        "Tools > Engineering Geometric Constraints",
        "Tools > Inspection Twin (Golden Template)",
        "Tools > Inspection Recipe",
        "Inspection Twin > Configure Basic GD&T",
        "Inspection Twin > Run Workspace Batch > SPC Dashboard",
        "Inspection Twin > Export Evidence Package",
        "Tools > Production Workflow Profiles",
        "Settings > Preferences",
        "Help > Create Support Bundle",
    };
    // One file per image block in reading order: 29 names for 27 lessons, since the numbers 18 and
    // 19 each occur twice.
    const std::vector<std::string> screenshots = {
        "01-getting-started.png", "02-workspace-tour.png", "03-first-project.png",
        "04-recovery-center.png", "05-workspace-manager.png", "06-layers-classes.png",
        "07-polygon-drawing.png", "08-engineering-shapes.png", "09-transform-editor.png",
        "10-boolean-tools.png", "11-calibration-measurement.png", "12-image-navigation.png",
        "13-smart-boundary.png", "14-object-discovery.png", "15-workspace-auto-annotation.png",
        "16-change-center.png", "17-quality-control.png", "18-geometry-recognition.png",
        "18-engineering-constraints.png", "19-inspection-twin.png", "19-inspection-recipe.png",
        "20-gdt-controls.png", "21-spc-dashboard.png", "22-evidence-workflow.png",
        "23-workflow-profiles.png", "24-batch-export.png", "25-preferences.png",
        "26-keyboard-shortcuts.png", "27-troubleshooting.png",
    };
    // Fatal on purpose: the loop reads sequences[i] for each topic, and a 28th topic would index
    // past the end of that table.
    ASSERT_EQ(HELP_TOPICS.size(), 27u);
    std::set<std::string> keys;
    std::vector<std::string> found_paths, found_screenshots;
    // Lower-case letters and digits in groups joined by single hyphens; a leading, trailing or
    // doubled hyphen does not match.
    const std::regex key_form("^[a-z0-9]+(-[a-z0-9]+)*$");
    const std::regex file_form("^\\d\\d-[a-z0-9-]+\\.png$");
    for (std::size_t i = 0; i < HELP_TOPICS.size(); ++i) {
        const HelpTopic& topic = HELP_TOPICS[i];
        // The two-digit lesson number: i = 8 gives "09" and i = 9 gives "10". Both the title and
        // the screenshot names must start with it.
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        SCOPED_TRACE(topic.title);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(topic.title.rfind(number + " \u2014 ", 0), 0u);
        // The separator takes five bytes in UTF-8: a blank, three for the dash and a blank. A
        // title must be longer than number and separator together, so "07 — " with nothing after
        // it fails.
        EXPECT_GT(topic.title.size(), number.size() + 5);
        EXPECT_TRUE(std::regex_match(topic.key, key_form)) << topic.key;
        // insert reports false in second when the key is already in the set, which makes this the
        // check that no two lessons share a key.
        EXPECT_TRUE(keys.insert(topic.key).second) << topic.key;
        EXPECT_EQ(kinds_of(topic), sequences[i]);
        // Stops the test before blocks[0] is read from an empty lesson.
        ASSERT_FALSE(topic.blocks.empty());
        // The opening heading has to say something other than the title, not repeat it.
        EXPECT_NE(topic.blocks[0].text, topic.title);
        EXPECT_FALSE(topic.blocks[0].text.empty());
        for (const HelpBlock& block : topic.blocks) {
            if (block.kind == HelpBlockKind::path) found_paths.push_back(block.text);
            if (block.kind != HelpBlockKind::image) continue;
            // An image block carries its file name and caption as one pair. The check is fatal
            // because the lines after it read pairs[0].
            ASSERT_EQ(block.pairs.size(), 1u);
            EXPECT_TRUE(std::regex_match(block.pairs[0].first, file_form));
            // Ties a picture to its lesson: a name starting with "18" is accepted in lesson 18 and
            // nowhere else.
            EXPECT_EQ(block.pairs[0].first.substr(0, 2), number);
            EXPECT_FALSE(block.pairs[0].second.empty());
            found_screenshots.push_back(block.pairs[0].first);
        }
        // Offline help: nothing in it points at the web.
        const std::string text = help_search_text(topic);
        // The search text includes screenshot names as well as prose, as the search cases below
        // show, so a web address in either would be found here.
        for (const char* web : {"http", "www.", "://", "mailto"}) {
            EXPECT_EQ(text.find(web), std::string::npos) << web;
        }
    }
    // Both lists were gathered while walking the lessons in order, so these comparisons catch a
    // swapped pair as well as a missing or extra entry.
    EXPECT_EQ(found_paths, paths);
    EXPECT_EQ(found_screenshots, screenshots);
    EXPECT_EQ(HELP_TOPICS[0].title, "01 \u2014 Start here");
    EXPECT_EQ(HELP_TOPICS[26].title, "27 \u2014 Troubleshooting");
    // Built from the application's name and version constants, so a version change needs no edit
    // here but a heading with a hard-coded version fails.
    EXPECT_EQ(HELP_TOPICS[0].blocks[0].text, "Learn " + std::string(APP_NAME) + " " +
                                                 std::string(APP_DISPLAY_VERSION) +
                                                 " from the beginning");
}

TEST(HelpSearch, FiltersByPlainSubstringOfTheWholeLessonText) {
    // The numbers 1 to 27, the expected answer when nothing is filtered out.
    std::vector<int> every(27);
    for (int i = 0; i < 27; ++i) every[i] = i + 1;
    struct Case {
        std::string typed;
        std::vector<int> lessons;
    };
    // Blank input and the words "Search help", in any case and with blanks around them, count as
    // no query and keep every lesson. Other text is trimmed at its ends and matched without regard
    // to case, while blanks inside it have to match as they stand.
    const std::vector<Case> cases = {
        {"", every},
        {"   ", every},
        {"Search help", every},
        {"  sEARCH HELP ", every},
        {"quorworkflow", {4, 23}},
        {"  QuorWorkflow\t", {4, 23}},
        {"CTRL+SHIFT+Q", {17, 26}},
        {"ctrl+shift+q", {17, 26}},
        // A screenshot's file name only.
        {"01-getting-started", {1}},
        // Across the blank between the key and the title.
        {"start 01 \u2014", {1}},
        // Both fields of a shortcut row, across the blank between them.
        {"ctrl+g toggle grid", {26}},
        {"no such words anywhere", {}},
    };
    for (const Case& c : cases) {
        // The message puts the query between quotes so that leading and trailing blanks show in a
        // failure.
        EXPECT_EQ(lessons_for(c.typed), c.lessons) << "'" << c.typed << "'";
    }
}

TEST(HelpRender, WritesEachBlockKindAsItsTaggedRuns) {
    // Each block is written as kind, text, list items, pairs. Steps, bullets and checklists use
    // the items; tables, shortcuts and images use the pairs; the other kinds use the text. The
    // image comes last so that its run can be checked apart from the text runs.
    const std::vector<HelpBlock> blocks = {
        {HelpBlockKind::h1, "Title", {}, {}},
        {HelpBlockKind::lead, "Lead", {}, {}},
        {HelpBlockKind::h2, "Section", {}, {}},
        {HelpBlockKind::p, "Body", {}, {}},
        {HelpBlockKind::path, "Tools > Thing", {}, {}},
        {HelpBlockKind::steps, "", {"one", "two"}, {}},
        {HelpBlockKind::bullets, "", {"dot"}, {}},
        {HelpBlockKind::checklist, "", {"box"}, {}},
        {HelpBlockKind::note, "n", {}, {}},
        {HelpBlockKind::tip, "t", {}, {}},
        {HelpBlockKind::warning, "w", {}, {}},
        {HelpBlockKind::table, "", {}, {{"Name", "Says"}, {"Other", "More"}}},
        {HelpBlockKind::shortcuts, "", {}, {{"F1", "Help"}}},
        {HelpBlockKind::image, "", {}, {{"01-a.png", "Caption"}}},
    };
    struct Run {
        std::string text, tag;
    };
    // Steps are numbered from 1, and each list or shortcut block ends with an untagged empty line.
    // Blocks of a single text have no such line, and a note, tip or warning puts its label and
    // text into one run.
    const std::vector<Run> expected = {
        {"Title\n", "h1"}, {"Lead\n", "lead"}, {"Section\n", "h2"}, {"Body\n", "body"},
        {"Tools > Thing\n", "path"}, {"1.  one\n", "step"}, {"2.  two\n", "step"}, {"\n", ""},
        {"\u2022  dot\n", "bullet"}, {"\n", ""}, {"\u2610  box\n", "check"}, {"\n", ""},
        {"  NOTE\n  n\n", "note"}, {"  TIP\n  t\n", "note"}, {"  IMPORTANT\n  w\n", "warning"},
        // No empty line after a table; a shortcut key with a blank on each side.
        {"Name\n", "tooltitle"}, {"Says\n", "body"}, {"Other\n", "tooltitle"}, {"More\n", "body"},
        {" F1 ", "key"}, {"   Help\n", "body"}, {"\n", ""},
    };
    const std::vector<HelpRun> runs = render_help_blocks(blocks);
    // The extra run is the image. The check is fatal because the loop indexes runs by the length
    // of expected.
    ASSERT_EQ(runs.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(runs[i].text, expected[i].text) << i;
        EXPECT_EQ(runs[i].tag, expected[i].tag) << i;
        // Text runs must leave the screenshot flag off; the image's run is told apart by that flag
        // and not by a tag.
        EXPECT_FALSE(runs[i].screenshot) << i;
    }
    EXPECT_TRUE(runs.back().screenshot);
    EXPECT_EQ(runs.back().image.first, "01-a.png");
    EXPECT_EQ(runs.back().image.second, "Caption");

    // A search without hits is rendered as two ordinary runs, a heading and a sentence quoting the
    // search text.
    const std::vector<HelpRun> empty = render_no_results("xyz");
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].text, "No results\n");
    EXPECT_EQ(empty[0].tag, "h1");
    EXPECT_EQ(empty[1].text,
              "No help topic contains \u201cxyz\u201d. Try a tool name, export format, or action.");
    EXPECT_EQ(empty[1].tag, "lead");
}

TEST(HelpHighlight, FindsEveryNonOverlappingOccurrenceInAnyCase) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    // Ranges are half-open: the first word covers positions 0 to 8 and is given as {0, 9}. The
    // last match ends at 34, inside "transFORMed", so whole words are not required.
    EXPECT_EQ(help_highlight_ranges(u"Transform the TRANSFORM, transFORMed", u"transform"),
              (Ranges{{0, 9}, {14, 23}, {25, 34}}));
    // The search goes on from the end of a match: after 0 to 2 and 2 to 4 a single "a" is left,
    // too short for another. Overlapping matches would have given four ranges.
    EXPECT_EQ(help_highlight_ranges(u"aaaaa", u"aa"), (Ranges{{0, 2}, {2, 4}}));
    // Positions count UTF-16 units: the bullet and two blanks take 0 to 2, so the word starts at
    // 3. Counted in UTF-8 bytes it would be 5 to 10. Accented letters match across case too.
    EXPECT_EQ(help_highlight_ranges(u"\u2022  \u00c9t\u00e9", u"\u00e9t\u00c9"), (Ranges{{3, 6}}));
    // An empty search text gives no range at all, not an empty one at each position.
    EXPECT_TRUE(help_highlight_ranges(u"text", u"").empty());
    EXPECT_TRUE(help_highlight_ranges(u"ab", u"abc").empty());
}

TEST(HelpFit, ShrinksIntoThePaneLimitsAndNeverEnlarges) {
    struct Case {
        HelpSize pane, source, fitted;
    };
    // The picture is scaled by the smaller of the two ratios of limit to source, and never by more
    // than 1. A 500 x 300 pane allows 468 x 264, so 1000 x 100 shrinks by 0.468 to 468 x 47, its
    // height rounded from 46.8. The largest limits, 780 x 430, turn 1600 x 1000 into 688 x 430,
    // where the height decides.
    const std::vector<Case> cases = {
        {{500, 300}, {936, 528}, {468, 264}},
        {{500, 300}, {1000, 100}, {468, 47}},
        {{500, 300}, {100, 100}, {100, 100}},
        // The limits never fall below 120 x 120.
        {{60, 40}, {100, 100}, {100, 100}},
        {{60, 40}, {240, 120}, {120, 60}},
        // Not laid out yet: 812 x 466 gives the largest limits.
        {{1, 1}, {1600, 1000}, {688, 430}},
        {{0, 900}, {1560, 400}, {780, 200}},
        {{2000, 1500}, {1600, 1000}, {688, 430}},
        {{2000, 1500}, {700, 400}, {700, 400}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(help_fit_size(c.source, help_fit_limits(c.pane.width, c.pane.height)), c.fitted)
            << c.pane.width << "x" << c.pane.height << " " << c.source.width << "x"
            << c.source.height;
    }
    // Checks the limits by themselves, since a fitted size usually shows just the side that
    // decided the scale.
    EXPECT_EQ(help_fit_limits(500, 300), (HelpSize{468, 264}));
}

// The shipped screenshots: exactly the files the lessons name, each a PNG that OpenCV's
// Python bindings decode to a non-empty three-channel picture.
TEST(HelpAssets, EveryNamedScreenshotIsShippedAndDecodes) {
    std::vector<std::string> named;
    for (const HelpTopic& topic : HELP_TOPICS) {
        for (const HelpBlock& block : topic.blocks) {
            if (block.kind == HelpBlockKind::image) named.push_back(block.pairs[0].first);
        }
    }
    // Python's sorted list is compared element by element, so the names need the same order; for
    // these plain ASCII names both sorts agree.
    std::sort(named.begin(), named.end());
    // imread returns None for a file it cannot decode, and asking that for its shape raises in
    // Python. A damaged or foreign file in the folder therefore yields no shapes to check.
    const Json read = parse_json(oracle::run_python(
        "import cv2, json, os\n"
        "folder = " + oracle::python_literal(QUORRIN_HELP_ASSETS_DIR) + "\n"
        "names = sorted(os.listdir(folder))\n"
        "shapes = [list(cv2.imread(os.path.join(folder, n), cv2.IMREAD_UNCHANGED).shape)\n"
        "          for n in names]\n"
        "print(json.dumps({'names': names, 'shapes': shapes}))\n"));
    // Equality works both ways: a file no lesson names fails just as a missing one does. A
    // screenshot named by two lessons would fail as well, because the folder lists it once.
    EXPECT_EQ(read["names"].get<std::vector<std::string>>(), named);
    for (std::size_t i = 0; i < read["shapes"].size(); ++i) {
        const Json& shape = read["shapes"][i];
        SCOPED_TRACE(read["names"][i].get<std::string>());
        // With IMREAD_UNCHANGED a grey picture has a shape of two numbers, so the length is
        // settled before shape[2] is read. An alpha channel would show as 4 in place of 3.
        ASSERT_EQ(shape.size(), 3u);
        EXPECT_GE(shape[0].get<int>(), 120);
        EXPECT_GE(shape[1].get<int>(), 120);
        EXPECT_EQ(shape[2].get<int>(), 3);
    }
}

// The lesson that teaches classes showed an empty Classes tab: its picture must show the
// classes the capture adds (their colour swatches in the side panel, the right quarter).
TEST(HelpAssets, TheClassesPictureShowsItsClasses) {
    // The slice keeps the columns from three quarters of the width on; a picture 1600 wide is
    // searched from column 1200. OpenCV loads pixels as BGR, hence the reversed colour. A pixel
    // counts if all three channels are equal, and 20 such pixels are enough to show a swatch.
    const std::string counts = oracle::run_python(
        "import cv2\n"
        "picture = cv2.imread(" + oracle::python_literal(std::string(QUORRIN_HELP_ASSETS_DIR) +
                              "/06-layers-classes.png") + ")\n"
        "panel = picture[:, picture.shape[1] * 3 // 4:]\n"
        "for rgb in ((0x17, 0x69, 0xaa), (0xc2, 0x76, 0x12), (0x17, 0x82, 0x3b)):\n"
        "    print(int((panel == rgb[::-1]).all(axis=2).sum()) >= 20)\n");
    EXPECT_EQ(counts, "True\nTrue\nTrue\n");
}

}  // namespace
}  // namespace quorrin
