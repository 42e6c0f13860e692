#include "platform/batch_report_pdf.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>

#include <QBuffer>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/batch_pdf_layout.h"
#include "annotation_core/json/json_files.h"

namespace quorrin {

namespace fs = std::filesystem;

const std::vector<FontFilePair>& default_report_font_files() {
    static const std::vector<FontFilePair> files = {
        {"C:\\Windows\\Fonts\\arial.ttf", "C:\\Windows\\Fonts\\arialbd.ttf"},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}};
    return files;
}

QString report_font_family(const std::vector<FontFilePair>& candidates) {
    // Registering again would add the same faces once more on every report. Reports are also
    // written on the task workers.
    static std::mutex mutex;
    static std::map<FontFilePair, QString> registered;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const FontFilePair& pair : candidates) {
        if (const auto found = registered.find(pair); found != registered.end()) return found->second;
        std::error_code ec;
        if (!fs::is_regular_file(pair.first, ec) || !fs::is_regular_file(pair.second, ec)) continue;
        const int regular = QFontDatabase::addApplicationFont(QString::fromStdString(pair.first.string()));
        if (regular < 0) continue;
        const int bold = QFontDatabase::addApplicationFont(QString::fromStdString(pair.second.string()));
        const QStringList families = QFontDatabase::applicationFontFamilies(regular);
        if (bold < 0 || families.isEmpty()) {
            QFontDatabase::removeApplicationFont(regular);
            if (bold >= 0) QFontDatabase::removeApplicationFont(bold);
            continue;
        }
        registered.emplace(pair, families.front());
        return families.front();
    }
    return QStringLiteral("Helvetica");
}

namespace {

// Fine enough that glyph positions and 0.3 pt grid lines land where they are meant to.
constexpr int PDF_RESOLUTION_DPI = 1200;

QColor colour_of(PdfColour c) { return QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff); }

QString xml_escaped(const QString& text) { return text.toHtmlEscaped().replace('\'', "&apos;"); }

QByteArray xmp_packet(const QString& title, const QString& creator) {
    const QString xmp = QStringLiteral(
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
        "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
        "   <dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
        "   <xmp:CreatorTool>%2</xmp:CreatorTool>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>")
                            .arg(xml_escaped(title), xml_escaped(creator));
    return xmp.toUtf8();
}

// A PDF text string: UTF-16 big-endian with its byte-order mark, in hexadecimal.
QByteArray pdf_text(const QString& text) {
    QByteArray hex = "<FEFF";
    for (const QChar c : text) hex += QByteArray::number(c.unicode() + 0x10000, 16).mid(1).toUpper();
    return hex + ">";
}

// The number after the last `key` (a name like "/Size" or a keyword like "startxref") in
// `bytes` from `from` on, or -1.
long long number_after(const QByteArray& bytes, const QByteArray& key, qsizetype from = 0) {
    const qsizetype at = bytes.lastIndexOf(key);
    if (at < from) return -1;
    qsizetype i = at + key.size();
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    qsizetype end = i;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    bool ok = false;
    const long long value = bytes.mid(i, end - i).toLongLong(&ok);
    return ok ? value : -1;
}

// Qt's PDF writer has no author field. The document information is given again, with the
// author, in an update appended to the writer's file `pdf` as the PDF format provides for (a
// new information object, a cross-reference section for it and a trailer pointing back at the
// writer's), so the writer's bytes stay as they are. Returns the update alone, so the file of
// a large report is not copied to append it; empty for a file whose trailer is not of the
// expected form, which is left without the author.
QByteArray document_information_update(const QByteArray& pdf, const QString& title, const QString& author,
                                       const QString& creator) {
    const qsizetype trailer = pdf.lastIndexOf("trailer");
    const long long previous = number_after(pdf, "startxref", trailer);
    const long long size = number_after(pdf, "/Size", trailer);
    const qsizetype root_at = pdf.indexOf("/Root", trailer);
    if (trailer < 0 || previous < 0 || size <= 0 || root_at < 0) return {};
    const qsizetype root_end = pdf.indexOf('R', root_at + 5);  // past the name's own R
    if (root_end < 0) return {};
    const QByteArray root = pdf.mid(root_at, root_end + 1 - root_at).simplified();

    QByteArray update;
    if (!pdf.endsWith('\n')) update += '\n';
    const qsizetype object_offset = pdf.size() + update.size();
    const QByteArray date =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    update += QByteArray::number(size) + " 0 obj\n<<\n/Title " + pdf_text(title) + "\n/Author " +
              pdf_text(author) + "\n/Creator " + pdf_text(creator) + "\n/Producer " +
              pdf_text(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())) + "\n/CreationDate (D:" + date +
              "Z)\n>>\nendobj\n";
    const qsizetype xref_offset = pdf.size() + update.size();
    update += "xref\n" + QByteArray::number(size) + " 1\n" +
              QByteArray::number(object_offset).rightJustified(10, '0') + " 00000 n \n";
    update += "trailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Info " + QByteArray::number(size) +
              " 0 R\n" + root + "\n/Prev " + QByteArray::number(previous) + "\n>>\nstartxref\n" +
              QByteArray::number(xref_offset) + "\n%%EOF\n";
    return update;
}

// Draws the layout straight onto the writer's pages in two passes: the first breaks texts into
// lines, measures rows and deals blocks and table rows out to pages (a row that does not fit
// starts the next page, under the table's header rows again); the second paints page after
// page. Lengths are device units at the writer's resolution, the origin the top-left corner
// inside the margins.
class Renderer {
public:
    Renderer(QPdfWriter& writer, const PdfLayout& layout, QString family, const PdfCheckpoint& checkpoint)
        : writer_(writer), layout_(layout), family_(std::move(family)), dpi_(writer.resolution()),
          checkpoint_(checkpoint) {
        const PdfPageGeometry& g = layout_.page;
        body_width_ = mm(g.width_mm - g.margin_left_mm - g.margin_right_mm);
        body_height_ = mm(g.height_mm - g.margin_top_mm - g.margin_bottom_mm);
    }

    void lay_out(const std::vector<PdfBlock>& blocks) {
        progress_.to_lay_out = static_cast<long long>(blocks.size());
        for (const PdfBlock& block : blocks) {
            if (const auto* table = std::get_if<PdfTable>(&block)) progress_.to_lay_out += static_cast<long long>(table->rows.size());
        }
        auto begin = blocks.begin();
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (std::holds_alternative<PdfPageBreak>(*it)) {
                lay_out_section(begin, it);
                begin = it + 1;
            }
        }
        lay_out_section(begin, blocks.end());
    }

    void paint(QPainter& painter) {
        const int count = static_cast<int>(pages_.size());
        for (int p = 0; p < count; ++p) {
            report_pages(p, count);
            if (p > 0 && !writer_.newPage()) throw OsError("PDF", "The PDF writer could not add a page.");
            for (const Placed& placed : pages_[static_cast<std::size_t>(p)]) {
                if (const auto* text = std::get_if<PlacedParagraph>(&placed)) paint_paragraph(painter, *text);
                else paint_rows(painter, std::get<PlacedRows>(placed));
            }
            paint_footer(painter, p + 1);
        }
        report_pages(count, count);
    }

    const PdfProgress& progress() const { return progress_; }

private:
    using Iterator = std::vector<PdfBlock>::const_iterator;

    // One font at one size with its metrics; advances of short texts, which repeat down a
    // table's columns, are kept.
    struct FontFace {
        QFont font;
        QFontMetricsF metrics;
        QHash<QString, double> advances;

        double advance(const QString& text) {
            if (text.size() > 24) return metrics.horizontalAdvance(text);
            const auto found = advances.constFind(text);
            if (found != advances.constEnd()) return *found;
            const double width = metrics.horizontalAdvance(text);
            if (advances.size() < 4096) advances.insert(text, width);
            return width;
        }
    };

    // A text broken into lines, each with its advance, drawn `line_height` apart with the
    // first baseline `baseline` below the top.
    struct TextLines {
        FontFace* face = nullptr;
        QStringList lines;
        std::vector<double> advances;
        double line_height = 0;
        double baseline = 0;
        double height() const { return line_height * static_cast<double>(lines.size()); }
    };

    struct PlacedParagraph {
        const PdfParagraph* paragraph;
        TextLines text;
        double top;
    };

    struct MeasuredTable {
        const PdfTable* table;
        std::vector<double> column_left;  // and the right edge last
        std::vector<double> row_height;
    };

    // Consecutive rows of one table on one page: its header rows, then body rows [first, end).
    struct PlacedRows {
        const MeasuredTable* table;
        std::size_t first;
        std::size_t end;
        double top;
    };

    using Placed = std::variant<PlacedParagraph, PlacedRows>;

    double mm(double value) const { return value * dpi_ / 25.4; }
    double pt(double value) const { return value * dpi_ / 72.0; }

    FontFace& face(double size_pt, bool bold) {
        const auto key = std::make_pair(size_pt, bold);
        auto found = faces_.find(key);
        if (found == faces_.end()) {
            QFont f(family_);
            f.setPointSizeF(size_pt);
            f.setBold(bold);
            found = faces_.emplace(key, std::make_unique<FontFace>(FontFace{f, QFontMetricsF(f, &writer_), {}})).first;
        }
        return *found->second;
    }

    // `text` in `face` broken at word boundaries (or anywhere within a word too long for a
    // line) into lines of at most `width`, as a text document breaks them.
    TextLines break_lines(FontFace& f, const QString& text, double width) {
        TextLines result;
        result.face = &f;
        if (!text.contains(QChar('\n'))) {
            const double advance = f.advance(text);
            if (advance <= width) {
                result.lines.append(text);
                result.advances.push_back(advance);
                return result;
            }
        }
        QString flowing = text;
        flowing.replace(QChar('\n'), QChar::LineSeparator);
        QTextLayout layout(flowing, f.font, &writer_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            QString part = flowing.mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
            result.advances.push_back(f.advance(part));
            result.lines.append(std::move(part));
        }
        layout.endLayout();
        return result;
    }

    // Lines of a styled paragraph stand `leading` apart, each baseline four fifths down its line.
    TextLines paragraph_lines(const PdfParagraphStyle& style, const QString& text, double width) {
        TextLines lines = break_lines(face(style.font_size_pt, style.bold), text, width);
        lines.line_height = pt(style.leading_pt);
        lines.baseline = lines.line_height * 0.8;
        return lines;
    }

    TextLines cell_lines(const PdfCell& cell, double width) {
        if (cell.paragraph) {
            PdfParagraphStyle style = pdf_paragraph_style(*cell.paragraph);
            style.bold = cell.bold;
            return paragraph_lines(style, QString::fromStdString(cell.text), width);
        }
        TextLines lines = break_lines(face(cell.font_size_pt, cell.bold), QString::fromStdString(cell.text), width);
        lines.line_height = lines.face->metrics.ascent() + lines.face->metrics.descent();
        lines.baseline = lines.face->metrics.ascent();
        return lines;
    }

    void new_page() {
        pages_.emplace_back();
        y_ = 0;
    }

    bool page_is_empty() const { return pages_.back().empty(); }

    void lay_out_section(Iterator begin, Iterator end) {
        new_page();
        pending_space_ = 0;
        previous_space_after_ = -1;  // nothing before the section's first block
        for (auto it = begin; it != end; ++it) {
            report_laid_out(1);
            if (const auto* paragraph = std::get_if<PdfParagraph>(&*it)) lay_out_paragraph(*paragraph);
            else if (const auto* spacer = std::get_if<PdfSpacer>(&*it)) pending_space_ += mm(spacer->height_mm);
            else if (const auto* table = std::get_if<PdfTable>(&*it)) lay_out_table(*table);
        }
    }

    // Space between blocks: the larger of the one's space after and the next's space before,
    // plus any spacer between them; none above a section's first block.
    double space_above(double space_before) {
        const double space = previous_space_after_ < 0 ? pending_space_
                                                       : std::max(previous_space_after_, space_before) + pending_space_;
        pending_space_ = 0;
        return space;
    }

    void lay_out_paragraph(const PdfParagraph& paragraph) {
        const PdfParagraphStyle style = pdf_paragraph_style(paragraph.style);
        double top = y_ + space_above(pt(style.space_before_pt));
        TextLines lines = paragraph_lines(style, QString::fromStdString(paragraph.text), body_width_);
        if (top + lines.height() > body_height_ && !page_is_empty()) {
            new_page();
            top = 0;
        }
        y_ = top + lines.height();
        previous_space_after_ = pt(style.space_after_pt);
        pages_.back().emplace_back(PlacedParagraph{&paragraph, std::move(lines), top});
    }

    void lay_out_table(const PdfTable& table) {
        if (table.rows.empty() || table.column_widths_mm.empty()) return;
        auto& measured = *tables_.emplace_back(std::make_unique<MeasuredTable>());
        measured.table = &table;
        double width = 0;
        for (const double column : table.column_widths_mm) width += mm(column);
        double left = table.align == PdfAlign::Centre ? (body_width_ - width) / 2
                      : table.align == PdfAlign::Right ? body_width_ - width
                                                       : 0.0;
        for (const double column : table.column_widths_mm) {
            measured.column_left.push_back(left);
            left += mm(column);
        }
        measured.column_left.push_back(left);
        const double padding = pt(CELL_PADDING_PT);
        const double side = pt(CELL_SIDE_PADDING_PT);
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            if (r % 64 == 63) report_laid_out(64);
            if (r < table.row_heights_mm.size()) {
                measured.row_height.push_back(mm(table.row_heights_mm[r]));
                continue;
            }
            double content = 0;
            const auto& row = table.rows[r];
            for (std::size_t c = 0; c < row.size() && c + 1 < measured.column_left.size(); ++c) {
                const double cell_width = measured.column_left[c + 1] - measured.column_left[c] - 2 * side;
                content = std::max(content, cell_lines(row[c], cell_width).height());
            }
            // The grid lines lie on the row edges, within the padding.
            measured.row_height.push_back(content + 2 * padding);
        }

        const auto header_rows = std::min<std::size_t>(static_cast<std::size_t>(std::max(table.header_rows, 0)),
                                                       table.rows.size());
        double header_height = 0;
        for (std::size_t r = 0; r < header_rows; ++r) header_height += measured.row_height[r];
        double top = y_ + space_above(0);
        // A page of its own for the table when not even its header and first row fit here.
        const double first_height = header_height + (header_rows < table.rows.size() ? measured.row_height[header_rows] : 0);
        if (top + first_height > body_height_ && !page_is_empty()) {
            new_page();
            top = 0;
        }
        PlacedRows chunk{&measured, header_rows, header_rows, top};
        double bottom = top + header_height;
        for (std::size_t r = header_rows; r < table.rows.size(); ++r) {
            if (bottom + measured.row_height[r] > body_height_ && chunk.end > chunk.first) {
                pages_.back().emplace_back(chunk);
                new_page();
                chunk = PlacedRows{&measured, r, r, 0};
                bottom = header_height;
            }
            bottom += measured.row_height[r];
            chunk.end = r + 1;
        }
        pages_.back().emplace_back(chunk);
        y_ = bottom;
        previous_space_after_ = 0;
    }

    void paint_lines(QPainter& painter, const TextLines& text, PdfAlign align, double left, double right,
                     double top) {
        painter.setFont(text.face->font);
        for (qsizetype i = 0; i < text.lines.size(); ++i) {
            const double advance = text.advances[static_cast<std::size_t>(i)];
            const double x = align == PdfAlign::Centre ? left + (right - left - advance) / 2
                             : align == PdfAlign::Right ? right - advance
                                                        : left;
            painter.drawText(QPointF(x, top + text.baseline + static_cast<double>(i) * text.line_height),
                             text.lines[i]);
        }
    }

    void paint_paragraph(QPainter& painter, const PlacedParagraph& placed) {
        const PdfParagraphStyle style = pdf_paragraph_style(placed.paragraph->style);
        painter.setPen(colour_of(style.colour));
        paint_lines(painter, placed.text, style.align, 0, body_width_, placed.top);
    }

    void paint_row(QPainter& painter, const MeasuredTable& measured, std::size_t r, double top) {
        const PdfTable& table = *measured.table;
        const auto& row = table.rows[r];
        const double height = measured.row_height[r];
        const double padding = pt(CELL_PADDING_PT);
        const double side = pt(CELL_SIDE_PADDING_PT);
        for (std::size_t c = 0; c < row.size() && c + 1 < measured.column_left.size(); ++c) {
            const PdfCell& cell = row[c];
            const double left = measured.column_left[c], right = measured.column_left[c + 1];
            if (cell.fill) painter.fillRect(QRectF(left, top, right - left, height), colour_of(*cell.fill));
            if (cell.text.empty()) continue;
            const TextLines lines = cell_lines(cell, right - left - 2 * side);
            const double text_top = table.cells_top_aligned ? top + padding : top + (height - lines.height()) / 2;
            painter.setPen(colour_of(cell.colour));
            paint_lines(painter, lines, cell.align, left + side, right - side, text_top);
        }
    }

    void paint_rows(QPainter& painter, const PlacedRows& placed) {
        const MeasuredTable& measured = *placed.table;
        const PdfTable& table = *measured.table;
        std::vector<double> boundaries{placed.top};
        const auto header_rows = static_cast<std::size_t>(std::max(table.header_rows, 0));
        const auto paint_one = [&](std::size_t r) {
            paint_row(painter, measured, r, boundaries.back());
            boundaries.push_back(boundaries.back() + measured.row_height[r]);
        };
        for (std::size_t r = 0; r < header_rows && r < table.rows.size(); ++r) paint_one(r);
        for (std::size_t r = placed.first; r < placed.end; ++r) paint_one(r);
        // The grid over the fills: a line of the grid's width centred on every row and column edge.
        const double grid = pt(table.grid_width_pt);
        const QColor colour = colour_of(table.grid_colour);
        const double left = measured.column_left.front(), right = measured.column_left.back();
        for (const double y : boundaries) {
            painter.fillRect(QRectF(left - grid / 2, y - grid / 2, right - left + grid, grid), colour);
        }
        for (const double x : measured.column_left) {
            painter.fillRect(QRectF(x - grid / 2, boundaries.front(), grid, boundaries.back() - boundaries.front()),
                             colour);
        }
    }

    void paint_footer(QPainter& painter, int page_number) {
        const PdfFooter& footer = layout_.footer;
        const PdfPageGeometry& g = layout_.page;
        FontFace& f = face(footer.font_size_pt, false);
        painter.setFont(f.font);
        painter.setPen(colour_of(footer.colour));
        const double baseline = mm(g.height_mm - g.margin_top_mm - footer.baseline_mm);
        painter.drawText(QPointF(mm(footer.left_x_mm - g.margin_left_mm), baseline),
                         QString::fromStdString(footer.left_text));
        const QString number = QString::fromStdString(footer.page_prefix) + QString::number(page_number);
        painter.drawText(QPointF(mm(footer.right_x_mm - g.margin_left_mm) - f.advance(number), baseline), number);
    }

    // Inside every cell: 3 pt above and below the text, 6 pt beside it.
    static constexpr double CELL_PADDING_PT = 3.0;
    static constexpr double CELL_SIDE_PADDING_PT = 6.0;

    QPdfWriter& writer_;
    const PdfLayout& layout_;
    QString family_;
    double dpi_;
    const PdfCheckpoint& checkpoint_;
    PdfProgress progress_;

    // `measured` more blocks or rows laid out; the rows of a table's last run count once the
    // table is done.
    void report_laid_out(long long measured) {
        progress_.laid_out = std::min(progress_.laid_out + measured, progress_.to_lay_out);
        if (checkpoint_) checkpoint_(progress_);
    }
    void report_pages(int drawn, int count) {
        progress_.laid_out = progress_.to_lay_out;
        progress_.pages_drawn = drawn;
        progress_.page_count = count;
        if (checkpoint_) checkpoint_(progress_);
    }
    double body_width_ = 0;
    double body_height_ = 0;
    std::map<std::pair<double, bool>, std::unique_ptr<FontFace>> faces_;
    std::vector<std::unique_ptr<MeasuredTable>> tables_;
    std::vector<std::vector<Placed>> pages_;
    double y_ = 0;
    double pending_space_ = 0;
    double previous_space_after_ = -1;
};

}  // namespace

double pdf_work_done(const PdfProgress& progress) {
    // Measured on a 300-item batch: the layout takes about a tenth of the time.
    constexpr double LAYOUT_SHARE = 0.1;
    if (progress.page_count > 0) {
        return LAYOUT_SHARE + (1 - LAYOUT_SHARE) * progress.pages_drawn / progress.page_count;
    }
    if (progress.to_lay_out <= 0) return 0;
    return LAYOUT_SHARE * static_cast<double>(progress.laid_out) / static_cast<double>(progress.to_lay_out);
}

fs::path write_batch_pdf(const fs::path& path, const Json& report, const PdfCheckpoint& checkpoint) {
    // Nothing is laid out while the pages' content is built.
    const PdfLayout layout = build_batch_pdf_layout(report, [&checkpoint] {
        if (checkpoint) checkpoint(PdfProgress{});
    });
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PdfProgress finished;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(PDF_RESOLUTION_DPI);
        const PdfPageGeometry& g = layout.page;
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                         QMarginsF(g.margin_left_mm, g.margin_top_mm,
                                                   g.margin_right_mm, g.margin_bottom_mm),
                                         QPageLayout::Millimeter));
        const QString title = QString::fromStdString(layout.title);
        const QString author = QString::fromStdString(layout.author);
        writer.setTitle(title);
        // The author goes into the document information afterwards; the metadata's dc:creator
        // carries it too.
        writer.setCreator(author);
        writer.setDocumentXmpMetadata(xmp_packet(title, author));
        // Every page is laid out before the first is painted, so a stop request during the
        // layout leaves the writer without a page.
        Renderer renderer(writer, layout, report_font_family(), checkpoint);
        renderer.lay_out(layout.blocks);
        QPainter painter;
        if (!painter.begin(&writer)) throw OsError(path.string(), "The PDF writer could not start.");
        renderer.paint(painter);
        if (!painter.end()) throw OsError(path.string(), "The PDF writer could not finish the file.");
        finished = renderer.progress();
    }
    const QByteArray& pdf = buffer.data();
    const QByteArray update = document_information_update(pdf, QString::fromStdString(layout.title),
                                                          QString::fromStdString(layout.author),
                                                          QString::fromStdString(layout.author));
    // A stop requested while the writer finished the file still comes before the file is touched.
    if (checkpoint) checkpoint(finished);
    atomic_write_stream(path, [&](const ByteSink& sink) {
        for (const QByteArray* part : {&pdf, &update}) {
            sink(std::string_view(part->constData(), static_cast<std::size_t>(part->size())));
        }
    });
    return path;
}

}  // namespace quorrin
