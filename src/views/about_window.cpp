/*
 * Builds the About window once, in its constructor, from top to bottom: logo, version text,
 * separator, notice, then two rows of buttons. The window opens nothing itself: each button calls
 * a callback from AboutActions with a document name or a URL, and a callback left empty makes its
 * button do nothing. The two text functions stand apart from the window, so the same wording can
 * be had without creating one.
 */
#include "views/about_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "annotation_core/base/version_info.h"
#include "platform/resources.h"
#include "platform/ui_helpers.h"
#include "runtime/exception_hooks.h"
#include "platform/qt_text.h"

namespace quorrin {
namespace {

constexpr std::string_view PUBLISHER = "Published by Quorrin Labs";
constexpr std::string_view PUBLICATION_YEAR = "2026";


// Plain text is set explicitly because a QLabel otherwise guesses the format, and text that looks
// like markup would be rendered as rich text.
QLabel* centred_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row of buttons sharing its width, 3 pixels apart.
QHBoxLayout* button_row(QWidget* parent, std::initializer_list<std::pair<QString, std::function<void()>>> buttons) {
    // Created without a parent; the layout it is added to takes it over.
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    for (const auto& [text, action] : buttons) {
        auto* button = new QPushButton(text, parent);
        // The parent is the connection's context object, so the action is disconnected when the
        // window is destroyed.
        QObject::connect(button, &QPushButton::clicked, parent, guarded(action));
        row->addWidget(button, 1);
    }
    return row;
}

}  // namespace

QString about_version_text() {
    // The arguments fill the placeholders by position, so a line added or moved in the text needs
    // the same change in the list below it.
    return qt_text(fmt::format(
        "\n{}\nVersion {}\n{}\n{}\n\n"
        "Project schema: v{}   Drawing schema: v{}\n"
        "Workspace schema: v{}   Recovery schema: v{}",
        APP_NAME, APP_DISPLAY_VERSION, PUBLISHER, PUBLICATION_YEAR, PROJECT_SCHEMA_VERSION,
        DRAWING_SCHEMA_VERSION, WORKSPACE_SCHEMA_VERSION, RECOVERY_SCHEMA_VERSION));
}

QString about_notice_text() {
    return qt_text(fmt::format(
        "Offline desktop software. No telemetry or automatic data upload.\n"
        "Engineering and inspection results require qualified review.\n\n"
        "Website: {}\nSupport: {}",
        PRODUCT_WEBSITE_URL, SUPPORT_EMAIL));
}

AboutWindow::AboutWindow(QWidget* parent, AboutActions actions, std::string_view logo_b64)
    : QWidget(parent, Qt::Window) {
    // Closing destroys the window, so a caller that keeps a pointer to it must expect it to go;
    // the label members are QPointers and become null with their labels.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qt_text(fmt::format("About {}", APP_NAME)));
    setFixedSize(500, 560);
    set_dark_titlebar(this, is_windows_dark_mode());
    // An icon file beside the working folder wins; without one the application's stays.
    QImage icon;
    if (icon.load(QStringLiteral("app_icon.ico"))) setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    // A logo that fails to decode must not stop the window from opening. The error goes to
    // logo_failed, during construction, and logo_ stays null, so neither the label nor its spacing
    // is added and logo_label() returns null.
    try {
        logo_ = load_image_from_b64(logo_b64);
    } catch (const std::exception& error) {
        if (actions.logo_failed) actions.logo_failed(error.what());
    }
    if (!logo_.isNull()) {
        logo_label_ = new QLabel(this);
        logo_label_->setPixmap(QPixmap::fromImage(logo_));
        logo_label_->setAlignment(Qt::AlignCenter);
        layout->addWidget(logo_label_);
        layout->addSpacing(8);
    }

    version_label_ = centred_label(this, about_version_text());
    layout->addWidget(version_label_);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(12);
    layout->addWidget(separator);
    layout->addSpacing(12);

    notice_label_ = centred_label(this, about_notice_text());
    layout->addWidget(notice_label_);
    layout->addSpacing(10);

    // The name is kept as a bare pointer, which holds only because the callers below pass string
    // literals; a temporary string would be gone by the time of the click.
    const auto document = [open = actions.open_document](const char* name) {
        return [open, name] {
            if (open) open(name);
        };
    };
    // The URL is copied into a std::string because a string_view owns nothing and the click comes
    // long after this constructor has returned.
    const auto link = [open = actions.open_link](std::string_view url) {
        return [open, url = std::string(url)] {
            if (open) open(url);
        };
    };
    layout->addLayout(button_row(this, {{QStringLiteral("License"), document("license")},
                                        {QStringLiteral("Privacy"), document("privacy")},
                                        {QStringLiteral("Third-Party Notices"), document("third_party")}}));
    layout->addSpacing(10);
    layout->addLayout(button_row(this, {{QStringLiteral("Open Website"), link(PRODUCT_WEBSITE_URL)},
                                        {QStringLiteral("Contact Support"), link(SUPPORT_CONTACT_URL)}}));
    layout->addStretch(1);
}

// Matches the whole label exactly, including case, so "license" does not find "License"; the
// result is null when no button has the text.
QPushButton* AboutWindow::button(const QString& text) const {
    for (QPushButton* candidate : findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

}  // namespace quorrin
