// UTF-8 text of the core (std::string, string views, literals) as the toolkit's strings.
#pragma once

#include <string_view>

#include <QString>

namespace quorrin {

inline QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace quorrin
