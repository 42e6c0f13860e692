/*
 * Turns a batch report mapping into an ordered list of page blocks, leaving all drawing to a
 * renderer. The builder at the end reads the report through the tolerant accessors of the batch
 * report code, appends the opening paragraphs and two tables, then one page section per item with
 * measurement rows. Small helpers make single cells, and three table functions combine them into
 * finished tables with widths, grid and fills. The report is only read, and no state outlives a
 * call.
 */
#include "annotation_core/inspection/batch_pdf_layout.h"

#include "annotation_core/formats/csv_writer.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

constexpr PdfColour NAVY = 0x17324d;
constexpr PdfColour WHITE = 0xffffff;
constexpr PdfColour TABLE_HEADER_FILL = 0xdbe6ef;

}  // namespace

// Each initialiser is positional: font size, leading, bold, colour, alignment, space before, space
// after. Reordering the struct's fields would silently change these values. Body leaves the switch
// and takes the final return, which also gives a value outside the enum a usable style.
PdfParagraphStyle pdf_paragraph_style(PdfTextStyle style) {
    switch (style) {
        case PdfTextStyle::Title: return {20.0, 24.0, true, NAVY, PdfAlign::Centre, 0.0, 8.0};
        case PdfTextStyle::Heading: return {12.0, 15.0, true, NAVY, PdfAlign::Left, 12.0, 6.0};
        case PdfTextStyle::Body: break;
        case PdfTextStyle::Small: return {7.2, 9.0, false, 0x000000, PdfAlign::Left, 6.0, 0.0};
    }
    return {8.5, 11.0, false, 0x000000, PdfAlign::Left, 6.0, 0.0};
}

namespace {

PdfCell cell(std::string text, double size, PdfAlign align = PdfAlign::Left) {
    PdfCell c;
    c.text = std::move(text);
    c.font_size_pt = size;
    c.align = align;
    return c;
}

PdfCell small_cell(std::string text, double size) {
    PdfCell c = cell(std::move(text), size);
    // Setting the paragraph style makes the text wrap inside its column, so it is used for names
    // and error messages of unpredictable length, while numbers and statuses stay plain cells.
    c.paragraph = PdfTextStyle::Small;
    return c;
}

std::vector<PdfCell> header_row(std::initializer_list<const char*> labels, double size,
                                 PdfAlign align = PdfAlign::Left) {
    std::vector<PdfCell> row;
    for (const char* label : labels) {
        PdfCell c = cell(label, size, align);
        c.bold = true;
        c.fill = TABLE_HEADER_FILL;
        row.push_back(std::move(c));
    }
    return row;
}

// Body rows alternate between white and `stripe`.
void stripe_rows(PdfTable& table, PdfColour stripe) {
    // Counting starts at the first body row, so that row is white whatever the number of header
    // rows: with one header, row 1 gives 0 and is white, row 2 gives 1 and is striped. Every body
    // cell's fill is overwritten, so call this after the last row is added and set any special
    // fill afterwards.
    for (std::size_t r = table.header_rows; r < table.rows.size(); ++r) {
        const PdfColour fill = (r - table.header_rows) % 2 == 0 ? WHITE : stripe;
        for (PdfCell& c : table.rows[r]) c.fill = fill;
    }
}

std::string count_text(const Json& mapping, std::string_view key) {
    // A missing or null count prints as 0; a present value is printed as it stands, without a
    // check that it is a number.
    const Json* value = find_member(mapping, key);
    return value != nullptr ? csv_value_text(*value) : "0";
}

PdfTable summary_table(const Json& report) {
    PdfTable table;
    table.column_widths_mm = {38, 38, 38, 38};
    // One height per row, header then values, so this list has to keep step with the two rows
    // pushed below.
    table.row_heights_mm = {8, 11};
    table.header_rows = 1;
    table.grid_width_pt = 0.5;
    table.grid_colour = 0xb9c3cc;
    std::vector<PdfCell> header;
    for (const char* label : {"Total", "Passed", "Failed", "Errors"}) {
        PdfCell c = cell(label, 10.0, PdfAlign::Centre);
        c.bold = true;
        c.colour = WHITE;
        c.fill = NAVY;
        header.push_back(std::move(c));
    }
    table.rows.push_back(std::move(header));
    std::vector<PdfCell> values;
    for (const char* key : {"total_items", "passed_items", "failed_items", "error_items"}) {
        PdfCell c = cell(count_text(report, key), 15.0, PdfAlign::Centre);
        c.bold = true;
        values.push_back(std::move(c));
    }
    // The tints go by position and depend on the key order above: 1 is passed, 2 failed, 3 errors.
    // The total at 0 keeps no fill.
    values[1].fill = 0xdff2e4;
    values[2].fill = 0xfde4e1;
    values[3].fill = 0xfff0d4;
    table.rows.push_back(std::move(values));
    return table;
}

PdfTable item_table(const Json::array_t& items) {
    constexpr double SIZE = 7.5;
    PdfTable table;
    // The widths add up to 252 mm, within the 269 mm that the default page leaves between its
    // margins (297 - 14 - 14). There must be one width for each of the eight cells in a row.
    table.column_widths_mm = {9, 66, 18, 18, 18, 18, 16, 89};
    table.header_rows = 1;
    table.grid_width_pt = 0.35;
    table.grid_colour = 0xaeb9c3;
    table.cells_top_aligned = true;
    table.rows.reserve(items.size() + 1);
    table.rows.push_back(header_row({"#", "Image", "Result", "Passed", "Failed", "Missing",
                                     "Extra", "Error"}, SIZE));
    // Centres the "#" label over the centred row numbers; the other labels stay left-aligned.
    table.rows.front().front().align = PdfAlign::Centre;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        const Json* report = item_report(item);
        auto count = [&](const char* key) {
            // An item without a report gets blank counts instead of zeros, so an item that was
            // never measured does not look like one with nothing to count.
            return cell(report ? member_text(*report, key) : std::string(), SIZE, PdfAlign::Centre);
        };
        std::vector<PdfCell> row;
        row.reserve(8);
        row.push_back(cell(std::to_string(i + 1), SIZE, PdfAlign::Centre));
        row.push_back(small_cell(member_text(item, "image"), SIZE));
        row.push_back(cell(member_text_or(item, "status", "ERROR"), SIZE, PdfAlign::Centre));
        row.push_back(count("passed_measurements"));
        row.push_back(count("failed_measurements"));
        row.push_back(count("missing_features"));
        row.push_back(count("extra_features"));
        row.push_back(small_cell(member_text(item, "error"), SIZE));
        table.rows.push_back(std::move(row));
    }
    // Striping comes last because it walks the rows already in the table.
    stripe_rows(table, 0xf6f8fa);
    return table;
}

PdfTable details_table(const Json::array_t& rows) {
    constexpr double SIZE = 7.2;
    PdfTable table;
    // These add up to 266 mm of the 269 mm available, so widening one column means narrowing
    // another.
    table.column_widths_mm = {48, 70, 31, 31, 31, 31, 24};
    table.header_rows = 1;
    table.grid_width_pt = 0.3;
    table.grid_colour = 0xb7c1ca;
    table.cells_top_aligned = true;
    table.rows.reserve(rows.size() + 1);
    table.rows.push_back(header_row({"Shape", "Measurement", "Reference", "Actual", "Deviation",
                                     "Tolerance", "Result"}, SIZE));
    for (const Json& row : rows) {
        std::vector<PdfCell> cells;
        cells.reserve(7);
        cells.push_back(small_cell(member_text(row, "shape"), SIZE));
        cells.push_back(small_cell(member_text(row, "metric"), SIZE));
        for (const char* key : {"reference", "actual", "deviation", "tolerance"}) {
            // A missing value arrives as null and becomes a blank cell; a value such as 0.5 prints
            // without trailing zeros. Right alignment keeps the figures of a column together.
            cells.push_back(cell(batch_number_text(member_value(row, key)), SIZE, PdfAlign::Right));
        }
        cells.push_back(cell(upper(member_text(row, "status")), SIZE, PdfAlign::Right));
        table.rows.push_back(std::move(cells));
    }
    stripe_rows(table, 0xf7f9fb);
    return table;
}

}  // namespace

PdfLayout build_batch_pdf_layout(const Json& report, const std::function<void()>& checkpoint) {
    PdfLayout layout;
    const std::string workspace = member_text_or(report, "workspace_name", DEFAULT_BATCH_WORKSPACE_NAME);
    layout.title = "Inspection Report - " + workspace;
    layout.author = "Quorrin Studio";
    layout.footer.left_text = "Quorrin Studio - Inspection Twin";
    layout.footer.page_prefix = "Page ";

    // Appends to the layout directly, so the order of these calls and of the other block
    // insertions is the order on the page.
    auto paragraph = [&](PdfTextStyle style, std::string text) {
        layout.blocks.emplace_back(PdfParagraph{style, std::move(text)});
    };
    paragraph(PdfTextStyle::Title, "Inspection Twin - Workspace Batch Report");
    paragraph(PdfTextStyle::Body, "Workspace: " + member_text(report, "workspace_name"));
    paragraph(PdfTextStyle::Body, "Golden template: " + member_text(report, "template_name"));
    paragraph(PdfTextStyle::Body, "Generated: " + member_text(report, "generated_at"));
    layout.blocks.emplace_back(PdfSpacer{5.0});
    layout.blocks.emplace_back(summary_table(report));
    layout.blocks.emplace_back(PdfSpacer{6.0});
    paragraph(PdfTextStyle::Heading, "Item summary");
    // Refers to the list inside the report, without a copy. If the report has no item list this is
    // an empty one, and the item table then holds its header row alone.
    const Json::array_t& items = batch_items(report);
    layout.blocks.emplace_back(item_table(items));

    for (const Json& item : items) {
        const Json* inspection = item_report(item);
        const Json::array_t& rows = report_rows(inspection);
        // Items without rows appear only in the item table and get no page of their own. This test
        // also guards the dereferences of the inspection pointer below: a null report yields an
        // empty row list, so past this point the pointer is not null.
        if (rows.empty()) continue;
        // Runs before any block of this item is added. An exception from it leaves the function
        // and the partly built layout is discarded.
        if (checkpoint) checkpoint();
        // The break precedes each details section instead of following it, so the first one
        // separates it from the item table and no break trails the last one.
        layout.blocks.emplace_back(PdfPageBreak{});
        paragraph(PdfTextStyle::Heading, "Details - " + member_text(item, "image"));
        const Json* alignment = find_member(*inspection, "alignment");
        // An alignment that is present but is not a mapping also ends up as "unavailable", because
        // the member lookup finds nothing in it.
        const std::string mode =
            alignment != nullptr ? member_text_or(*alignment, "mode", "unavailable") : "unavailable";
        paragraph(PdfTextStyle::Body, "Result: " + member_text_or(item, "status", "ERROR") +
                                          " | Unit: " + member_text(*inspection, "unit") +
                                          " | Alignment: " + mode);
        layout.blocks.emplace_back(PdfSpacer{3.0});
        layout.blocks.emplace_back(details_table(rows));
    }
    return layout;
}

}  // namespace quorrin
