#include "annotation_core/formats/pixel_csv_reader.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/json/value_semantics.h"

namespace quorrin {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr double SIMPLIFY_TOLERANCE = 0.5;

// Position of the first byte that does not start a valid UTF-8 sequence, if any. Pixel files
// are mostly ASCII digits, so eight bytes are checked at once until a high bit shows up.
std::optional<std::size_t> csv_first_invalid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= size) break;
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        std::int32_t length = 0;
        UChar32 code_point = 0;
        U8_NEXT(bytes + i, length, static_cast<std::int32_t>(std::min<std::size_t>(4, size - i)),
                code_point);
        if (code_point < 0) return i;
        i += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

// Records of comma-separated text with double-quoted fields ("" inside quotes is a quote, text
// after a closing quote is kept, line ends inside quotes belong to the field); records end at
// "\n", "\r\n" or "\r". Field values are views into the text, or into a per-column buffer when
// a field had to be unescaped, so reading allocates nothing per row once the buffers are warm.
// A view stays valid until the next record is read.
class CsvRecords {
public:
    explicit CsvRecords(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    // Calls on_field(column, value) for each field of the next record (none for a blank line);
    // false when the text is exhausted.
    template <class OnField>
    bool next(OnField&& on_field) {
        if (at_ == end_) return false;
        std::size_t column = 0;
        if (is_line_end(*at_)) {
            skip_line_end();
            return true;
        }
        for (;;) {
            on_field(column, *at_ == '"' ? quoted_field(column) : plain_field());
            ++column;
            if (at_ == end_) return true;
            if (*at_ != ',') {
                skip_line_end();
                return true;
            }
            ++at_;
            if (at_ == end_) {
                on_field(column, std::string_view());
                return true;
            }
        }
    }

private:
    static bool is_line_end(char c) { return c == '\n' || c == '\r'; }
    static bool ends_field(char c) { return c == ',' || is_line_end(c); }

    void skip_line_end() {
        if (at_ != end_ && *at_ == '\r') ++at_;
        if (at_ != end_ && *at_ == '\n') ++at_;
    }

    std::string_view plain_field() {
        const char* start = at_;
        while (at_ != end_ && !ends_field(*at_)) ++at_;
        return {start, static_cast<std::size_t>(at_ - start)};
    }

    std::string_view quoted_field(std::size_t column) {
        const char* start = ++at_;
        const char* quote = static_cast<const char*>(
            std::memchr(at_, '"', static_cast<std::size_t>(end_ - at_)));
        if (quote == nullptr) {  // unterminated: the rest of the text
            at_ = end_;
            return {start, static_cast<std::size_t>(end_ - start)};
        }
        if (quote + 1 == end_ || ends_field(quote[1])) {
            at_ = quote + 1;
            return {start, static_cast<std::size_t>(quote - start)};
        }
        // Doubled quotes or text after the closing quote: unescape into the column's buffer.
        if (buffers_.size() <= column) buffers_.resize(column + 1);
        std::string& out = buffers_[column];
        out.assign(start, quote);
        at_ = quote;
        bool inside = true;
        while (at_ != end_) {
            const char c = *at_;
            if (inside && c == '"') {
                if (at_ + 1 != end_ && at_[1] == '"') {
                    out.push_back('"');
                    at_ += 2;
                } else {
                    inside = false;
                    ++at_;
                }
                continue;
            }
            if (!inside && ends_field(c)) break;
            out.push_back(c);
            ++at_;
        }
        return out;
    }

    const char* at_;
    const char* end_;
    // A deque, because a later column of the same record may add buffers while views of the
    // earlier ones are held: growing a deque at its end moves no element, and short texts
    // live inside the element itself.
    std::deque<std::string> buffers_;
};

// Plain decimal digits, the form the export writes, are read directly; anything else (blanks,
// signs, underscores, text) goes through the general whole-number rules.
std::optional<long long> csv_whole_number(std::string_view cell) {
    if (!cell.empty() && cell.size() <= 18) {
        long long value = 0;
        bool digits = true;
        for (const char c : cell) {
            const auto digit = static_cast<unsigned>(c - '0');
            if (digit > 9) {
                digits = false;
                break;
            }
            value = value * 10 + digit;
        }
        if (digits) return value;
    }
    return parse_int_text(cell);
}

struct ColumnPositions {
    std::size_t x = 0;
    std::size_t y = 0;
    std::size_t code = 0;
};

ColumnPositions read_header(CsvRecords& records) {
    std::vector<std::string> names;
    if (!records.next([&](std::size_t, std::string_view value) {
            names.push_back(lower(strip(value)));
        }) ||
        names.empty()) {
        throw ValueError("CSV has no header row.");
    }
    auto position = [&](std::string_view name) -> std::optional<std::size_t> {
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) return std::nullopt;
        return static_cast<std::size_t>(found - names.begin());
    };
    const auto x = position("x"), y = position("y"), code = position("code");
    if (!x || !y || !code) throw ValueError("CSV must contain headers: X, Y, Code (any case)");
    return {*x, *y, *code};
}

// The pixels of one code that lie inside the image, and their bounding rectangle.
struct CodePixels {
    std::vector<cv::Point> pixels;
    int min_x = INT_MAX;
    int min_y = INT_MAX;
    int max_x = INT_MIN;
    int max_y = INT_MIN;

    void add(int x, int y) {
        pixels.emplace_back(x, y);
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
    }
    cv::Rect bounds() const { return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1}; }
};

// Every code that has a row with whole-number coordinates, sorted by code point (the byte
// order of UTF-8), with its pixels inside the image.
std::map<std::string, CodePixels> read_code_pixels(CsvRecords& records, ColumnPositions columns,
                                                   cv::Size image_size) {
    std::map<std::string, CodePixels> codes;
    // Exports write each shape's rows together: the code is looked up only when its cell changes.
    std::string last_cell;
    CodePixels* current = nullptr;
    std::string_view x_cell, y_cell, code_cell;
    unsigned present = 0;
    auto on_field = [&](std::size_t column, std::string_view value) {
        if (column == columns.x) {
            x_cell = value;
            present |= 1u;
        }
        if (column == columns.y) {
            y_cell = value;
            present |= 2u;
        }
        if (column == columns.code) {
            code_cell = value;
            present |= 4u;
        }
    };
    while (records.next(on_field)) {
        const bool complete = present == 7u;
        present = 0;
        // A row cut short before its code cell names no shape; it is skipped like one
        // without coordinates.
        if (!complete) continue;
        const std::optional<long long> x = csv_whole_number(x_cell);
        const std::optional<long long> y = csv_whole_number(y_cell);
        if (!x || !y) continue;
        if (current == nullptr || code_cell != last_cell) {
            last_cell.assign(code_cell);
            std::string code = strip(code_cell);
            if (code.empty()) code = "Poly";
            current = &codes[std::move(code)];
        }
        if (*x >= 0 && *x < image_size.width && *y >= 0 && *y < image_size.height) {
            current->add(static_cast<int>(*x), static_cast<int>(*y));
        }
    }
    return codes;
}

Json csv_shape(const std::vector<cv::Point>& outer, const std::vector<std::vector<cv::Point>>& holes,
               const std::string& color, std::string name) {
    Json hole_rings = Json::array();
    for (const auto& hole : holes) hole_rings.push_back(int_ring(hole));
    Json shape = reserved_object(8);
    shape["shape_type"] = "polygon";
    shape["points"] = int_ring(outer);
    shape["holes"] = std::move(hole_rings);
    shape["color"] = color;
    shape["name"] = std::move(name);
    shape["group"] = std::string(DEFAULT_GROUP);
    shape["class_id"] = -1;
    shape["locked"] = false;
    return shape;
}

// One shape per outer boundary of the code's mask, traced in the code's bounding rectangle:
// the tracer pads its input with a zero border itself, so the contours and their order are
// those of the image-size mask.
std::vector<Json> trace_code(const std::string& code, const CodePixels& code_pixels,
                             const std::string& color) {
    if (code_pixels.pixels.empty()) return {};
    const cv::Rect bounds = code_pixels.bounds();
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8UC1);
    for (const cv::Point& pixel : code_pixels.pixels) {
        mask.ptr<std::uint8_t>(pixel.y - bounds.y)[pixel.x - bounds.x] = 255;
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;  // next, previous, first child, parent
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE,
                     bounds.tl());
    const auto outer_count = std::count_if(hierarchy.begin(), hierarchy.end(),
                                           [](const cv::Vec4i& entry) { return entry[3] < 0; });
    std::vector<Json> shapes;
    long long number = 0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (hierarchy[i][3] >= 0) continue;
        ++number;  // skipped boundaries keep their number
        std::vector<cv::Point> outer;
        cv::approxPolyDP(contours[i], outer, SIMPLIFY_TOLERANCE, true);
        if (outer.size() < 3 || cv::contourArea(outer) == 0.0) continue;
        std::vector<std::vector<cv::Point>> holes;
        for (int child = hierarchy[i][2]; child >= 0; child = hierarchy[child][0]) {
            std::vector<cv::Point> hole;
            cv::approxPolyDP(contours[child], hole, SIMPLIFY_TOLERANCE, true);
            if (hole.size() >= 3) holes.push_back(std::move(hole));
        }
        shapes.push_back(csv_shape(outer, holes, color,
                                   outer_count > 1 ? fmt::format("{}_{}", code, number) : code));
    }
    return shapes;
}

}  // namespace

std::vector<Json> read_pixel_csv_shapes(std::string_view text, cv::Size image_size,
                                        const std::vector<std::string>& palette) {
    if (palette.empty()) throw ValueError("The colour palette is empty.");
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    if (const auto invalid = csv_first_invalid_utf8(text)) {
        throw ValueError(
            fmt::format("CSV is not UTF-8 text: invalid byte at position {}.", *invalid));
    }
    CsvRecords records(text);
    const ColumnPositions columns = read_header(records);
    const std::map<std::string, CodePixels> codes = read_code_pixels(records, columns, image_size);

    std::vector<const std::pair<const std::string, CodePixels>*> ordered;
    ordered.reserve(codes.size());
    for (const auto& entry : codes) ordered.push_back(&entry);
    std::vector<std::vector<Json>> traced(ordered.size());
    parallel_for(ordered.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            traced[i] = trace_code(ordered[i]->first, ordered[i]->second, palette[i % palette.size()]);
        }
    });

    std::vector<Json> shapes;
    for (auto& code_shapes : traced) {
        for (Json& shape : code_shapes) shapes.push_back(std::move(shape));
    }
    if (shapes.empty()) throw ValueError("CSV contains no valid filled polygon regions.");
    return shapes;
}

}  // namespace quorrin
