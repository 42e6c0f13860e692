/*
 * Shows the help window: a searchable list of lessons beside a page of formatted text and
 * screenshots, plus a separate window for one enlarged picture. Selecting, searching or stepping
 * leads to show_lesson, which turns a topic into tagged runs and has write_runs rebuild the
 * document. Writing a page records its text spans and pictures; highlighting, clicks and refitting
 * rely on those records matching the document now in the pane. Pictures are scaled to the pane and
 * scaled again from their kept source, at idle time, when the pane's size changes. The palette and
 * the tags must exist before the first lesson is written.
 */
#include "views/help_center.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

#include "app/ostreal_app.h"
#include "runtime/exception_hooks.h"
#include "runtime/resource_folder.h"
#include "platform/window_placement.h"
#include "platform/qt_text.h"
#include "views/feature_window.h"

namespace quorrin {
namespace {

constexpr char HELP_TITLE[] = "Quorrin Studio Help";
// Serves both as the prefix of the picture resources and as the scheme of the links around them,
// which the click handler compares. QUrl lower-cases schemes, so a value with capitals here would
// never match a clicked link.
constexpr char SCREENSHOT_SCHEME[] = "help-screenshot";

// The families the window was designed with, then the ones a Debian desktop has.
QFont font_of(const QString& family, int points, QFont::Weight weight = QFont::Normal,
              bool italic = false) {
    // Families starting with "Cascadia" get a fixed-pitch fallback, the others a proportional one;
    // a fixed-pitch family with another name would fall back to proportional text.
    const bool mono = family.startsWith("Cascadia");
    QFont font;
    font.setFamilies({family, mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans")});
    font.setPointSize(points);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}


// The outcome of reading one picture file: either pixels it owns, or an empty matrix with the
// reader's message.
struct Decoded {
    cv::Mat rgb;
    QString error;  // empty when decoded
};

// Reads a file into a tightly owned 8-bit RGB matrix, whatever pixel format the file has. The
// channel order stays RGB, not OpenCV's usual BGR, so qimage_of can hand the pixels back to Qt
// unchanged.
Decoded decode_rgb(const QString& path) {
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) return {{}, reader.errorString()};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The row stride has to be passed on because Qt pads rows to four bytes: a picture 5 pixels
    // wide has 15 bytes of colour in a row of 16. Without it the rows would slide sideways. The
    // const_cast just satisfies the constructor; the pixels are read, not written.
    const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                       static_cast<std::size_t>(rgb.bytesPerLine()));
    // The view borrows the memory of the local image, which is freed on return, so the pixels are
    // cloned.
    return {view.clone(), {}};
}

// Expects three 8-bit channels in RGB order. QImage built on foreign memory doesn't own it, so the
// copy lets the result outlive the matrix.
QImage qimage_of(const cv::Mat& rgb) {
    return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                  QImage::Format_RGB888)
        .copy();
}

// The reading pane, with its inner space around the text.
class HelpPane final : public QTextBrowser {
public:
    explicit HelpPane(QWidget* parent) : QTextBrowser(parent) { setViewportMargins(10, 4, 10, 4); }
};

// Rows as tall as their wrapped titles at the list's width: the list view measures a row on
// one line unless told the width.
class WrappedRows final : public QStyledItemDelegate {
public:
    explicit WrappedRows(QListWidget* list) : QStyledItemDelegate(list), list_(list) {}

    // Wraps the title at the viewport's width less the item's margins, and adds the vertical
    // padding of a one-line row to the height of the wrapped text. If a row measures 216 x 24 on
    // one line with 200 of text and a font height of 16, the margins are 16; at a viewport 180
    // wide the text wraps at 164 onto two lines of 32, giving a row of 180 x 40.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize one_line = QStyledItemDelegate::sizeHint(option, index);
        const int width = list_->viewport()->width();
        // Before the list has a width there is nothing to wrap to, so the plain one-line size
        // stands in.
        if (width <= 0) return one_line;
        // The item's own margins, as measured on one line.
        const int margins = one_line.width() - option.fontMetrics.horizontalAdvance(index.data().toString());
        // The height of 100000 is just room enough for the wrapped text; the rectangle that comes
        // back is as tall as the lines need. The lower bound of 1 keeps the wrapping width
        // positive when the margins exceed the viewport.
        const QRect text = option.fontMetrics.boundingRect(QRect(0, 0, std::max(1, width - margins), 100000),
                                                           Qt::TextWordWrap, index.data().toString());
        return {width, std::max(one_line.height(), text.height() + (one_line.height() - option.fontMetrics.height()))};
    }

private:
    QListWidget* list_;
};

// The full-size view of one screenshot; a new one per click.
class ScreenshotWindow final : public QWidget {
public:
    ScreenshotWindow(QWidget* parent, const QString& path, const QString& caption)
        : QWidget(parent, transient_window_flags()) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(caption);
        size_by_layout(this, {1100, 760}, {700, 480});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(0);
        auto* heading = new QLabel(caption, this);
        heading->setFont(font_of("Segoe UI Variable Text Semibold", 11, QFont::DemiBold));
        layout->addWidget(heading);
        layout->addSpacing(8);
        auto* scene = new QGraphicsScene(this);
        auto* canvas = new QGraphicsView(scene, this);
        canvas->setObjectName("screenshot_canvas");
        canvas->setBackgroundBrush(QColor("#20242a"));
        canvas->setFocusPolicy(Qt::NoFocus);
        canvas->setFrameShape(QFrame::NoFrame);
        // A picture smaller than the view would otherwise sit in its centre; this pins it to the
        // top left corner.
        canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        layout->addWidget(canvas, 1);
        const Decoded decoded = decode_rgb(path);
        // A file that can't be read still gives a window: the caption, an empty canvas and the
        // reader's message below it. The constructor ends here, so the picture and the button row
        // are not built.
        if (!decoded.error.isEmpty()) {
            scene->setSceneRect(0, 0, 0, 0);
            auto* message =
                new QLabel(QStringLiteral("Screenshot could not be opened: ") + decoded.error, this);
            message->setObjectName("screenshot_error");
            layout->addWidget(message);
            return;
        }
        scene->addPixmap(QPixmap::fromImage(qimage_of(decoded.rgb)))->setPos(0, 0);
        // Sets the scrollable area to exactly the picture, one scene unit per pixel.
        scene->setSceneRect(0, 0, decoded.rgb.cols, decoded.rgb.rows);
        layout->addSpacing(8);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* close = new QPushButton(QStringLiteral("Close"), this);
        close->setObjectName("screenshot_close");
        close->setAutoDefault(false);
        // The call is qualified because the local variable `close` hides the member function of
        // that name here.
        connect(close, &QPushButton::clicked, this, guarded([this] { QWidget::close(); }));
        row->addWidget(close);
        layout->addLayout(row);
    }
};

}  // namespace

std::filesystem::path help_assets_folder() { return resource_folder() / "help_assets"; }

// The order matters: the palette is used by both build and build_tags, the tags by the first page,
// and the list of matches by fill_list and show_lesson. The first lesson is written while the pane
// is still hidden, so its pictures get a provisional size; the resize that comes with showing the
// window leads to the refit.
HelpCenter::HelpCenter(OstrealApp& app, QWidget* parent, std::filesystem::path assets)
    : QWidget(parent, transient_window_flags()), app_(app), assets_(std::move(assets)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("help_center");
    setWindowTitle(HELP_TITLE);
    size_by_layout(this, {1120, 720}, {860, 560});
    palette_ = style_modern_window(this, parent);
    build();
    build_tags();
    filtered_topics_.resize(HELP_TOPICS.size());
    // Starts with no filter: entry i is topic i, so the list shows all topics in their own order.
    for (std::size_t i = 0; i < filtered_topics_.size(); ++i) filtered_topics_[i] = i;
    fill_list(true);
    // Needed besides fill_list, which selects the first row with the list's signals blocked and so
    // doesn't show the lesson itself.
    show_lesson(0);
    // The lessons take the keyboard, not the search entry (whose hint the focus would empty).
    list_->setFocus(Qt::OtherFocusReason);
    show();
}

// The pending refit is guarded by a weak pointer, so it needs no cancelling here, where the
// application object (and its scheduler) may already be gone: the main window, and with it this
// window, can outlive it at exit.
HelpCenter::~HelpCenter() = default;

void HelpCenter::build() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setProperty("style_class", "Surface.TFrame");
    outer->addWidget(frame);
    auto* columns = new QHBoxLayout(frame);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* sidebar = new QFrame(frame);
    sidebar->setObjectName("help_sidebar");
    sidebar->setProperty("style_class", "Toolbar.TFrame");
    sidebar->setFixedWidth(260);
    columns->addWidget(sidebar);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(14, 16, 14, 16);
    side->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("Help"), sidebar);
    heading->setProperty("style_class", "Toolbar.TLabel");
    heading->setFont(font_of("Segoe UI Variable Display Semibold", 17, QFont::DemiBold));
    side->addWidget(heading);
    auto* product = new QLabel(QStringLiteral("Quorrin Studio"), sidebar);
    product->setProperty("style_class", "ToolbarMuted.TLabel");
    side->addWidget(product);
    side->addSpacing(14);
    // Real text, not a placeholder: it is emptied once, on the first focus.
    search_ = new QLineEdit(qt_text(HELP_SEARCH_HINT), sidebar);
    search_->setObjectName("help_search");
    // The entry's focus, Escape and key releases are handled in eventFilter, which calls filter
    // from there.
    search_->installEventFilter(this);
    side->addWidget(search_);
    side->addSpacing(12);
    list_ = new QListWidget(sidebar);
    list_->setObjectName("help_lessons");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFocusPolicy(Qt::StrongFocus);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A scroll bar that came and went would change the viewport's width, and with it where
    // WrappedRows breaks the titles.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The sidebar's width is fixed: a long title wraps onto a second line instead of being cut
    // or needing a sideways scroll.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideNone);
    // Lays the rows out again when the list is resized, so that the delegate is asked for heights
    // at the new width.
    list_->setResizeMode(QListView::Adjust);
    list_->setItemDelegate(new WrappedRows(list_));
    list_->setFont(font_of("Segoe UI Variable Text", 10));
    list_->setStyleSheet(
        QString("QListWidget { background: %1; color: %2; outline: 0; border: none; }"
                "QListWidget::item:selected, QListWidget::item:selected:!active {"
                " background: %3; color: %2; }")
            .arg(palette_.window, palette_.text, palette_.border_strong));
    side->addWidget(list_, 1);
    connect(list_, &QListWidget::itemSelectionChanged, this,
            guarded([this] { on_row_selected(); }));

    auto* content = new QFrame(frame);
    content->setProperty("style_class", "Surface.TFrame");
    columns->addWidget(content, 1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 22, 18, 18);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    position_ = new QLabel(content);
    position_->setObjectName("help_position");
    position_->setProperty("style_class", "SurfaceMuted.TLabel");
    header->addWidget(position_);
    header->addStretch(1);
    auto* enlarge = new QLabel(QStringLiteral("Click any screenshot to enlarge"), content);
    enlarge->setProperty("style_class", "SurfaceMuted.TLabel");
    header->addWidget(enlarge);
    column->addLayout(header);
    column->addSpacing(8);

    pane_ = new HelpPane(content);
    pane_->setObjectName("help_pane");
    // A followed anchor would replace the page: screenshot clicks are handled here instead.
    pane_->setOpenLinks(false);
    pane_->setOpenExternalLinks(false);
    pane_->setReadOnly(true);
    pane_->setFrameShape(QFrame::NoFrame);
    pane_->setLineWrapMode(QTextEdit::WidgetWidth);
    pane_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane_->viewport()->setCursor(Qt::ArrowCursor);
    pane_->setFont(font_of("Segoe UI Variable Text", 10));
    pane_->document()->setDefaultFont(pane_->font());
    pane_->document()->setUndoRedoEnabled(false);
    // The space around the text comes from HelpPane's viewport margins, so the document adds none
    // of its own.
    pane_->document()->setDocumentMargin(0);
    pane_->setStyleSheet(QString("QTextBrowser { background: %1; color: %2; border: none;"
                                 " selection-background-color: %3; selection-color: %2; }")
                             .arg(palette_.surface, palette_.text, palette_.selection));
    // Lets eventFilter see the pane's resizes, which are what makes the pictures follow its size.
    pane_->installEventFilter(this);
    column->addWidget(pane_, 1);
    // The path of a picture's link is its index in screenshots_, as insert_screenshot wrote it:
    // "help-screenshot:2" opens the third picture of the page. Links with another scheme, a path
    // that isn't a number, or an index outside the current page are ignored.
    connect(pane_, &QTextBrowser::anchorClicked, this, guarded([this](const QUrl& url) {
                if (url.scheme() != SCREENSHOT_SCHEME) return;
                bool ok = false;
                const int index = url.path().toInt(&ok);
                if (!ok || index < 0 || index >= static_cast<int>(screenshots_.size())) return;
                const Screenshot& shot = screenshots_[static_cast<std::size_t>(index)];
                open_full_view(shot.file, shot.caption);
            }));

    column->addSpacing(10);
    auto* footer = new QHBoxLayout;
    previous_ = new QPushButton(QStringLiteral("\u2190 Previous"), content);
    previous_->setObjectName("help_previous");
    previous_->setAutoDefault(false);
    next_ = new QPushButton(QStringLiteral("Next \u2192"), content);
    next_->setObjectName("help_next");
    next_->setAutoDefault(false);
    footer->addWidget(previous_);
    footer->addStretch(1);
    footer->addWidget(next_);
    column->addLayout(footer);
    connect(previous_, &QPushButton::clicked, this, guarded([this] { previous(); }));
    connect(next_, &QPushButton::clicked, this, guarded([this] { next(); }));
}

// Builds the styles that runs refer to by name. Spacing and margins left unset fall back to the
// defaults in write_text, so an explicit 0 differs from none. A tag's index is also its priority
// when highlight merges formats, so the order of the calls below is part of the behaviour.
// Fourteen tags are made, within the sixteen reserved.
void HelpCenter::build_tags() {
    const QColor text(palette_.text), muted(palette_.text_muted), alt(palette_.surface_alt);
    tags_.reserve(16);  // the references below stay valid
    const auto tag = [this](QString name, QFont* font, std::optional<QColor> foreground,
                            std::optional<QColor> background) -> Tag& {
        Tag added;
        added.name = std::move(name);
        // Copies all font properties, including those the font never set explicitly, so that
        // merging the tag over other text replaces its font completely.
        if (font) added.chars.setFont(*font, QTextCharFormat::FontPropertiesAll);
        if (foreground) added.chars.setForeground(*foreground);
        if (background) added.chars.setBackground(*background);
        tags_.push_back(std::move(added));
        return tags_.back();
    };
    QFont h1 = font_of("Segoe UI Variable Display Semibold", 22, QFont::DemiBold);
    QFont lead = font_of("Segoe UI Variable Text", 12);
    QFont h2 = font_of("Segoe UI Variable Text Semibold", 13, QFont::DemiBold);
    QFont body = font_of("Segoe UI Variable Text", 10);
    QFont key = font_of("Cascadia Mono", 9, QFont::Bold);
    QFont tooltitle = font_of("Segoe UI Variable Text Semibold", 11, QFont::DemiBold);
    QFont caption = font_of("Segoe UI Variable Text", 9, QFont::Normal, true);
    // In the order they are created: a later tag wins where two set the same property.
    Tag& t_h1 = tag("h1", &h1, text, {});
    t_h1.top = 4, t_h1.bottom = 14;
    tag("lead", &lead, muted, {}).bottom = 18;
    Tag& t_h2 = tag("h2", &h2, text, {});
    t_h2.top = 16, t_h2.bottom = 7;
    Tag& t_body = tag("body", &body, text, {});
    t_body.margin = 0, t_body.bottom = 7;
    // first_margin places the first line and margin the wrapped ones: here the first line starts
    // at 12 and the rest at 30, which write_text turns into a left margin of 30 with an indent of
    // -18. The step and check tags hang their text in the same way.
    Tag& t_bullet = tag("bullet", nullptr, {}, {});
    t_bullet.first_margin = 12, t_bullet.margin = 30, t_bullet.bottom = 5;
    Tag& t_step = tag("step", nullptr, {}, {});
    t_step.first_margin = 10, t_step.margin = 34, t_step.bottom = 7;
    tag("key", &key, text, alt);
    tag("tooltitle", &tooltitle, {}, {}).top = 8;
    // Notes and warnings share one box and differ in text colour alone. The box's fill is the
    // tag's own background, which write_text also gives to the whole paragraph.
    for (const auto& [name, colour] :
         {std::pair{QStringLiteral("note"), text}, std::pair{QStringLiteral("warning"),
                                                             QColor(palette_.danger)}}) {
        Tag& boxed = tag(name, nullptr, colour, alt);
        boxed.first_margin = 12, boxed.margin = 12, boxed.right = 12;
        boxed.top = 8, boxed.bottom = 8;
        boxed.boxed = true;
    }
    // Sets colours and no font, so a highlighted heading or key keeps its typeface and size. The
    // tags made after it are laid over it again in highlight.
    tag("search", nullptr, QColor("#FFFFFF"), QColor("#8A6D1D"));
    Tag& t_caption = tag("caption", &caption, muted, {});
    t_caption.centred = true, t_caption.bottom = 12;
    Tag& t_path = tag("path", &key, QColor(palette_.accent), {});
    t_path.top = 4, t_path.bottom = 8;
    Tag& t_check = tag("check", nullptr, {}, {});
    t_check.first_margin = 12, t_check.margin = 34, t_check.bottom = 6;
}

// Returns tags_.size() for a name that isn't there. write_text takes that as unstyled text;
// highlight indexes with the result directly, so the "search" tag has to exist.
std::size_t HelpCenter::tag_index(const std::string& name) const {
    const QString wanted = QString::fromStdString(name);
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        if (tags_[i].name == wanted) return i;
    }
    return tags_.size();
}

void HelpCenter::focus() {
    if (isMinimized()) showNormal();
    // The keyboard goes to the lessons, not to the first field: the search entry empties its
    // "Search help" when it takes the focus, which only the user's own click should do.
    if (!focusWidget() || focusWidget() == this) list_->setFocus(Qt::OtherFocusReason);
    show();
    raise();
    activateWindow();
}

// Rebuilds the rows from filtered_topics_, one row per entry in the same order, so that a row
// number is also a position in that vector. The signals are blocked because clearing and selecting
// would otherwise run on_row_selected halfway through; the callers show the lesson themselves.
void HelpCenter::fill_list(bool select_first) {
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (std::size_t index : filtered_topics_) {
        list_->addItem(QStringLiteral("  ") + qt_text(HELP_TOPICS[index].title));
    }
    if (select_first && list_->count() > 0) list_->setCurrentRow(0);
}

// Narrows the lessons to the text in the entry and shows the first match. The query is kept in
// query_ so that a row clicked later is highlighted with it too. Without a match, the page says so
// and both buttons are disabled, as there is nothing to step to.
void HelpCenter::filter() {
    query_ = help_query(search_->text().toStdString());
    filtered_topics_ = filter_help_topics(HELP_TOPICS, query_);
    fill_list(true);
    if (!filtered_topics_.empty()) {
        show_lesson(0, query_);
        return;
    }
    write_runs(render_no_results(query_));
    position_->setText(QStringLiteral("No matching lessons"));
    previous_->setEnabled(false);
    next_->setEnabled(false);
}

// `position` counts within the filtered lessons, not within HELP_TOPICS: with matches {4, 9},
// position 1 shows topic 9. A position past the end, as with an empty list, leaves the page as it
// is.
void HelpCenter::show_lesson(std::size_t position, std::string_view query) {
    if (position >= filtered_topics_.size()) return;
    const HelpTopic& topic = HELP_TOPICS[filtered_topics_[position]];
    write_runs(render_help_blocks(topic.blocks));
    // Has to follow write_runs, since it searches the finished document and uses the spans
    // recorded while it was written.
    if (!query.empty()) highlight(std::string(query));
    pane_->verticalScrollBar()->setValue(0);
    position_->setText(
        qt_text(help_position_line(position, filtered_topics_.size(), topic.title)));
    previous_->setEnabled(position > 0);
    // With three matches, position 2 gives 3 < 3, so Next is disabled on the last one.
    next_->setEnabled(position + 1 < filtered_topics_.size());
    // The page may have been written before the pane had its real size; pictures that already fit
    // are skipped by the refit.
    schedule_refit();
}

// Replaces the whole page. The spans and screenshots of the old page are dropped together with its
// text, because their positions mean nothing in the new document.
void HelpCenter::write_runs(const std::vector<HelpRun>& runs) {
    // The number becomes part of each picture's resource name, so a picture on this page can't
    // share a name with one from an earlier page.
    ++page_number_;
    spans_.clear();
    // The outgoing page's pictures serve a new page that shows the same files (the first match
    // often stays while a query is typed); the rest are let go with the page.
    previous_page_ = std::move(screenshots_);
    screenshots_.clear();
    pending_block_tag_ = -1;
    QTextDocument* document = pane_->document();
    document->clear();
    QTextCursor cursor(document);
    // Groups the insertions into one edit, so the document is laid out once at the end and not
    // after each run.
    cursor.beginEditBlock();
    for (const HelpRun& run : runs) {
        if (run.screenshot) write_screenshot(cursor, run.image);
        else write_text(cursor, run.text, run.tag);
    }
    cursor.endEditBlock();
    // Frees the old pictures that no run of the new page took over.
    previous_page_.clear();
    pane_->moveCursor(QTextCursor::Start);
}

// Inserts the text line by line, closing a paragraph at each newline. "a\nb\n" gives two finished
// paragraphs and an empty one, where the next run continues. A run without a newline stays in the
// open paragraph, so several runs with different tags can share a line. A tag name not found gives
// plain text with the default spacing.
void HelpCenter::write_text(QTextCursor& cursor, const std::string& text, const std::string& tag) {
    const std::size_t index = tag_index(tag);
    const Tag* style = index < tags_.size() ? &tags_[index] : nullptr;
    // A paragraph takes the spacing and margins of the tag that ends it; the pane's own
    // spacing (1 above, 2 below) where that tag sets none.
    const auto block_format = [style] {
        QTextBlockFormat format;
        format.setTopMargin(style && style->top ? *style->top : 1);
        format.setBottomMargin(style && style->bottom ? *style->bottom : 2);
        const int margin = style && style->margin ? *style->margin : 0;
        const int first = style && style->first_margin ? *style->first_margin : margin;
        format.setLeftMargin(margin);
        // The indent is relative to the left margin, so a first line that starts further left
        // needs a negative one: 12 - 30 = -18 for a bullet.
        format.setTextIndent(first - margin);
        format.setRightMargin(style && style->right ? *style->right : 0);
        if (style && style->centred) format.setAlignment(Qt::AlignHCenter);
        if (style && style->boxed) format.setBackground(style->chars.background());
        return format;
    };
    const QTextCharFormat chars = style ? style->chars : QTextCharFormat();
    const QString all = qt_text(text);
    qsizetype from = 0;
    // The equality lets a text that ends in a newline run once more with an empty piece, which
    // then leaves through the break; an empty text does the same at once.
    while (from <= all.size()) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), from);
        const QString piece = all.mid(from, end < 0 ? -1 : end - from);
        if (!piece.isEmpty()) {
            const int start = cursor.position();
            cursor.insertText(piece, chars);
            // The positions bound the inserted characters without the paragraph break, and index
            // names the tag; highlight uses them to restore later tags.
            if (style) spans_.push_back({start, cursor.position(), index});
        }
        if (end < 0) {
            // The paragraph is still open here: this format holds if nothing follows, and is
            // replaced when a later run ends the line or also stops inside it.
            if (!piece.isEmpty()) cursor.setBlockFormat(block_format());
            break;
        }
        cursor.setBlockFormat(block_format());
        // Blank formats keep the new paragraph from inheriting the margins, box and font of the
        // one just closed.
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        from = end + 1;
    }
}

// Puts one picture with its caption on the page, taking it from the previous page when that showed
// the same file, which saves the decoding. A missing or unreadable file becomes a warning
// paragraph in its place and the rest of the page is still written.
void HelpCenter::write_screenshot(QTextCursor& cursor, const HelpPair& image) {
    const QString file = qt_text(image.first);
    const QString path = QString::fromStdString((assets_ / image.first).string());
    const auto shown = std::find_if(previous_page_.begin(), previous_page_.end(),
                                    [&file](const Screenshot& old) { return old.file == file; });
    if (shown != previous_page_.end()) {
        Screenshot shot = std::move(*shown);
        // An old picture serves one place: if a page shows the same file twice and the old page
        // had it once, the second is decoded afresh.
        previous_page_.erase(shown);
        const HelpSize size = fit_for_pane(shot.source);
        // The pane may have been resized since the picture was framed, so its size is checked even
        // for a reused one; the source pixels make a new scaling possible without the file.
        if (size != shot.size || shot.picture.isNull()) {
            shot.size = size;
            shot.picture = framed(shot.source, size);
        }
        shot.caption = qt_text(image.second);
        insert_screenshot(cursor, std::move(shot), image.second);
        return;
    }
    if (!QFileInfo::exists(path)) {
        write_text(cursor, "Screenshot unavailable: " + image.first + "\n", "warning");
        return;
    }
    Decoded decoded = decode_rgb(path);
    if (!decoded.error.isEmpty()) {
        write_text(cursor,
                   "Screenshot could not be opened: " + image.first + " (" +
                       decoded.error.toStdString() + ")\n",
                   "warning");
        return;
    }
    Screenshot shot;
    shot.source = std::move(decoded.rgb);
    shot.size = fit_for_pane(shot.source);
    shot.file = file;
    shot.caption = qt_text(image.second);
    shot.picture = framed(shot.source, shot.size);
    insert_screenshot(cursor, std::move(shot), image.second);
}

void HelpCenter::insert_screenshot(QTextCursor& cursor, Screenshot shot, const std::string& caption) {
    const int number = static_cast<int>(screenshots_.size());
    shot.resource = QString("%1://page%2/%3").arg(SCREENSHOT_SCHEME).arg(page_number_).arg(number);
    const QImage& picture = shot.picture;
    pane_->document()->addResource(QTextDocument::ImageResource, QUrl(shot.resource), picture);
    QTextImageFormat format;
    format.setName(shot.resource);
    format.setWidth(picture.width());
    format.setHeight(picture.height());
    format.setAnchor(true);
    format.setAnchorHref(QString("%1:%2").arg(SCREENSHOT_SCHEME).arg(number));
    format.setToolTip(shot.caption);
    // An inline picture takes up one character, so this is the start of the range of length one
    // that refit selects to resize it. It has to be read before the insertion moves the cursor on.
    shot.position = cursor.position();
    cursor.insertImage(format);
    QTextBlockFormat block;
    block.setLeftMargin(4);
    block.setRightMargin(4);
    block.setTopMargin(8);
    block.setBottomMargin(8);
    cursor.setBlockFormat(block);
    // Ends the picture's paragraph, so that the caption gets one of its own with the caption tag's
    // centring and spacing.
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    screenshots_.push_back(std::move(shot));
    write_text(cursor, caption + "\n", "caption");
}

// Marks the matches in the page as written. The offsets found in the plain text serve directly as
// cursor positions: both count UTF-16 units, and a paragraph break or a picture is one character
// in each. Merging formats moves no text, so the ranges stay valid throughout the loop.
void HelpCenter::highlight(const std::string& query) {
    const std::u16string text = pane_->document()->toPlainText().toStdU16String();
    const std::u16string needle = qt_text(query).toStdU16String();
    const std::size_t search = tag_index("search");
    QTextCursor cursor(pane_->document());
    for (const auto& [start, end] : help_highlight_ranges(text, needle)) {
        cursor.setPosition(static_cast<int>(start));
        cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(tags_[search].chars);
        // Tags made after `search` still win over it where they overlap.
        for (const Span& span : spans_) {
            // Skips spans whose tag came no later than `search` and spans that don't overlap the
            // match. For a match over 10 to 16 and a caption over 13 to 40, the caption is merged
            // again over 13 to 16: its font and text colour return, while the search background
            // stays, as the caption sets none.
            if (span.tag <= search || span.end <= static_cast<int>(start) ||
                span.start >= static_cast<int>(end)) {
                continue;
            }
            cursor.setPosition(std::max(span.start, static_cast<int>(start)));
            cursor.setPosition(std::min(span.end, static_cast<int>(end)), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(tags_[span.tag].chars);
        }
    }
}

void HelpCenter::on_row_selected() {
    const int row = list_->currentRow();
    // The current row can outlast the selection, so both are checked; a cleared selection leaves
    // the lesson on show.
    if (row < 0 || list_->selectedItems().isEmpty()) return;
    show_lesson(static_cast<std::size_t>(row), query_);
}

// Moves by `offset` rows within the filtered list and stops at its ends without wrapping round.
// With nothing selected it counts from row 0, so Next goes to the second row.
void HelpCenter::step(int offset) {
    if (list_->count() == 0) return;
    const int current = list_->selectedItems().isEmpty() ? 0 : list_->currentRow();
    const int target = current + offset;
    if (target < 0 || target >= list_->count()) return;
    {
        // Keeps the new selection from showing the lesson through on_row_selected as well; it is
        // shown once, by the call below.
        const QSignalBlocker blocker(list_);
        list_->setCurrentRow(target);
    }
    list_->scrollToItem(list_->item(target));
    show_lesson(static_cast<std::size_t>(target));
}

void HelpCenter::previous() { step(-1); }
void HelpCenter::next() { step(1); }

HelpSize HelpCenter::fit_for_pane(const cv::Mat& source) const {
    // A pane not laid out yet has no real size: it counts as 1 x 1 (the largest limits).
    const bool laid_out = pane_->isVisible();
    return help_fit_size({source.cols, source.rows},
                         help_fit_limits(laid_out ? pane_->width() : 1,
                                         laid_out ? pane_->height() : 1));
}

// Scales the picture to `size` and draws a border of one pixel around it, so the result is two
// pixels larger each way: 300 x 200 becomes 302 x 202. These outer dimensions are the ones the
// page's image format must use.
QImage HelpCenter::framed(const cv::Mat& source, HelpSize size) const {
    // Shares the pixels of `source` at first. Resizing to another size gives `fitted` memory of
    // its own, so the kept source isn't overwritten.
    cv::Mat fitted = source;
    if (size.width != source.cols || size.height != source.rows) {
        cv::resize(source, fitted, cv::Size(size.width, size.height), 0, 0, cv::INTER_LANCZOS4);
    }
    QImage picture(size.width + 2, size.height + 2, QImage::Format_RGB888);
    picture.fill(QColor(palette_.border_strong));
    QPainter painter(&picture);
    painter.fillRect(1, 1, size.width, size.height, QColor(palette_.surface_alt));
    painter.drawImage(1, 1, qimage_of(fitted));
    return picture;
}

// Asks for one refit at idle time, however many resizes come before it: a new size cancels the
// pending call and schedules another. The same size as last time does nothing, and a page without
// pictures returns before recording its size.
void HelpCenter::schedule_refit() {
    if (screenshots_.empty()) return;
    const QSize size = pane_->size();
    if (last_refit_size_ == size) return;
    last_refit_size_ = size;
    cancel_refit();
    // The callback may run after the window has been deleted; the weak pointer is then null and
    // nothing happens.
    QPointer<HelpCenter> self(this);
    pending_refit_ = app_.scheduler().after_idle([self] {
        if (self) self->refit();
    });
}

// Brings the current page's pictures to the pane's size in place, without rewriting the page, so
// the text, highlights and recorded positions stay as they are. Pictures whose size doesn't change
// are left alone.
void HelpCenter::refit() {
    // The scheduled call is running now, so its handle is dropped and a later cancel_refit has
    // nothing to cancel.
    pending_refit_.reset();
    QTextDocument* document = pane_->document();
    for (Screenshot& shot : screenshots_) {
        const HelpSize size = fit_for_pane(shot.source);
        if (size == shot.size) continue;
        const QImage picture = framed(shot.source, size);
        // Adding under the same name replaces the old picture, so the name in the page's text can
        // stay.
        document->addResource(QTextDocument::ImageResource, QUrl(shot.resource), picture);
        shot.picture = picture;
        QTextCursor cursor(document);
        cursor.setPosition(shot.position);
        cursor.setPosition(shot.position + 1, QTextCursor::KeepAnchor);
        QTextImageFormat format = cursor.charFormat().toImageFormat();
        if (!format.isValid()) continue;  // the picture is no longer on the page
        format.setWidth(picture.width());
        format.setHeight(picture.height());
        // The new width and height in the format make the document lay the picture out again; the
        // link and the tooltip are kept, since the format was read from the page first.
        cursor.setCharFormat(format);
        shot.size = size;
    }
}

void HelpCenter::cancel_refit() {
    if (!pending_refit_) return;
    app_.scheduler().cancel(*pending_refit_);  // false once it ran: nothing to undo
    pending_refit_.reset();
}

// Opens the file from the assets folder in a new window. The window is a child of this one and
// deletes itself when closed, so the caller must not delete it or keep the pointer beyond that.
QWidget* HelpCenter::open_full_view(const QString& file, const QString& caption) {
    auto* window = new ScreenshotWindow(
        this, QString::fromStdString((assets_ / file.toStdString()).string()), caption);
    window->show();
    return window;
}

void HelpCenter::closeEvent(QCloseEvent* event) {
    cancel_refit();
    // Closing deletes the window later, not at once. Clearing the pointer here makes
    // show_help_center build a new window in the meantime instead of raising the closing one. The
    // comparison leaves another window's entry alone.
    if (app_.help_center == this) app_.help_center = nullptr;
    QWidget::closeEvent(event);
}

// Watches the search entry and the pane on their behalf. Escape is consumed here; the other events
// go on to the widget, so typing and resizing work as usual.
bool HelpCenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_) {
        if (event->type() == QEvent::FocusIn && search_->text() == qt_text(HELP_SEARCH_HINT)) {
            search_->clear();
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Setting the text doesn't filter by itself, as filtering hangs on key releases, so
            // the list is refreshed explicitly.
            guarded([this] {
                search_->clear();
                filter();
            })();
            return true;
        } else if (event->type() == QEvent::KeyRelease) {
            guarded([this] { filter(); })();
        }
    } else if (watched == pane_ && event->type() == QEvent::Resize) {
        guarded([this] { schedule_refit(); })();
    }
    return QWidget::eventFilter(watched, event);
}

// Keeps one help window per application object: an open one is restored and raised, with its
// lesson and search left as they were. Otherwise a new one is made, which shows itself in its
// constructor and deletes itself when closed, so the returned pointer isn't the caller's to
// delete.
HelpCenter* show_help_center(OstrealApp& app) {
    if (auto* open = dynamic_cast<HelpCenter*>(app.help_center.data())) {
        open->focus();
        return open;
    }
    auto* center = new HelpCenter(app, app.root());
    app.help_center = center;
    return center;
}

}  // namespace quorrin
