#include "annotation_core/base/utf8_text.h"

namespace quorrin {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `subpart` set to the length of its
// maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& subpart) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
        return i + k < bytes.size() && at(k) >= lo && at(k) <= hi;
    };
    subpart = 1;
    const unsigned lead = at(0);
    if (lead < 0x80) return 1;
    if (lead < 0xC2 || lead > 0xF4) return 0;
    if (lead < 0xE0) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (lead < 0xF0) {
        // E0 excludes overlong forms, ED the surrogates.
        if (!in(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF)) return 0;
        subpart = 2;
        return in(2, 0x80, 0xBF) ? 3 : 0;
    }
    // F0 excludes overlong forms, F4 anything above U+10FFFF.
    if (!in(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)) return 0;
    subpart = 2;
    if (!in(2, 0x80, 0xBF)) return 0;
    subpart = 3;
    return in(3, 0x80, 0xBF) ? 4 : 0;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    std::size_t subpart = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(bytes, i, subpart);
        if (length == 0) return i;
        i += length;
    }
    return std::nullopt;
}

std::string decode_utf8_replacing(std::string_view bytes) {
    std::optional<std::size_t> bad = first_invalid_utf8(bytes);
    if (!bad) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    out.append(bytes.substr(0, *bad));
    std::size_t i = *bad;
    std::size_t subpart = 0;
    while (i < bytes.size()) {
        // Copy the run of well-formed text in one piece.
        std::size_t start = i;
        while (i < bytes.size()) {
            if (static_cast<unsigned char>(bytes[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::size_t length = sequence_length(bytes, i, subpart);
            if (length == 0) break;
            i += length;
        }
        out.append(bytes.substr(start, i - start));
        if (i < bytes.size()) {
            out.append(REPLACEMENT);
            i += subpart;
        }
    }
    return out;
}

}  // namespace quorrin
