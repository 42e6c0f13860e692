// Strict UTF-8 checks and the lossy decoding of outside text, against Python's own decoder.
#include "annotation_core/base/utf8_text.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

std::string python_bytes(std::string_view bytes) {
    std::string out = "b'";
    for (unsigned char c : bytes) out += fmt::format("\\x{:02x}", c);
    return out + "'";
}

struct BadText {
    std::string bytes;
    std::optional<std::size_t> first_invalid;
};

// Truncated, overlong, surrogate, out-of-range and stray bytes, alone and between good text.
const std::vector<BadText>& cases() {
    static const std::vector<BadText> table = {
        {"plain ascii", std::nullopt},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
        {"a\xFF" "b", 1},
        {"\x80\x80", 0},
        {"\xC0\xAF", 0},                 // overlong "/"
        {"\xC3", 0},                     // truncated at the end
        {"x\xE2\x82", 1},                // truncated three-byte sequence
        {"\xE0\x80\xAF", 0},             // overlong three-byte form
        {"\xED\xA0\x80 surrogate", 0},   // UTF-16 surrogate
        {"\xF0\x9F\x98", 0},             // truncated four-byte sequence
        {"\xF4\x90\x80\x80", 0},         // above U+10FFFF
        {"\xF5\x80", 0},
        {"\xF0\x9F\x41\xE2\x82\xAC", 0}, // broken by an ASCII letter, then a good euro sign
        {"ok\xE2\x28\xA1 end", 2},
    };
    return table;
}

TEST(Utf8Text, FirstInvalidByteIsFoundOrNothingForValidText) {
    for (const BadText& c : cases()) {
        EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << python_bytes(c.bytes);
    }
    EXPECT_EQ(first_invalid_utf8(""), std::nullopt);
}

TEST(Utf8Text, ReplacingDecoderGivesWhatPythonsReplaceHandlerGives) {
    std::string script = "import sys\ncases = [\n";
    for (const BadText& c : cases()) script += "    " + python_bytes(c.bytes) + ",\n";
    script +=
        "]\n"
        "for c in cases:\n"
        "    sys.stdout.write(c.decode('utf-8', 'replace').encode('utf-8').hex() + '\\n')\n";
    std::string expected;
    std::string ours;
    for (const BadText& c : cases()) {
        for (unsigned char b : decode_utf8_replacing(c.bytes)) ours += fmt::format("{:02x}", b);
        ours += "\n";
    }
    expected = oracle::run_python(script);
    EXPECT_EQ(ours, expected);
    // Valid text is returned as it was.
    EXPECT_EQ(decode_utf8_replacing(cases()[1].bytes), cases()[1].bytes);
}

}  // namespace
}  // namespace quorrin
