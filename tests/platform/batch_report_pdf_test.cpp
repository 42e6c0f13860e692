/*
 * Writes batch inspection summaries to PDF with write_batch_pdf and checks the files by reading
 * them back. Text, metadata and fonts come back through poppler's command-line tools, while Python
 * scripts inflate the page streams to measure filled rectangles. The fixture gives each test its
 * own directory and clears the write fault afterwards, so neither files nor injected errors reach
 * the next test. The later tests follow the progress callback and check that a stopped or failed
 * write leaves an earlier file unchanged.
 */
#include "platform/batch_report_pdf.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/json_files.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// The command goes through the shell, so paths in it need quoted(). Only standard output is
// captured, unless the command itself redirects the error stream with 2>&1.
std::string run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose returns the command's wait status, so a non-zero exit or a killing signal throws here
    // and the output read so far is dropped. A failing tool thus fails the test instead of passing
    // on half a listing.
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    return output;
}

// Single quotes keep spaces and other shell characters literal. The path itself must hold no
// single quote, which would end the quoting early.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// These two stand for the whole poppler-utils package, from which pdfinfo and pdftoppm are run as
// well.
bool has_poppler() { return fs::exists("/usr/bin/pdftotext") && fs::exists("/usr/bin/pdffonts"); }

// 40 items: every seventh failed with an error; item 3's name needs escaping as markup; item 5
// has no alignment.
Json forty_items() {
    // The expected numbers in the tests come from here: items 7, 14, 21, 28 and 35 are errors,
    // which leaves 35 FAIL items with a report and none that passed.
    Json::array_t items;
    for (int i = 1; i <= 40; ++i) {
        const std::string image = i == 3 ? "A&B <C> \"q\".png" : fmt::format("part-{:02}.png", i);
        // An error item carries no "report", so it gets a line in the item table but no details
        // page.
        if (i % 7 == 0) {
            items.push_back({{"id", std::to_string(i)}, {"image", image}, {"status", "ERROR"},
                             {"error", "Image could not be read"}});
            continue;
        }
        // One row for each result. The reference is once 10.0 and once the integer 25, which must
        // read back as "10" and "25".
        Json rows = Json::array();
        rows.push_back({{"shape", "Bore"}, {"metric", "Diameter"}, {"reference", 10.0}, {"actual", 9.875},
                        {"deviation", -0.125}, {"tolerance", 0.1}, {"status", "fail"}});
        // A null tolerance must print as an empty cell: the text read back goes straight from 0.01
        // to PASS.
        rows.push_back({{"shape", "Slot"}, {"metric", "Length"}, {"reference", 25}, {"actual", 25.01},
                        {"deviation", 0.01}, {"tolerance", nullptr}, {"status", "pass"}});
        // With all four numbers null, only "Pin", "Feature" and "MISSING" are left to find in this
        // row.
        rows.push_back({{"shape", "Pin"}, {"metric", "Feature"}, {"reference", nullptr}, {"actual", nullptr},
                        {"deviation", nullptr}, {"tolerance", nullptr}, {"status", "missing"}});
        // These counts fill the item table's Passed, Failed, Missing and Extra columns, read back
        // as "1 1 1 0" after FAIL.
        Json report = {{"passed", false}, {"unit", "mm"}, {"rows", std::move(rows)},
                       {"passed_measurements", 1}, {"failed_measurements", 1}, {"missing_features", 1},
                       {"extra_features", 0}};
        // Without this entry the details page of item 5 has to say "Alignment: unavailable".
        if (i != 5) report["alignment"] = {{"mode", "similarity"}};
        items.push_back({{"id", std::to_string(i)}, {"image", image}, {"status", "FAIL"}, {"report", std::move(report)}});
    }
    return build_batch_summary(std::move(items), "", "Bracket");
}

class BatchPdf : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the directories apart when several test processes
        // run at once.
        dir = fs::temp_directory_path() /
              ("quorrin-pdf-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process that had the same id is cleared first, since one
        // test counts the entries in it.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The fault hook outlives the test that set it. Clearing it here covers a test that ended
        // early, whose hook would otherwise break the writes of the next one.
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(BatchPdf, FortyItemsReadBackWithPoppler) {
    if (!has_poppler()) GTEST_SKIP() << "poppler-utils is not installed";
    // The fixture does not create "out", so the write has to make the missing parent folder
    // itself.
    const fs::path pdf = dir / "out" / "inspection-report.pdf";
    EXPECT_EQ(write_batch_pdf(pdf, forty_items()), pdf);

    // Poppler's messages about a damaged file go to the error stream: read with the rest.
    const std::string info = run("pdfinfo " + quoted(pdf) + " 2>&1");
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Title:\s+Inspection Report - Workspace\n)"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Author:\s+Quorrin Studio\n)"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Creator:\s+Quorrin Studio\n)"))) << info;
    // "rror" matches both "Error" and "error".
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    // A4 on its side is 297 x 210 mm, or 841.89 x 595.28 points; the pattern takes the width cut
    // to 841 or rounded to 842, with or without decimals.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+84[12](\.\d+)? x 595(\.\d+)? pts \(A4\))"))) << info;
    // The author is also kept in the XMP metadata, apart from the document information read above,
    // so it is checked there separately.
    const std::string meta = run("pdfinfo -meta " + quoted(pdf));
    EXPECT_TRUE(std::regex_search(meta, std::regex(R"(<dc:creator>\s*<rdf:Seq>\s*<rdf:li>Quorrin Studio<)"))) << meta;

    std::vector<std::string> pages;
    {
        // -layout keeps the cells of a table row on one text line, which the row patterns below
        // depend on.
        const std::string text = run("pdftotext -layout " + quoted(pdf) + " -");
        std::size_t start = 0;
        // pdftotext ends each page with a form feed, so every piece up to one is a page, and what
        // follows the last one is not counted as another.
        for (std::size_t end; (end = text.find('\f', start)) != std::string::npos; start = end + 1) {
            pages.push_back(text.substr(start, end - start));
        }
    }
    const std::regex item_header(R"(#\s+Image\s+Result\s+Passed\s+Failed\s+Missing\s+Extra\s+Error)");
    const std::regex details_header(R"(Shape\s+Measurement\s+Reference\s+Actual\s+Deviation\s+Tolerance\s+Result)");
    // Counts the pages before the first details page. If there is none, it stops at pages.size()
    // and the check for 35 more pages fails.
    std::size_t first_details = 0;
    while (first_details < pages.size() && pages[first_details].find("Details - ") == std::string::npos) ++first_details;
    ASSERT_GE(first_details, 2u) << "the item table of 40 rows spans pages";
    EXPECT_EQ(pages.size(), first_details + 35) << "one details page per item with rows";
    EXPECT_NE(pages[0].find("Inspection Twin - Workspace Batch Report"), std::string::npos);
    EXPECT_NE(pages[0].find("Workspace: Workspace"), std::string::npos);
    EXPECT_NE(pages[0].find("Golden template: Bracket"), std::string::npos);
    // The totals add up as 40 = 0 passed + 35 failed + 5 errors.
    EXPECT_TRUE(std::regex_search(pages[0], std::regex(R"(Total\s+Passed\s+Failed\s+Errors\n\s*40\s+0\s+35\s+5)"))) << pages[0];
    // The name must come back with its own characters: an unescaped <C> would be taken as a tag,
    // and one escaped twice would show as &lt;C&gt;.
    EXPECT_TRUE(std::regex_search(pages[0], std::regex(R"(3\s+A&B <C> "q"\.png\s+FAIL\s+1\s+1\s+1\s+0)"))) << pages[0];
    // The header row has to be repeated on each page the item table runs over, not just on the
    // first.
    for (std::size_t p = 0; p < first_details; ++p) {
        EXPECT_TRUE(std::regex_search(pages[p], item_header)) << "page " << p + 1;
    }
    int item = 0;
    for (std::size_t p = first_details; p < pages.size(); ++p) {
        // Steps to the next item that has a details page: after 6 the counter reaches 7, goes
        // round once more and stops at 8. This relies on the details pages following the order of
        // the items.
        do ++item; while (item % 7 == 0);
        const std::string image = item == 3 ? "A&B <C> \"q\".png" : fmt::format("part-{:02}.png", item);
        const std::string& page = pages[p];
        // "Details - " is 10 characters long, so this compares the first text on the page with the
        // whole heading, image name included.
        EXPECT_EQ(page.substr(page.find_first_not_of(" \n"), 10 + image.size()), "Details - " + image) << page;
        EXPECT_NE(page.find(item == 5 ? "Result: FAIL | Unit: mm | Alignment: unavailable"
                                      : "Result: FAIL | Unit: mm | Alignment: similarity"), std::string::npos) << page;
        EXPECT_TRUE(std::regex_search(page, details_header)) << page;
        EXPECT_TRUE(std::regex_search(page, std::regex(R"(Bore\s+Diameter\s+10\s+9\.875\s+-0\.125\s+0\.1\s+FAIL)"))) << page;
        EXPECT_TRUE(std::regex_search(page, std::regex(R"(Slot\s+Length\s+25\s+25\.01\s+0\.01\s+PASS)"))) << page;
        EXPECT_TRUE(std::regex_search(page, std::regex(R"(Pin\s+Feature\s+MISSING)"))) << page;
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Page numbers start at 1 and run on from the item table through the details pages.
        EXPECT_TRUE(std::regex_search(pages[p], std::regex(fmt::format(R"(Quorrin Studio - Inspection Twin\s+Page {}\s*$)", p + 1))))
            << "page " << p + 1 << ": " << pages[p];
    }

    const std::string fonts = run("pdffonts " + quoted(pdf));
    // The white space required after the name keeps the DejaVuSans-Bold line from matching as the
    // regular font.
    EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(DejaVuSans\s+.*\byes\b)"))) << fonts;
    EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(DejaVuSans-Bold\s+.*\byes\b)"))) << fonts;

    // The summary header is filled navy near the top of the first page.
    run("pdftoppm -f 1 -l 1 -r 50 -png " + quoted(pdf) + " " + quoted(dir / "page"));
    // OpenCV loads pixels as blue, green, red, so the list is the colour 17324d reversed. A pixel
    // counts when each channel is within 8 of it. The script prints the count and how far down the
    // page the lowest such row lies, or -1 if there is none. The glob is needed because pdftoppm
    // adds the page number to the file name.
    const std::string navy = oracle::run_python(
        "import cv2, glob, numpy as np\n"
        "image = cv2.imread(glob.glob(" + oracle::python_literal((dir / "page").string()) + " + '*.png')[0])\n"
        "mask = (np.abs(image.astype(int) - [0x4d, 0x32, 0x17]).max(axis=2) <= 8)\n"
        "rows = np.nonzero(mask.any(axis=1))[0]\n"
        "print(int(mask.sum()), round(rows.max() / image.shape[0], 2) if len(rows) else -1)\n");
    int count = 0;
    double lowest = 0;
    ASSERT_EQ(std::sscanf(navy.c_str(), "%d %lf", &count, &lowest), 2) << navy;
    // At 50 dpi a cell is about 74.8 x 15.7 pixels, so four hold about 4,700; the lower limit
    // leaves room for the letters and blended edges.
    EXPECT_GT(count, 3000) << "four 38 x 8 mm cells at 50 dpi hold about 4,700 pixels";
    EXPECT_LT(lowest, 0.5);
}

// Regression: the tables were laid out with collapsed borders but no cell borders, so no grid
// was drawn at all. Each table's grid lines are drawn in its own width and colour: read from
// the page streams, every rectangle filled in a grid colour is as thin as that grid's width.
TEST_F(BatchPdf, EachTableDrawsItsGridInItsWidthAndColour) {
    Json rows = Json::array();
    rows.push_back({{"shape", "Bore"}, {"metric", "Diameter"}, {"reference", 10.0}, {"actual", 9.875},
                    {"deviation", -0.125}, {"tolerance", 0.1}, {"status", "fail"}});
    // One item with rows and one error item are enough to draw all three tables: the summary and
    // the item table on the first page, the details table on the second.
    const Json report = build_batch_summary(
        {{{"id", "1"}, {"image", "a.png"}, {"status", "FAIL"}, {"report", {{"unit", "mm"}, {"rows", rows}}}},
         {{"id", "2"}, {"image", "b.png"}, {"status", "ERROR"}, {"error", "Image could not be read"}}},
        "Line", "Bracket");
    const fs::path pdf = dir / "report.pdf";
    write_batch_pdf(pdf, report);
    // Per page, the grid colours met and the thinnest side (in points) of their rectangles.
    const std::string grids = oracle::run_python(
        "import re, zlib\n"
        "data = open(" + oracle::python_literal(pdf.string()) + ", 'rb').read()\n"
        "grids = {'b9c3cc', 'aeb9c3', 'b7c1ca'}\n"
        "for m in re.finditer(rb'stream\\r?\\n', data):\n"
        "    raw = data[m.end():data.find(b'endstream', m.end())]\n"
        "    try: text = zlib.decompress(raw).decode('ascii')\n"
        "    except Exception: continue\n"
        "    if ' cm\\n' not in text: continue\n"
        "    scale = abs(float(re.search(r'(\\S+) 0 0 \\S+ \\S+ \\S+ cm', text).group(1)))\n"
        "    colour, seen = None, {}\n"
        "    for line in text.splitlines():\n"
        "        parts = line.split()\n"
        "        if line.endswith(' scn') and len(parts) >= 4:\n"
        "            colour = ''.join('%02x' % round(float(v) * 255) for v in parts[-4:-1])\n"
        "        elif line.endswith(' re') and colour in grids:\n"
        "            thin = min(abs(float(parts[2])), abs(float(parts[3]))) * scale\n"
        "            seen.setdefault(colour, set()).add(round(thin, 3))\n"
        "    print(' '.join('%s:%s' % (c, ','.join('%g' % w for w in sorted(seen[c]))) for c in sorted(seen)))\n");
    // One line per page, colours sorted. The thinner side of each rectangle is scaled to points by
    // the page's first cm matrix, and distinct widths are joined by commas, so a single line of
    // another thickness adds a number and fails the comparison. Streams that do not inflate to
    // ASCII text, or hold no cm, are skipped.
    EXPECT_EQ(grids,
              "aeb9c3:0.35 b9c3cc:0.5\n"  // the item table, the summary table
              "b7c1ca:0.3\n");            // the details table of the one item with rows
}

// The rectangles filled in each of `colours` on each page, as "colour:width x height" in
// millimetres, read from the page streams.
std::string filled_rectangles(const fs::path& pdf, const std::string& colours) {
    // A colour set by scn stays in force for the rectangles after it, so the scan carries it from
    // line to line. Rectangles keep their drawing order and repeats, and a page without a match
    // gives an empty line. `colours` is a list of hex values separated by spaces.
    return oracle::run_python(
        "import re, zlib\n"
        "data = open(" + oracle::python_literal(pdf.string()) + ", 'rb').read()\n"
        "wanted = set(" + oracle::python_literal(colours) + ".split())\n"
        "for m in re.finditer(rb'stream\\r?\\n', data):\n"
        "    raw = data[m.end():data.find(b'endstream', m.end())]\n"
        "    try: text = zlib.decompress(raw).decode('ascii')\n"
        "    except Exception: continue\n"
        "    if ' cm\\n' not in text: continue\n"
        "    scale = abs(float(re.search(r'(\\S+) 0 0 \\S+ \\S+ \\S+ cm', text).group(1))) * 25.4 / 72\n"
        "    colour, seen = None, []\n"
        "    for line in text.splitlines():\n"
        "        parts = line.split()\n"
        "        if line.endswith(' scn') and len(parts) >= 4:\n"
        "            colour = ''.join('%02x' % round(float(v) * 255) for v in parts[-4:-1])\n"
        "        elif line.endswith(' re') and colour in wanted:\n"
        "            seen.append('%s:%.1fx%.1f' % (colour, abs(float(parts[2])) * scale, abs(float(parts[3])) * scale))\n"
        "    print(' '.join(seen))\n");
}

// Regression: the summary rows came out 8.6 and 11.4 mm high, their padding and grid added to
// the heights the table asks for.
TEST_F(BatchPdf, SummaryRowsAreEightAndElevenMillimetresHigh) {
    const fs::path pdf = dir / "report.pdf";
    // The item has no report, so no details page follows and a single line is expected.
    write_batch_pdf(pdf, build_batch_summary({{{"id", "1"}, {"image", "a.png"}, {"status", "PASS"}}}, "Line", "Bracket"));
    // Four header cells come first, then the three value cells in the colours asked for. One
    // decimal is enough to tell 8.0 from 8.6.
    EXPECT_EQ(filled_rectangles(pdf, "17324d dff2e4 fde4e1 fff0d4"),
              "17324d:38.0x8.0 17324d:38.0x8.0 17324d:38.0x8.0 17324d:38.0x8.0 "
              "dff2e4:38.0x11.0 fde4e1:38.0x11.0 fff0d4:38.0x11.0\n");
}

// The words of every page with their boxes in millimetres from the top-left corner, read back by
// poppler: page number, x from, x to, y from, y to and the word, one per line.
std::vector<std::tuple<int, double, double, double, double, std::string>> page_words(const fs::path& pdf) {
    // Poppler gives the boxes in points, turned into millimetres by 25.4 / 72. Entities are
    // decoded last, so a word such as &amp; is compared as the character it stands for.
    const std::string listing = oracle::run_python(
        "import subprocess, re, html\n"
        "out = subprocess.run(['pdftotext', '-bbox', " + oracle::python_literal(pdf.string()) +
        ", '-'], capture_output=True, text=True, check=True).stdout\n"
        "page = 0\n"
        "for line in out.splitlines():\n"
        "    if '<page ' in line: page += 1\n"
        "    m = re.search(r'xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">(.*)</word>', line)\n"
        "    if m:\n"
        "        box = [float(v) * 25.4 / 72 for v in m.groups()[:4]]\n"
        "        print(page, '%.2f %.2f %.2f %.2f' % tuple(box), html.unescape(m.group(5)))\n");
    // The listing gives x and y of one corner, then of the other; the tuples hold both x values
    // first, then both y values.
    std::vector<std::tuple<int, double, double, double, double, std::string>> words;
    std::istringstream in(listing);
    int page;
    double x0, y0, x1, y1;
    std::string word;
    while (in >> page >> x0 >> y0 >> x1 >> y1 >> word) words.emplace_back(page, x0, x1, y0, y1, word);
    return words;
}

// Rows are dealt out to pages as they fit: no text runs into the bottom margin over the footer,
// and a text too long for its cell wraps onto more lines inside its column.
TEST_F(BatchPdf, TextWrapsInsideItsColumnAndStaysAboveTheBottomMargin) {
    if (!has_poppler()) GTEST_SKIP() << "poppler-utils is not installed";
    Json::array_t items;
    // "zeta" and "omega" mark the two ends of the text, so its first and last words can be found
    // again among the sixty rows.
    const std::string long_error =
        "zeta The image file ends before its last row, so the item could not be inspected at all omega";
    for (int i = 1; i <= 60; ++i) {
        items.push_back({{"id", std::to_string(i)}, {"image", fmt::format("part-{:02}.png", i)},
                         {"status", "ERROR"}, {"error", i == 2 ? long_error : "Image could not be read"}});
    }
    const fs::path pdf = dir / "report.pdf";
    write_batch_pdf(pdf, build_batch_summary(std::move(items), "Line", "Bracket"));
    const auto words = page_words(pdf);
    ASSERT_FALSE(words.empty());
    // Holds the distinct heights at which words of the long error start, one for each line seen.
    std::set<double> error_lines;
    int pages = 0;
    for (const auto& [page, x0, x1, y0, y1, word] : words) {
        pages = std::max(pages, page);
        // The page is 210 mm high with a 15 mm bottom margin, so a word that starts below 195 mm
        // is taken as footer. A table word that starts at 193 and ends at 197 is still table text
        // and fails the margin check below.
        const bool footer = y0 > 210 - 15;
        if (footer) {
            // The limit is 199 mm: the box must reach to within 3 mm of the baseline at 202.
            EXPECT_GT(y1, 210 - 8 - 3) << "the footer stands on its baseline 8 mm from the bottom: " << word;
            continue;
        }
        // The top margin is 13 mm; half a millimetre is allowed here and at the bottom for the
        // font's box.
        EXPECT_GE(y0, 13 - 0.5) << "page " << page << ": " << word;
        EXPECT_LE(y1, 210 - 15 + 0.5) << "page " << page << ": " << word << " runs into the bottom margin";
        if (word == "zeta" || word == "omega" || word == "inspected") {
            // The Error column: the centred table's last 89 mm.
            EXPECT_GE(x0, 185.5) << word;
            // 274.5 - 185.5 gives the column's 89 mm, so a word that did not wrap would stick out
            // past this edge.
            EXPECT_LE(x1, 274.5) << word;
            // Rounding to a tenth of a millimetre makes words on the same line count once.
            error_lines.insert(std::round(y0 * 10) / 10);
        }
    }
    EXPECT_GE(pages, 2) << "sixty rows span pages";
    EXPECT_GE(error_lines.size(), 2u) << "the long error wraps";
}

// The report says how far it is, so its progress bar moves while the pages are laid out and
// drawn: calls with nothing to lay out yet while the pages' content is built (one per item with
// details), then the layout's count rises to its total, then the pages follow one by one; the
// share of the work never goes back and ends at 1. A stop at any of these calls (the first,
// before the content is built, and the last, after the file is finished, included) leaves the
// earlier file as it was.
TEST_F(BatchPdf, ReportsItsLayoutAndPagesInOrderAndAStopAtAnyCallKeepsTheFile) {
    const fs::path pdf = dir / "inspection-report.pdf";
    atomic_write_bytes(pdf, "earlier");
    const Json report = forty_items();
    std::vector<PdfProgress> calls;
    // The full run goes to another file, so "earlier" stays in place for the stops below, and its
    // calls give the indexes to stop at.
    write_batch_pdf(dir / "whole.pdf", report, [&](const PdfProgress& progress) { calls.push_back(progress); });
    ASSERT_GE(calls.size(), 4u);
    const PdfProgress& last = calls.back();
    ASSERT_GT(last.page_count, 1);
    EXPECT_EQ(last.pages_drawn, last.page_count);
    EXPECT_EQ(last.laid_out, last.to_lay_out);
    double before = 0;
    int laid_out_calls = 0;
    int content_calls = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const PdfProgress& call = calls[i];
        SCOPED_TRACE(i);
        // Nothing to lay out marks the stage in which the content is still being built.
        if (call.to_lay_out == 0) {
            // The index equals the running count only while these calls come without a gap from
            // the start; one that came back after the layout had begun would fail.
            EXPECT_EQ(static_cast<int>(i), content_calls++) << "the content is built first";
            EXPECT_EQ(call.page_count, 0);
            EXPECT_EQ(pdf_work_done(call), 0.0);
            // Counts the content calls too, so in the end this is the number of calls before the
            // first page and also the index of the first drawing call.
            ++laid_out_calls;
            continue;
        }
        EXPECT_EQ(call.to_lay_out, last.to_lay_out);
        EXPECT_LE(call.laid_out, call.to_lay_out);
        if (call.page_count == 0) {
            ++laid_out_calls;
        } else {
            EXPECT_EQ(call.page_count, last.page_count);
            EXPECT_EQ(call.laid_out, call.to_lay_out) << "every page is laid out before the first is drawn";
        }
        // Equal shares are allowed, since two calls may report the same progress; only a step back
        // fails.
        EXPECT_GE(pdf_work_done(call), before);
        before = pdf_work_done(call);
    }
    EXPECT_EQ(content_calls, 35) << "one per item with details, none for the five errors";
    EXPECT_GT(laid_out_calls - content_calls, 2);
    EXPECT_DOUBLE_EQ(pdf_work_done(last), 1.0);
    // The last call before drawing must stay below 1, because the pages are still to come.
    EXPECT_LT(pdf_work_done(calls[laid_out_calls - 1]), 1.0);

    // A type of its own, unrelated to std::exception, shows that the callback's exception comes
    // out of write_batch_pdf unchanged.
    struct Stop {};
    // Stops at the first content call, the first layout call (index 35), the first drawing call
    // and the last call.
    for (const std::size_t stop_at :
         {std::size_t{0}, std::size_t(content_calls), std::size_t(laid_out_calls), calls.size() - 1}) {
        SCOPED_TRACE(stop_at);
        std::size_t call = 0;
        EXPECT_THROW(write_batch_pdf(pdf, report, [&](const PdfProgress&) {
            // The counter starts at 0 in each round, so the throw comes at exactly the call with
            // index stop_at.
            if (call++ == stop_at) throw Stop();
        }),
                     Stop);
        EXPECT_EQ(read_file_bytes(pdf), "earlier");
    }
}

TEST_F(BatchPdf, FontsFallBackToHelveticaAndAFailedWriteKeepsTheEarlierFile) {
    // With neither file of the only pair present, the built-in PDF font is the fallback.
    EXPECT_EQ(report_font_family({{"/nonexistent/regular.ttf", "/nonexistent/bold.ttf"}}), "Helvetica");
    const FontFilePair dejavu = default_report_font_files().back();
    if (fs::exists(dejavu.first) && fs::exists(dejavu.second)) {
        // A pair counts only when both files exist: the first has a regular font but no bold one,
        // so the choice passes on to the complete pair after it.
        EXPECT_EQ(report_font_family({{dejavu.first, "/nonexistent/bold.ttf"}, dejavu}), "DejaVu Sans");
    }

    const fs::path pdf = dir / "inspection-report.pdf";
    { std::ofstream(pdf, std::ios::binary) << "old"; }
    // Stands in for a full disk: the hook is given the temporary file's path and throws during the
    // write, before the earlier file is replaced.
    set_atomic_write_fault_for_testing([](const fs::path& temp) { throw OsError(temp.string(), "disk full"); });
    EXPECT_THROW(write_batch_pdf(pdf, build_batch_summary({})), OsError);
    // Cleared before the last check, so that the failure there comes from the path and not from
    // this hook.
    set_atomic_write_fault_for_testing({});
    std::ifstream in(pdf, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
    // The earlier PDF must be the only entry, which shows that the temporary file was removed. The
    // count has to come before "plain" is created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    { std::ofstream(dir / "plain", std::ios::binary) << "a file where a folder is needed"; }
    // The parent is a regular file, so no folder can be made there, and this failure too must
    // arrive as an OsError.
    EXPECT_THROW(write_batch_pdf(dir / "plain" / "report.pdf", build_batch_summary({})), OsError);
}

}  // namespace
}  // namespace quorrin
