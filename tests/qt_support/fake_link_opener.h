// A LinkOpener that records the links it is asked to open and answers as scripted.
#pragma once

#include <string>
#include <vector>

#include "ports/link_opener.h"

namespace quorrin::testing {

class FakeLinkOpener final : public LinkOpener {
public:
    bool open_link(const std::string& url) override {
        opened.push_back(url);
        return answer;
    }

    std::vector<std::string> opened;
    bool answer = true;
};

}  // namespace quorrin::testing
