#include "annotation_core/json/json_io.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/large_buffers.h"

namespace quorrin {

namespace {

using Member = Json::object_t::value_type;
using MemberList = Json::object_t::Container;

// ---------------------------------------------------------------------------------------------
// Writing

// The escape letter of each ASCII byte: 0 written as it is, 'u' as \u00XX, else backslash+letter.
constexpr std::array<char, 128> ESCAPES = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['\b'] = 'b';
    table['\f'] = 'f';
    return table;
}();

// Decodes the UTF-8 sequence at `p`. Returns its length and sets `code_point`; for an invalid
// sequence returns the length of its maximal invalid prefix (at least 1) and sets -1, so that
// each bad stretch becomes one U+FFFD as Unicode recommends.
size_t decode_utf8(const unsigned char* p, const unsigned char* end, int32_t& code_point) {
    code_point = -1;
    const unsigned lead = p[0];
    auto in = [&](size_t i, unsigned lo, unsigned hi) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    if (lead < 0xC2 || lead > 0xF4) return 1;
    if (lead < 0xE0) {
        if (!in(1, 0x80, 0xBF)) return 1;
        code_point = static_cast<int32_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    if (lead < 0xF0) {
        // E0 excludes overlong forms, ED the surrogates.
        if (!in(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF)) return 1;
        if (!in(2, 0x80, 0xBF)) return 2;
        code_point = static_cast<int32_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) |
                                          (p[2] & 0x3F));
        return 3;
    }
    // F0 excludes overlong forms, F4 anything above U+10FFFF.
    if (!in(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF)) return 1;
    if (!in(2, 0x80, 0xBF)) return 2;
    if (!in(3, 0x80, 0xBF)) return 3;
    code_point = static_cast<int32_t>(((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                      ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
    return 4;
}

void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', HEX[(unit >> 12) & 0xF], HEX[(unit >> 8) & 0xF],
                            HEX[(unit >> 4) & 0xF], HEX[unit & 0xF]};
    out.append(escape, sizeof escape);
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

// float_repr's layout written straight into the output: shortest round-trip digits, fixed
// notation for decimal exponents -4 to 15 with at least one fractional digit, exponent form
// with a sign and two or more digits otherwise.
void append_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    char sci[32];
    const char* const sci_end =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* p = sci;
    char text[40];
    char* o = text;
    if (*p == '-') *o++ = *p++;
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    ++p;  // sign
    int exponent = 0;
    for (; p != sci_end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;

    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
            o = std::copy(digits, digits + count, o);
        } else if (count <= exponent + 1) {
            o = std::copy(digits, digits + count, o);
            for (int i = count; i < exponent + 1; ++i) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            o = std::copy(digits, digits + exponent + 1, o);
            *o++ = '.';
            o = std::copy(digits + exponent + 1, digits + count, o);
        }
    } else {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + count, o);
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) *o++ = '0';
        o = std::to_chars(o, text + sizeof text, magnitude).ptr;
    }
    out.append(text, static_cast<size_t>(o - text));
}

// Writes a tree without recursion: one frame per open container.
class TextWriter {
public:
    // With `sink`, the text goes to it in pieces of about PIECE bytes and `out` is only the
    // buffer of the piece being made.
    TextWriter(std::string& out, const JsonWriteOptions& options, const JsonSink* sink = nullptr)
        : out_(out), options_(options), sink_(sink), indented_(options.indent.has_value()),
          indent_width_(static_cast<size_t>(std::max(0, options.indent.value_or(0)))),
          newline_(1, '\n') {}

    void write(const Json& root) {
        if (sink_ != nullptr) {
            out_.reserve(PIECE + PIECE / 4);
        } else {
            const size_t bound = out_.size() + size_bound(root);
            if (out_.empty()) {
                reserve_large(out_, bound);
            } else {
                out_.reserve(bound);
            }
        }
        open(root);
        while (!frames_.empty()) {
            if (sink_ != nullptr && out_.size() >= PIECE) drain();
            Frame& frame = frames_.back();
            if (frame.next == frame.count) {
                const bool is_object = frame.members != nullptr;
                if (options_.sort_keys && is_object) sorted_.resize(frame.sorted_begin);
                frames_.pop_back();
                if (indented_) new_line(frames_.size());
                out_.push_back(is_object ? '}' : ']');
                continue;
            }
            if (frame.next != 0) out_.append(options_.item_separator);
            if (indented_) new_line(frames_.size());
            const Json* child;
            if (frame.members != nullptr) {
                const Member& member = options_.sort_keys ? *sorted_[frame.sorted_begin + frame.next]
                                                          : frame.members[frame.next];
                write_string(member.first);
                out_.append(options_.key_separator);
                child = &member.second;
            } else {
                child = frame.elements + frame.next;
            }
            ++frame.next;
            open(*child);  // may add a frame, so `frame` is not used after this
        }
        if (sink_ != nullptr) drain();
    }

private:
    // The output size, exact for the layout and an upper bound for numbers, so that the text is
    // written into one allocation (growing and copying a 100 MB text costs more than this walk).
    // Only escaped or substituted characters can make the text outgrow it.
    size_t size_bound(const Json& root) const {
        auto scalar_bound = [](const Json& value) -> size_t {
            if (value.is_string()) return value.get_ref<const std::string&>().size() + 2;
            return 24;  // the longest number or literal
        };
        if (!root.is_structured()) return scalar_bound(root);
        size_t total = 0;
        std::vector<std::pair<const Json*, size_t>> pending{{&root, 0}};
        auto add = [&](const Json& child, size_t depth) {
            if (child.is_structured()) {
                pending.emplace_back(&child, depth);
            } else {
                total += scalar_bound(child);
            }
        };
        while (!pending.empty()) {
            const auto [container, depth] = pending.back();
            pending.pop_back();
            total += 2;
            const size_t count = container->size();
            if (count == 0) continue;
            total += (count - 1) * options_.item_separator.size();
            if (indented_) {
                total += count * (1 + (depth + 1) * indent_width_) + 1 + depth * indent_width_;
            }
            if (container->is_array()) {
                for (const Json& element : container->get_ref<const Json::array_t&>()) {
                    add(element, depth + 1);
                }
            } else {
                for (const Member& member : container->get_ref<const Json::object_t&>()) {
                    total += member.first.size() + 2 + options_.key_separator.size();
                    add(member.second, depth + 1);
                }
            }
        }
        return total;
    }

    struct Frame {
        const Json* elements;  // set for an array
        const Member* members;  // set for an object
        size_t next;
        size_t count;
        size_t sorted_begin;  // this object's stretch of sorted_ when keys are sorted
    };

    // Writes a scalar or an empty container whole; opens a frame for any other container.
    void open(const Json& value) {
        switch (value.type()) {
            case Json::value_t::array: {
                const auto& elements = value.get_ref<const Json::array_t&>();
                if (elements.empty()) {
                    out_.append("[]");
                    return;
                }
                out_.push_back('[');
                push(Frame{elements.data(), nullptr, 0, elements.size(), 0});
                return;
            }
            case Json::value_t::object: {
                const MemberList& members = value.get_ref<const Json::object_t&>();
                if (members.empty()) {
                    out_.append("{}");
                    return;
                }
                out_.push_back('{');
                const size_t sorted_begin = sorted_.size();
                if (options_.sort_keys) {
                    for (const Member& member : members) sorted_.push_back(&member);
                    std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(sorted_begin),
                              sorted_.end(), [](const Member* a, const Member* b) {
                                  // Byte order of UTF-8 is code-point order.
                                  return a->first < b->first;
                              });
                }
                push(Frame{nullptr, members.data(), 0, members.size(), sorted_begin});
                return;
            }
            case Json::value_t::null: out_.append("null"); return;
            case Json::value_t::boolean:
                out_.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
                return;
            case Json::value_t::number_integer:
                append_integer(out_, value.get_ref<const Json::number_integer_t&>());
                return;
            case Json::value_t::number_unsigned:
                append_integer(out_, value.get_ref<const Json::number_unsigned_t&>());
                return;
            case Json::value_t::number_float: {
                const double real = value.get_ref<const Json::number_float_t&>();
                if (options_.non_finite_as_null && !std::isfinite(real)) {
                    out_.append("null");
                } else {
                    append_real(out_, real);
                }
                return;
            }
            case Json::value_t::string: write_string(value.get_ref<const std::string&>()); return;
            case Json::value_t::binary:
                if (const auto literal = big_integer_literal(value)) {
                    out_.append(*literal);
                    return;
                }
                break;
            case Json::value_t::discarded: break;
        }
        throw TypeError("Binary and discarded values cannot be written as JSON.");
    }

    void push(const Frame& frame) {
        frames_.push_back(frame);
        if (indented_) {
            const size_t needed = 1 + frames_.size() * indent_width_;
            if (newline_.size() < needed) newline_.resize(needed * 2, ' ');
        }
    }

    // A piece small enough to stay in the processor's cache on its way to the file.
    static constexpr size_t PIECE = size_t{1} << 20;

    void drain() {
        if (out_.empty()) return;
        (*sink_)(out_);
        out_.clear();
    }

    void new_line(size_t depth) { out_.append(newline_.data(), 1 + depth * indent_width_); }

    void write_string(const std::string& text) {
        out_.push_back('"');
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = p + text.size();
        const auto* run = p;  // start of the bytes still to copy unchanged
        auto flush = [&] { out_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run)); };
        const bool ascii = options_.ensure_ascii;
        while (p != end) {
            const unsigned c = *p;
            if (c < 0x80) {
                const char escape = ESCAPES[c];
                if (escape == 0 && !(c == 0x7F && ascii)) {
                    ++p;
                    continue;
                }
                flush();
                if (escape == 'u' || escape == 0) {
                    append_u_escape(out_, c);
                } else {
                    out_.push_back('\\');
                    out_.push_back(escape);
                }
                run = ++p;
                continue;
            }
            int32_t code_point;
            const size_t length = decode_utf8(p, end, code_point);
            if (code_point >= 0 && !ascii) {
                p += length;
                continue;
            }
            flush();
            if (code_point < 0) {
                if (ascii) {
                    append_u_escape(out_, 0xFFFD);
                } else {
                    out_.append("\xEF\xBF\xBD");
                }
            } else if (code_point < 0x10000) {
                append_u_escape(out_, static_cast<unsigned>(code_point));
            } else {
                const auto offset = static_cast<unsigned>(code_point - 0x10000);
                append_u_escape(out_, 0xD800 + (offset >> 10));
                append_u_escape(out_, 0xDC00 + (offset & 0x3FF));
            }
            p += length;
            run = p;
        }
        flush();
        out_.push_back('"');
    }

    std::string& out_;
    const JsonWriteOptions& options_;
    const JsonSink* sink_;
    const bool indented_;
    const size_t indent_width_;
    std::string newline_;  // "\n" and enough spaces for the deepest open container
    std::vector<Frame> frames_;
    std::vector<const Member*> sorted_;
};

// ---------------------------------------------------------------------------------------------
// Reading

constexpr size_t MAX_DEPTH = 1000;

// Text stream over a string view; RapidJSON reads '\0' as the end.
// RapidJSON's stack allocator with huge-page advice for the stack of a large text.
class LargeStackAllocator {
public:
    [[maybe_unused]] static const bool kNeedFree = true;  // required by the allocator concept
    void* Malloc(size_t size) {
        if (size == 0) return nullptr;
        void* data = std::malloc(size);
        prefer_huge_pages(data, size);
        return data;
    }
    void* Realloc(void* data, size_t, size_t size) {
        if (size == 0) {
            std::free(data);
            return nullptr;
        }
        void* moved = std::realloc(data, size);
        prefer_huge_pages(moved, size);
        return moved;
    }
    static void Free(void* data) { std::free(data); }
};

class TextStream {
public:
    using Ch = char;
    TextStream(const char* begin, const char* end) : begin_(begin), current_(begin), end_(end) {}
    Ch Peek() const { return current_ != end_ ? *current_ : '\0'; }
    Ch Take() { return current_ != end_ ? *current_++ : '\0'; }
    size_t Tell() const { return static_cast<size_t>(current_ - begin_); }
    std::string_view read() const { return {begin_, static_cast<size_t>(current_ - begin_)}; }
    // The in-place side of RapidJSON's stream concept: it must compile, but without
    // kParseInsituFlag it is never called.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    size_t PutEnd(Ch*) { return 0; }
    void skip_whitespace() {
        while (current_ != end_ &&
               (*current_ == ' ' || *current_ == '\n' || *current_ == '\r' || *current_ == '\t')) {
            ++current_;
        }
    }

private:
    const char* begin_;
    const char* current_;
    const char* end_;
};

// Found by argument-dependent lookup from RapidJSON's reader: a tight loop instead of its
// generic one, which runs through Peek and Take per byte.
void SkipWhitespace(TextStream& stream) { stream.skip_whitespace(); }

// True when the text holds the UTF-8 form of a UTF-16 surrogate. Valid UTF-8 input cannot, so
// it comes from a \u escape of a lone low surrogate, which RapidJSON lets through.
bool holds_surrogate(const char* text, size_t length) {
    const char* end = text + length;
    for (const char* p = text;
         (p = static_cast<const char*>(std::memchr(p, 0xED, static_cast<size_t>(end - p))));
         ++p) {
        if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) return true;
    }
    return false;
}

// Where the word ending at `offset` begins ("Inf", "-NaN", "tru"), so that a message points at
// the start of a bad token rather than where the parser gave up inside it.
size_t word_start(std::string_view text, size_t offset) {
    auto in_word = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; };
    while (offset > 0 && in_word(text[offset - 1])) --offset;
    return offset;
}

// Where the string token that ends `read` begins: the last quote not escaped by an odd number
// of backslashes, as every quote inside a string is.
size_t string_start(std::string_view read) {
    size_t quote = read.size() - 1;  // the closing quote
    while (quote > 0) {
        quote = read.rfind('"', quote - 1);
        size_t backslashes = 0;
        while (backslashes < quote && read[quote - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
    }
    return quote;
}

// A long string of plain characters cut out of a text before parsing: its text, and the offset
// just after its (now empty) string in the shortened text.
struct PlainString {
    size_t at = 0;
    std::string text;
};

// Strings this long are cut out when plain.
constexpr size_t CUT_STRING_BYTES = size_t{1} << 20;

// Printable ASCII without backslash: such a string's value is its text, byte for byte. Eight
// bytes at a time, with the usual tests for a byte below, above or equal to a value.
bool plain_text(std::string_view text) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, 8);
        const std::uint64_t below_space = (x - ONES * 0x20) & ~x & HIGHS;
        const std::uint64_t above_tilde = ((x + ONES * (0x7F - 0x7E)) | x) & HIGHS;
        const std::uint64_t y = x ^ (ONES * '\\');
        const std::uint64_t backslash = (y - ONES) & ~y & HIGHS;
        if (below_space | above_tilde | backslash) return false;
    }
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E || c == '\\') return false;
    }
    return true;
}

// The text with its long plain strings emptied, and those strings, in text order. Quotes are
// paired as a JSON reader pairs them, a quote after an odd number of backslashes inside a
// string being part of it; in a text that is no JSON the pairing means nothing, and the parse
// of the shortened text then fails or misses a cut, which sends the whole text to the reader.
std::optional<std::string> cut_plain_strings(std::string_view text, std::vector<PlainString>& cut) {
    std::string shortened;
    size_t copied = 0;  // text before this is in `shortened`
    size_t at = 0;
    while (true) {
        const void* open = std::memchr(text.data() + at, '"', text.size() - at);
        if (!open) break;
        const size_t begin = static_cast<const char*>(open) - text.data() + 1;
        size_t end = begin;
        while (true) {
            const void* quote = std::memchr(text.data() + end, '"', text.size() - end);
            if (!quote) return std::nullopt;
            end = static_cast<const char*>(quote) - text.data();
            size_t backslashes = 0;
            while (end - backslashes > begin && text[end - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 0) break;
            ++end;
        }
        const std::string_view value = text.substr(begin, end - begin);
        if (value.size() >= CUT_STRING_BYTES && plain_text(value)) {
            if (shortened.empty()) shortened.reserve(text.size() - value.size());
            shortened.append(text.substr(copied, begin - copied));
            PlainString& piece = cut.emplace_back();
            piece.at = shortened.size() + 1;  // after the closing quote
            reserve_large(piece.text, value.size());
            piece.text.assign(value);
            copied = end;
        }
        at = end + 1;
    }
    if (cut.empty()) return std::nullopt;
    shortened.append(text.substr(copied));
    return shortened;
}

// RapidJSON SAX handler that builds the tree bottom-up: values wait on one stack and keys on
// another until their container closes, then move into a container of exactly their size.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    explicit TreeBuilder(const TextStream& stream, std::vector<PlainString>* cut = nullptr)
        : stream_(stream), cut_(cut) {}

    bool Null() { return put(nullptr); }
    bool Bool(bool value) { return put(value); }
    // Numbers arrive as their text (kParseNumbersAsStringsFlag), checked against the JSON
    // grammar by RapidJSON; its own conversion returns wrong reals for some overflowing inputs.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* const end = text + length;
        const char first = text[0] == '-' ? text[1] : text[0];
        if (first == 'N' || first == 'I') return non_finite({text, length});
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            Json::number_integer_t integer;
            if (std::from_chars(text, end, integer).ec == std::errc()) return put(integer);
            Json::number_unsigned_t natural;
            if (std::from_chars(text, end, natural).ec == std::errc()) return put(natural);
            // Beyond 64 bits: kept as written, so that a save gives back the same digits.
            return put(big_integer({text, length}));
        }
        double real;
        const auto result = std::from_chars(text, end, real);
        if (result.ec == std::errc()) return put(real);
        if (too_large(text, end)) {
            failure_ = "a number is too large for a real";
            failure_offset_ = stream_.Tell() - length;
            return false;
        }
        return put(text[0] == '-' ? -0.0 : 0.0);
    }

    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (at_cut()) return put(std::move((*cut_)[next_cut_++].text));
        if (holds_surrogate(text, length)) return lone_surrogate();
        std::string value;
        if (length >= LARGE_BUFFER_BYTES) reserve_large(value, length);
        value.assign(text, length);
        return put(std::move(value));
    }

    bool StartObject() { return open(); }
    bool StartArray() { return open(); }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (at_cut()) return false;  // only values are cut out: the text is parsed whole
        if (holds_surrogate(text, length)) return lone_surrogate();
        Frame& frame = frames_.back();
        const size_t count = keys_.size() - frame.key_begin;
        keys_.emplace_back(text, length);
        const std::string& key = keys_.back();
        size_t existing = count;
        if (frame.key_index) {
            auto found = frame.key_index->find(key);
            if (found != frame.key_index->end()) existing = found->second;
        } else {
            for (size_t i = 0; i < count; ++i) {
                if (keys_[frame.key_begin + i] == key) {
                    existing = i;
                    break;
                }
            }
        }
        if (existing != count) {
            // A repeated key keeps its first place and takes the new value.
            keys_.pop_back();
            frame.replace = frame.value_begin + existing;
            return true;
        }
        // Past a few keys a linear search per key turns quadratic; index them instead.
        if (frame.key_index) {
            frame.key_index->emplace(key, count);
        } else if (count + 1 > LINEAR_KEYS) {
            frame.key_index = std::make_unique<std::unordered_map<std::string, size_t>>();
            for (size_t i = 0; i <= count; ++i) frame.key_index->emplace(keys_[frame.key_begin + i], i);
        }
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        const Frame& frame = frames_.back();
        const size_t count = keys_.size() - frame.key_begin;
        Json object(Json::value_t::object);
        auto& members = static_cast<MemberList&>(object.get_ref<Json::object_t&>());
        members.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            members.emplace_back(std::move(keys_[frame.key_begin + i]),
                                 std::move(values_[frame.value_begin + i]));
        }
        keys_.resize(frame.key_begin);
        return close(std::move(object));
    }

    bool EndArray(rapidjson::SizeType) {
        const Frame& frame = frames_.back();
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(frame.value_begin);
        Json array(Json::value_t::array);
        auto& elements = array.get_ref<Json::array_t&>();
        elements.reserve(static_cast<size_t>(values_.end() - first));
        elements.insert(elements.end(), std::make_move_iterator(first),
                        std::make_move_iterator(values_.end()));
        return close(std::move(array));
    }

    Json take_root() { return std::move(values_.front()); }
    // Whether every string cut out of the text came back as a value where it was cut.
    bool took_every_cut() const { return !cut_ || next_cut_ == cut_->size(); }
    // Why the handler stopped the parse, and where, if it knows better than the parser.
    const std::string& failure() const { return failure_; }
    std::optional<size_t> failure_offset() const { return failure_offset_; }

private:
    // The closing quote of an emptied string that was cut out is what the reader just read.
    bool at_cut() const {
        return cut_ && next_cut_ < cut_->size() && (*cut_)[next_cut_].at == stream_.Tell();
    }

public:

private:
    static constexpr size_t LINEAR_KEYS = 16;

    struct Frame {
        size_t value_begin;
        size_t key_begin;  // equal to the keys' size for an array
        size_t replace;    // the value slot a repeated key refills, or npos
        std::unique_ptr<std::unordered_map<std::string, size_t>> key_index;
    };

    template <typename Value>
    bool put(Value&& value) {
        if (!frames_.empty() && frames_.back().replace != std::string::npos) {
            Frame& frame = frames_.back();
            values_[frame.replace] = Json(std::forward<Value>(value));
            frame.replace = std::string::npos;
            return true;
        }
        values_.emplace_back(std::forward<Value>(value));
        return true;
    }

    bool open() {
        if (frames_.size() >= MAX_DEPTH) {
            failure_ = "arrays and objects are nested deeper than 1,000 levels";
            return false;
        }
        frames_.push_back(Frame{values_.size(), keys_.size(), std::string::npos, nullptr});
        return true;
    }

    bool close(Json&& container) {
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(frames_.back().value_begin),
                      values_.end());
        frames_.pop_back();
        return put(std::move(container));
    }

    bool lone_surrogate() {
        failure_ = "a string holds a \\u escape of a lone UTF-16 surrogate, which is no character";
        failure_offset_ = string_start(stream_.read());
        return false;
    }

    // RapidJSON also takes "Inf", "-Inf" and "-NaN"; the files only know the three full names.
    bool non_finite(std::string_view token) {
        if (token == "NaN") return put(std::numeric_limits<double>::quiet_NaN());
        if (token == "Infinity") return put(std::numeric_limits<double>::infinity());
        if (token == "-Infinity") return put(-std::numeric_limits<double>::infinity());
        failure_ = "expected a value; non-finite numbers are written NaN, Infinity and -Infinity";
        failure_offset_ = stream_.Tell() - token.size();
        return false;
    }

    // Whether a number that no double holds is too large rather than too small: the decimal
    // exponent of its leading digit decides. JSON allows no leading zeros but "0" itself.
    static bool too_large(const char* p, const char* end) {
        if (*p == '-') ++p;
        long long leading = 0;
        if (*p != '0') {
            for (; p != end && *p >= '0' && *p <= '9'; ++p) ++leading;
            --leading;
        } else {
            ++p;
            if (p != end && *p == '.') {
                for (++p; p != end && *p == '0'; ++p) --leading;
                --leading;
            }
        }
        while (p != end && *p != 'e' && *p != 'E') ++p;
        long long exponent = 0;
        if (p != end) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+') ++p;
            for (; p != end && exponent < 1000000000; ++p) exponent = exponent * 10 + (*p - '0');
            if (negative) exponent = -exponent;
        }
        return leading + exponent > 0;
    }

    std::vector<Json> values_;
    std::vector<std::string> keys_;
    std::vector<Frame> frames_;
    const TextStream& stream_;
    std::string failure_;
    std::optional<size_t> failure_offset_;
    std::vector<PlainString>* cut_ = nullptr;
    size_t next_cut_ = 0;
};

// The problem named in a parse error message.
std::string describe(rapidjson::ParseErrorCode code, std::string_view text, size_t offset,
                     const std::string& handler_failure) {
    using namespace rapidjson;
    const unsigned char at = offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0;
    if (offset < text.size() && at == 0) return "the text holds a NUL byte";
    switch (code) {
        case kParseErrorDocumentEmpty: return "the text holds no value";
        case kParseErrorDocumentRootNotSingular: return "unexpected text after the value";
        case kParseErrorValueInvalid:
            if (text.substr(offset, 3) == "\xEF\xBB\xBF") return "unexpected byte-order mark";
            return "expected a value";
        case kParseErrorObjectMissName: return "expected a key in double quotes";
        case kParseErrorObjectMissColon: return "missing a colon after a key";
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return "missing a comma or '}' after an object member";
        case kParseErrorArrayMissCommaOrSquareBracket:
            return "missing a comma or ']' after an array element";
        case kParseErrorStringUnicodeEscapeInvalidHex:
            return "a \\u escape needs four hexadecimal digits";
        case kParseErrorStringUnicodeSurrogateInvalid:
            return "a \\u escape of a high surrogate is not followed by one of a low surrogate";
        case kParseErrorStringEscapeInvalid:
            if (at < 0x20) return "a control character in a string must be escaped";
            return "invalid escape sequence in a string";
        case kParseErrorStringMissQuotationMark: return "a string has no closing quotation mark";
        case kParseErrorStringInvalidEncoding: return "invalid UTF-8 byte sequence";
        case kParseErrorNumberTooBig: return "a number is too large for a real";
        case kParseErrorNumberMissFraction: return "a number has no digits after its decimal point";
        case kParseErrorNumberMissExponent: return "a number has no digits in its exponent";
        case kParseErrorTermination:
            if (!handler_failure.empty()) return handler_failure;
            break;
        default: break;
    }
    return "syntax error";
}

[[noreturn]] void fail_at(std::string_view text, size_t offset, const std::string& problem) {
    offset = std::min(offset, text.size());
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            // Columns count characters, not the bytes that continue one.
            ++column;
        }
    }
    throw ValueError(fmt::format("Invalid JSON at line {}, column {}: {}.", line, column, problem));
}

}  // namespace

std::string dump_json(const Json& value, const JsonWriteOptions& options) {
    std::string out;
    TextWriter(out, options).write(value);
    return out;
}

void dump_json_to(const Json& value, const JsonWriteOptions& options, const JsonSink& sink) {
    std::string piece;
    TextWriter(piece, options, &sink).write(value);
}

std::string canonical_json(const Json& value) {
    static const JsonWriteOptions options{std::nullopt, ",", ":", true, false};
    return dump_json(value, options);
}

std::string audit_json(const Json& value) {
    static const JsonWriteOptions options{std::nullopt, ", ", ": ", true, false};
    return dump_json(value, options);
}

namespace {

// Parses `text`; with `cut`, the text of a cut-out parse, which gives nothing instead of
// failing when it fails or does not take back every cut string.
std::optional<Json> parse_with_cuts(std::string_view text, std::vector<PlainString>* cut) {
    // Numbers as text: TreeBuilder converts them exactly itself, so full precision is implied.
    constexpr unsigned PARSE_FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag |
                                rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag;
    TextStream stream(text.data(), text.data() + text.size());
    TreeBuilder builder(stream, cut);
    // Strings are gathered on the reader's stack; sizing it to the text up front (address space
    // only, touched as used) spares a long string its repeated regrowth and copying.
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, LargeStackAllocator> reader(
        nullptr, text.size() >= LARGE_BUFFER_BYTES ? text.size() : 256);
    const rapidjson::ParseResult result = reader.Parse<PARSE_FLAGS>(stream, builder);
    if (cut && (result.IsError() || stream.Tell() != text.size() || !builder.took_every_cut())) {
        return std::nullopt;
    }
    if (result.IsError()) {
        if (result.Code() == rapidjson::kParseErrorTermination && builder.failure_offset()) {
            fail_at(text, *builder.failure_offset(), builder.failure());
        }
        const std::string problem = describe(result.Code(), text, result.Offset(), builder.failure());
        const bool at_nul = result.Offset() < text.size() && text[result.Offset()] == '\0';
        const bool inside_word = result.Code() == rapidjson::kParseErrorValueInvalid && !at_nul;
        fail_at(text, inside_word ? word_start(text, result.Offset()) : result.Offset(), problem);
    }
    // RapidJSON stops at a NUL byte as at the end of the text.
    if (stream.Tell() != text.size()) fail_at(text, stream.Tell(), "the text holds a NUL byte");
    return builder.take_root();
}

}  // namespace

Json parse_json(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // A whole image as Base64 text would be validated and copied byte by byte; cut out, the
    // rest parses in a moment and the text goes back in as it is. Anything unusual, errors
    // included, is parsed again whole, so results and messages stay those of the full text.
    if (text.size() >= CUT_STRING_BYTES) {
        std::vector<PlainString> cut;
        if (const std::optional<std::string> shortened = cut_plain_strings(text, cut)) {
            if (std::optional<Json> root = parse_with_cuts(*shortened, &cut)) return std::move(*root);
        }
    }
    return *parse_with_cuts(text, nullptr);
}

}  // namespace quorrin
