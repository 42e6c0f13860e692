// Port through which the Help menu and the About window open web and mail links in the
// system's browser or mail program; tests record the links instead.
#pragma once

#include <string>

namespace quorrin {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // True when the system reported that it opened the link.
    virtual bool open_link(const std::string& url) = 0;
};

// QDesktopServices::openUrl: the desktop's default browser or mail program.
class QtLinkOpener final : public LinkOpener {
public:
    bool open_link(const std::string& url) override;
};

}  // namespace quorrin
