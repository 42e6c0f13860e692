// The content of the printable batch report, built without a toolkit: page geometry, styled
// paragraphs, spacers, page breaks and tables with fixed column widths, fills, grid lines,
// alignment and repeated header rows, plus the footer drawn on every page. A renderer turns it
// into PDF pages (write_batch_pdf); texts are plain and print literally.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "annotation_core/json/json_types.h"

namespace quorrin {

using PdfColour = std::uint32_t;  // 0xRRGGBB

enum class PdfAlign { Left, Centre, Right };
enum class PdfTextStyle { Title, Heading, Body, Small };

struct PdfParagraphStyle {
    double font_size_pt = 8.5;
    double leading_pt = 11.0;
    bool bold = false;
    PdfColour colour = 0x000000;
    PdfAlign align = PdfAlign::Left;
    double space_before_pt = 0.0;
    double space_after_pt = 0.0;
};

// Title bold 20 on 24 navy centred, heading bold 12 on 15 navy, body 8.5 on 11, small 7.2 on 9.
PdfParagraphStyle pdf_paragraph_style(PdfTextStyle style);

struct PdfParagraph {
    PdfTextStyle style = PdfTextStyle::Body;
    std::string text;
};

struct PdfSpacer {
    double height_mm = 0.0;
};

// Ends a section: what follows starts on a new page.
struct PdfPageBreak {};

struct PdfCell {
    std::string text;
    // Set: the text is a wrapped paragraph in that style; else plain text in `font_size_pt`.
    std::optional<PdfTextStyle> paragraph;
    double font_size_pt = 7.5;
    bool bold = false;
    PdfColour colour = 0x000000;
    PdfAlign align = PdfAlign::Left;
    std::optional<PdfColour> fill;
};

struct PdfTable {
    std::vector<double> column_widths_mm;
    std::vector<double> row_heights_mm;  // empty: every row as high as its content
    int header_rows = 0;                 // repeated at the top of every page the table spans
    std::vector<std::vector<PdfCell>> rows;
    double grid_width_pt = 0.5;
    PdfColour grid_colour = 0x000000;
    bool cells_top_aligned = false;      // else vertically centred
    PdfAlign align = PdfAlign::Centre;   // of the table on the page
};

using PdfBlock = std::variant<PdfParagraph, PdfSpacer, PdfPageBreak, PdfTable>;

struct PdfPageGeometry {
    double width_mm = 297.0;  // A4 landscape
    double height_mm = 210.0;
    double margin_left_mm = 14.0;
    double margin_top_mm = 13.0;
    double margin_right_mm = 14.0;
    double margin_bottom_mm = 15.0;
};

// Drawn on every page; x positions from the left page edge, baseline above the bottom edge.
struct PdfFooter {
    std::string left_text;
    double left_x_mm = 14.0;
    std::string page_prefix;   // followed by the page number, right-aligned at right_x_mm
    double right_x_mm = 283.0;
    double baseline_mm = 8.0;
    double font_size_pt = 8.0;
    PdfColour colour = 0x5d6b78;
};

struct PdfLayout {
    std::string title;
    std::string author;
    PdfPageGeometry page;
    PdfFooter footer;
    std::vector<PdfBlock> blocks;
};

// The batch report's pages: the title, names and generation time, the summary table, the item
// table, then for every item whose report has rows a page break and its details table. Missing
// keys take their defaults (names "Workspace", counts 0, status "ERROR", alignment
// "unavailable"); never throws on report content. `checkpoint`, when given, is called before
// each item's details; what it throws ends the build.
PdfLayout build_batch_pdf_layout(const Json& report, const std::function<void()>& checkpoint = {});

}  // namespace quorrin
