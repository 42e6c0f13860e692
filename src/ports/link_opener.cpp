/*
 * Hands a strictly parsed link to the desktop; a malformed one gives false and opens nothing.
 */
#include "ports/link_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace quorrin {

bool QtLinkOpener::open_link(const std::string& url) {
    const QUrl link(QString::fromStdString(url), QUrl::StrictMode);
    return link.isValid() && QDesktopServices::openUrl(link);
}

}  // namespace quorrin
