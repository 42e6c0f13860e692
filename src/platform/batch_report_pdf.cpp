#include "platform/batch_report_pdf.h"

#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/batch_pdf_layout.h"
#include "annotation_core/json/json_files.h"

// The resolution text documents lay their format lengths out in; exported by Qt Gui.
Q_GUI_EXPORT int qt_defaultDpiY();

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

QColor colour_of(PdfColour c) { return QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff); }

Qt::Alignment alignment_of(PdfAlign align) {
    switch (align) {
        case PdfAlign::Centre: return Qt::AlignHCenter;
        case PdfAlign::Right: return Qt::AlignRight;
        case PdfAlign::Left: break;
    }
    return Qt::AlignLeft;
}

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
// author, in an update appended to the file as the PDF format provides for (a new information
// object, a cross-reference section for it and a trailer pointing back at the writer's), so
// the writer's bytes stay as they are. A file whose trailer is not of the expected form is
// left without the author.
QByteArray with_document_information(QByteArray pdf, const QString& title, const QString& author,
                                     const QString& creator) {
    const qsizetype trailer = pdf.lastIndexOf("trailer");
    const long long previous = number_after(pdf, "startxref", trailer);
    const long long size = number_after(pdf, "/Size", trailer);
    const qsizetype root_at = pdf.indexOf("/Root", trailer);
    if (trailer < 0 || previous < 0 || size <= 0 || root_at < 0) return pdf;
    const qsizetype root_end = pdf.indexOf('R', root_at + 5);  // past the name's own R
    if (root_end < 0) return pdf;
    const QByteArray root = pdf.mid(root_at, root_end + 1 - root_at).simplified();

    if (!pdf.endsWith('\n')) pdf += '\n';
    const qsizetype object_offset = pdf.size();
    const QByteArray date =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    pdf += QByteArray::number(size) + " 0 obj\n<<\n/Title " + pdf_text(title) + "\n/Author " +
           pdf_text(author) + "\n/Creator " + pdf_text(creator) + "\n/Producer " +
           pdf_text(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())) + "\n/CreationDate (D:" + date +
           "Z)\n>>\nendobj\n";
    const qsizetype xref_offset = pdf.size();
    pdf += "xref\n" + QByteArray::number(size) + " 1\n" +
           QByteArray::number(object_offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Info " + QByteArray::number(size) +
           " 0 R\n" + root + "\n/Prev " + QByteArray::number(previous) + "\n>>\nstartxref\n" +
           QByteArray::number(xref_offset) + "\n%%EOF\n";
    return pdf;
}

// Lays one section out in its own text document and paints its pages. The writer's resolution
// is the one text documents measure their format lengths in, so lengths, fonts and the page
// agree without scaling.
class Renderer {
public:
    Renderer(QPdfWriter& writer, QPainter& painter, const PdfLayout& layout, QString family,
             const std::function<void()>& checkpoint)
        : writer_(writer), painter_(painter), layout_(layout), family_(std::move(family)),
          dpi_(writer.resolution()), checkpoint_(checkpoint) {}

    void render(const std::vector<PdfBlock>& blocks) {
        auto begin = blocks.begin();
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (std::holds_alternative<PdfPageBreak>(*it)) {
                render_section(begin, it);
                begin = it + 1;
            }
        }
        render_section(begin, blocks.end());
    }

private:
    using Iterator = std::vector<PdfBlock>::const_iterator;

    double mm(double value) const { return value * dpi_ / 25.4; }
    double pt(double value) const { return value * dpi_ / 72.0; }

    QFont font(double size_pt, bool bold) const {
        QFont f(family_);
        f.setPointSizeF(size_pt);
        f.setBold(bold);
        return f;
    }

    QSizeF body_size() const {
        const PdfPageGeometry& g = layout_.page;
        return {mm(g.width_mm - g.margin_left_mm - g.margin_right_mm),
                mm(g.height_mm - g.margin_top_mm - g.margin_bottom_mm)};
    }

    void render_section(Iterator begin, Iterator end) {
        QTextDocument document;
        document.setUseDesignMetrics(true);
        document.documentLayout()->setPaintDevice(&writer_);
        document.setDocumentMargin(0);
        document.setDefaultFont(font(8.5, false));
        const QSizeF page = body_size();
        document.setPageSize(page);
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        first_ = true;
        pending_space_ = 0.0;
        for (auto it = begin; it != end; ++it) {
            if (checkpoint_) checkpoint_();
            if (const auto* paragraph = std::get_if<PdfParagraph>(&*it)) add_paragraph(cursor, *paragraph);
            else if (const auto* spacer = std::get_if<PdfSpacer>(&*it)) pending_space_ += mm(spacer->height_mm);
            else if (const auto* table = std::get_if<PdfTable>(&*it)) add_table(cursor, *table);
        }
        cursor.endEditBlock();

        const int pages = document.pageCount();
        for (int p = 0; p < pages; ++p) {
            if (checkpoint_) checkpoint_();
            if (page_number_ > 0 && !writer_.newPage()) throw OsError("PDF", "The PDF writer could not add a page.");
            ++page_number_;
            painter_.save();
            painter_.translate(0, -p * page.height());
            document.drawContents(&painter_, QRectF(0, p * page.height(), page.width(), page.height()));
            painter_.restore();
            draw_footer();
        }
    }

    void add_paragraph(QTextCursor& cursor, const PdfParagraph& paragraph) {
        const PdfParagraphStyle style = pdf_paragraph_style(paragraph.style);
        QTextBlockFormat block;
        block.setAlignment(alignment_of(style.align));
        block.setTopMargin((first_ ? 0.0 : pt(style.space_before_pt)) + pending_space_);
        block.setBottomMargin(pt(style.space_after_pt));
        block.setLineHeight(pt(style.leading_pt), QTextBlockFormat::FixedHeight);
        if (first_) cursor.setBlockFormat(block);
        else cursor.insertBlock(block);
        QTextCharFormat text;
        text.setFont(font(style.font_size_pt, style.bold));
        text.setForeground(colour_of(style.colour));
        cursor.setCharFormat(text);
        cursor.insertText(QString::fromStdString(paragraph.text), text);
        first_ = false;
        pending_space_ = 0.0;
    }

    void add_table(QTextCursor& cursor, const PdfTable& table) {
        if (table.rows.empty() || table.column_widths_mm.empty()) return;
        const int columns = static_cast<int>(table.column_widths_mm.size());
        QTextTableFormat format;
        QList<QTextLength> widths;
        for (const double width : table.column_widths_mm) widths.append(QTextLength(QTextLength::FixedLength, mm(width)));
        format.setColumnWidthConstraints(widths);
        format.setHeaderRowCount(table.header_rows);
        format.setBorder(pt(table.grid_width_pt));
        format.setBorderBrush(colour_of(table.grid_colour));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(0);
        format.setMargin(0);
        format.setTopMargin(pending_space_);
        format.setAlignment(alignment_of(table.align));
        pending_space_ = 0.0;
        first_ = false;

        QTextTable* text_table = cursor.insertTable(static_cast<int>(table.rows.size()), columns, format);
        for (int r = 0; r < static_cast<int>(table.rows.size()); ++r) {
            const auto& row = table.rows[static_cast<std::size_t>(r)];
            const double height = static_cast<std::size_t>(r) < table.row_heights_mm.size()
                                      ? mm(table.row_heights_mm[static_cast<std::size_t>(r)])
                                      : 0.0;
            for (int c = 0; c < columns && c < static_cast<int>(row.size()); ++c) {
                fill_cell(text_table->cellAt(r, c), row[static_cast<std::size_t>(c)], height, table);
            }
        }
        cursor.movePosition(QTextCursor::End);
    }

    void fill_cell(QTextTableCell cell, const PdfCell& content, double row_height, const PdfTable& table) {
        const double size = content.paragraph ? pdf_paragraph_style(*content.paragraph).font_size_pt
                                              : content.font_size_pt;
        const QFont text_font = font(size, content.bold);
        QTextTableCellFormat format;
        if (content.fill) format.setBackground(colour_of(*content.fill));
        // With collapsed borders the layout draws only the cells' own borders, not the table's.
        format.setBorder(pt(table.grid_width_pt));
        format.setBorderBrush(colour_of(table.grid_colour));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setVerticalAlignment(table.cells_top_aligned ? QTextCharFormat::AlignTop
                                                            : QTextCharFormat::AlignMiddle);
        double vertical = pt(3);
        if (row_height > 0) {
            const double line = QFontMetricsF(text_font, &writer_).lineSpacing();
            vertical = std::max(vertical, (row_height - line) / 2);
        }
        format.setTopPadding(vertical);
        format.setBottomPadding(vertical);
        format.setLeftPadding(pt(6));
        format.setRightPadding(pt(6));
        cell.setFormat(format);

        QTextCursor cursor = cell.firstCursorPosition();
        QTextBlockFormat block;
        block.setAlignment(alignment_of(content.align));
        if (content.paragraph) {
            block.setLineHeight(pt(pdf_paragraph_style(*content.paragraph).leading_pt),
                                QTextBlockFormat::FixedHeight);
        }
        cursor.setBlockFormat(block);
        QTextCharFormat text;
        text.setFont(text_font);
        text.setForeground(colour_of(content.colour));
        cursor.insertText(QString::fromStdString(content.text), text);
    }

    void draw_footer() {
        const PdfFooter& footer = layout_.footer;
        const PdfPageGeometry& g = layout_.page;
        const QFont footer_font = font(footer.font_size_pt, false);
        painter_.save();
        painter_.setFont(footer_font);
        painter_.setPen(colour_of(footer.colour));
        // The painter's origin is the top-left corner inside the margins.
        const double baseline = mm(g.height_mm - g.margin_top_mm - footer.baseline_mm);
        painter_.drawText(QPointF(mm(footer.left_x_mm - g.margin_left_mm), baseline),
                          QString::fromStdString(footer.left_text));
        const QString number = QString::fromStdString(footer.page_prefix) + QString::number(page_number_);
        const double advance = QFontMetricsF(footer_font, &writer_).horizontalAdvance(number);
        painter_.drawText(QPointF(mm(footer.right_x_mm - g.margin_left_mm) - advance, baseline), number);
        painter_.restore();
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    const PdfLayout& layout_;
    QString family_;
    double dpi_;
    const std::function<void()>& checkpoint_;
    int page_number_ = 0;
    bool first_ = true;
    double pending_space_ = 0.0;
};

}  // namespace

fs::path write_batch_pdf(const fs::path& path, const Json& report,
                         const std::function<void()>& checkpoint) {
    const PdfLayout layout = build_batch_pdf_layout(report);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(qt_defaultDpiY());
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
        QPainter painter;
        if (!painter.begin(&writer)) throw OsError(path.string(), "The PDF writer could not start.");
        Renderer(writer, painter, layout, report_font_family(), checkpoint).render(layout.blocks);
        if (!painter.end()) throw OsError(path.string(), "The PDF writer could not finish the file.");
    }
    const QByteArray bytes = with_document_information(buffer.data(), QString::fromStdString(layout.title),
                                                       QString::fromStdString(layout.author),
                                                       QString::fromStdString(layout.author));
    atomic_write_bytes(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return path;
}

}  // namespace quorrin
