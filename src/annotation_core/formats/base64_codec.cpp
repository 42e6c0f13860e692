/*
 * Encodes through OpenSSL and decodes with a lookup table of its own. The piecewise decoder does
 * the real work and reports bad text by returning nothing; the whole-text decoder splits its input
 * into chunks, runs the piecewise decoder on each in parallel and turns a failure into a
 * ValueError. Four characters always map to three bytes, so each chunk knows its place in the
 * output beforehand.
 */
#include "annotation_core/formats/base64_codec.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/large_buffers.h"
#include "annotation_core/base/parallel.h"

namespace quorrin {

std::string base64_encode(std::string_view bytes) {
    std::string text;
    // Each started group of three bytes gives four characters, and EVP_EncodeBlock adds a
    // terminating NUL that needs one more. For 5 bytes that is 4 * 2 + 1 = 9; the returned length,
    // 8, then cuts the NUL off.
    reserve_large(text, 4 * ((bytes.size() + 2) / 3) + 1);
    text.resize(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

namespace {

// Maps a byte to its six-bit value, or to -1 outside the alphabet. The padding sign is -1 as well,
// so one in the middle of a text is rejected like any foreign character.
constexpr std::array<signed char, 256> make_table() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) entry = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto TABLE = make_table();
// About a megabyte of text per chunk.
constexpr size_t GROUPS_PER_CHUNK = size_t{1} << 18;

[[noreturn]] void invalid() {
    throw ValueError("The embedded data is not valid Base64.");
}

}  // namespace

// On failure the groups before the bad one have already been written to the output.
std::optional<std::size_t> base64_decode_into(std::string_view text, char* out) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const size_t full_groups = text.size() / 4 - (padding ? 1 : 0);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* const start = out;
    for (size_t g = 0; g < full_groups; ++g, in += 4) {
        const int a = TABLE[in[0]], b = TABLE[in[1]], c = TABLE[in[2]], d = TABLE[in[3]];
        // A negative value keeps its sign bit through the OR, so one test covers all four
        // characters.
        if ((a | b | c | d) < 0) return std::nullopt;
        // "TWFu" has the values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        *out++ = static_cast<char>(v >> 16);
        *out++ = static_cast<char>(v >> 8);
        *out++ = static_cast<char>(v);
    }
    // The padded group gives fewer bytes: "TWE=" decodes to "Ma" and "TQ==" to "M".
    if (padding) {
        const int a = TABLE[in[0]], b = TABLE[in[1]];
        const int c = padding == 2 ? 0 : TABLE[in[2]];
        if ((a | b | c) < 0) return std::nullopt;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6);
        *out++ = static_cast<char>(v >> 16);
        if (padding == 1) *out++ = static_cast<char>(v >> 8);
    }
    return static_cast<std::size_t>(out - start);
}

std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) invalid();
    std::string bytes;
    reserve_large(bytes, text.size() / 4 * 3);
    // This is the size without padding; the tail computed below trims it.
    bytes.resize(text.size() / 4 * 3);
    // Groups are independent: a whole image's text is decoded on all cores, each chunk a
    // whole number of groups; only the last may hold the padding.
    const size_t groups = text.size() / 4;
    // Set only by the chunk that reaches the end of the text; it stays 0 for empty text.
    std::atomic<std::size_t> tail{0};
    parallel_for(groups, GROUPS_PER_CHUNK, [&](size_t first, size_t last) {
        const std::optional<std::size_t> written =
            base64_decode_into(text.substr(4 * first, 4 * (last - first)), bytes.data() + 3 * first);
        // A chunk before the last must fill its whole share: 262144 groups give 786432 bytes.
        // Fewer means padding in the middle of the text.
        if (!written || (last < groups && *written != 3 * (last - first))) invalid();
        if (last == groups) tail = 3 * first + *written;
    });
    bytes.resize(tail);
    return bytes;
}

}  // namespace quorrin
