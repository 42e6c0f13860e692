// The "About Quorrin Studio" window: logo, name, version, the file-schema versions, the
// offline notice, and buttons for the product documents and links. Each call of the Help
// entry opens a new one; it is neither modal nor resizable.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QLabel>
#include <QPushButton>

namespace quorrin {

// The centred lines under the logo: a blank line, name, version, publisher and year, a blank
// line, then the project and drawing, and the workspace and recovery schema versions.
QString about_version_text();
// The centred lines under the separator: the offline notice, the review notice, a blank line,
// the website and the support e-mail address.
QString about_notice_text();

struct AboutActions {
    std::function<void(const std::string& name)> open_document;  // "license", "privacy", ...
    std::function<void(const std::string& url)> open_link;
    // The logo could not be decoded: the error's text (the window goes on without it).
    std::function<void(const std::string& error)> logo_failed;
};

class AboutWindow : public QWidget {
public:
    // A window of `parent` (deleted on close) showing `logo_b64` (Base64 PNG) at the top.
    AboutWindow(QWidget* parent, AboutActions actions, std::string_view logo_b64);

    const QImage& logo() const { return logo_; }  // null when it could not be decoded
    QLabel* logo_label() const { return logo_label_; }
    QLabel* version_label() const { return version_label_; }
    QLabel* notice_label() const { return notice_label_; }
    // "License", "Privacy", "Third-Party Notices", "Open Website", "Contact Support".
    QPushButton* button(const QString& text) const;

private:
    QImage logo_;
    QPointer<QLabel> logo_label_;
    QPointer<QLabel> version_label_;
    QPointer<QLabel> notice_label_;
};

}  // namespace quorrin
