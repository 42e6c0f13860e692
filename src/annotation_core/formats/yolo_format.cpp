/*
 * Converts between annotation shapes and YOLO segmentation text, in both directions. For writing,
 * yolo_class_layout fixes the class numbers, build_yolo_segmentation writes one row of normalised
 * points per closed shape, and the metadata functions store the class names beside the labels. For
 * reading, read_yolo_class_names finds the names in classes.txt or a YAML file, and parse_yolo
 * scales rows back to pixels and fills up missing names. The YAML side is a line scan with a small
 * literal parser, not a full YAML reader. Both directions share the rule that a class number is a
 * position in the name list, with "Class_<n>" for a gap.
 */
#include "annotation_core/formats/yolo_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/utf8_text.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"

namespace fs = std::filesystem;

namespace quorrin {
namespace {

// The class id is a position in the class list, so only integers from 0 to class_count - 1 count.
// Everything else gives nothing and sends the shape to the "Unclassified" class.
std::optional<std::size_t> yolo_class_index(const Json& class_id, std::size_t class_count) {
    if (!is_integer(class_id)) return std::nullopt;
    const long long value = class_id.get<long long>();
    if (value < 0 || static_cast<unsigned long long>(value) >= class_count) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// A YOLO row holds a single outline, so the builder can only report cut-outs, not write them.
bool yolo_has_cut_outs(const Json& shape) {
    for (std::string_view key : {"holes", "analytic_holes", "analytic_subtractions"}) {
        const Json& value = member(shape, key);
        if (value.is_array() && !value.empty()) return true;
    }
    return false;
}

// A normalised coordinate with 8 decimals; -0.0 is written as 0.
void append_coordinate(std::string& line, double value) {
    // Negative zero compares equal to 0.0, so this replaces it with the positive one; otherwise
    // the text would read "-0.00000000".
    if (value == 0.0) value = 0.0;
    char buffer[64];
    // to_chars ignores the locale, so the decimal sign is a point everywhere. The values passed in
    // are clamped to 0..1 and take 10 characters, such as "0.60000000".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, 8);
    line.push_back(' ');
    line.append(buffer, result.ptr);
}

std::string numbered_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Names are written as JSON strings, so colons, quotes or # in a name do not disturb the
        // YAML; numbered_value reads them back the same way.
        text += fmt::format("  {}: {}\n", k, dump_json(Json(names[k])));
    }
    return text;
}

// `exists` tells an empty file from a missing one, which the empty text alone could not. The
// error_code overload makes a failed lookup count as missing instead of throwing.
std::string read_optional_file(const fs::path& path, bool& exists) {
    std::error_code error;
    exists = fs::is_regular_file(path, error);
    return exists ? read_file_bytes(path) : std::string();
}

// --- the inline literal subset: a quoted text, a number, or a list, tuple or mapping of
// them, in Python's literal syntax ---

struct Literal {
    // Tells which one of the three value fields below is meaningful.
    enum class Kind { text, integer, real } kind = Kind::text;
    std::string text;
    long long integer = 0;
    double real = 0.0;

    std::string as_name() const {
        switch (kind) {
            case Kind::integer: return std::to_string(integer);
            case Kind::real: return float_repr(real);
            case Kind::text: break;
        }
        return text;
    }
    // A quoted text gives nothing even if it consists of digits; inline_names looks at such keys
    // separately.
    std::optional<double> number() const {
        if (kind == Kind::integer) return static_cast<double>(integer);
        if (kind == Kind::real) return real;
        return std::nullopt;
    }
};

// `kind` selects the field in use: `scalar`, `items` or `members`. Elements are plain literals, so
// a list within a list cannot be represented and fails to parse.
struct InlineValue {
    enum class Kind { scalar, sequence, mapping } kind = Kind::scalar;
    Literal scalar;
    std::vector<Literal> items;
    std::vector<std::pair<Literal, Literal>> members;
};

// Reads one value from left to right, with position_ shared by all methods. A method that fails
// leaves the position where it stopped, so a parser is good for one parse() call. The text is only
// viewed and must outlive the parser. Unquoted words are no literals: "['cat', 'dog']" parses,
// "[cat, dog]" does not.
class LiteralParser {
public:
    explicit LiteralParser(std::string_view text) : text_(text) {}

    std::optional<InlineValue> parse() {
        skip_blanks();
        InlineValue value;
        if (peek() == '[' || peek() == '(') {
            const char close = peek() == '[' ? ']' : ')';
            ++position_;
            value.kind = InlineValue::Kind::sequence;
            if (!sequence(close, value.items)) return std::nullopt;
        } else if (peek() == '{') {
            ++position_;
            value.kind = InlineValue::Kind::mapping;
            if (!mapping(value.members)) return std::nullopt;
        } else {
            std::optional<Literal> scalar = literal();
            if (!scalar) return std::nullopt;
            value.scalar = std::move(*scalar);
        }
        skip_blanks();
        // The value must fill the whole text; anything left over but blanks, such as a trailing
        // comment, makes the parse fail.
        if (position_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    // The end of the text reads as a null character, which matches no bracket, comma or quote, so
    // unfinished input ends in a failed literal() instead of an endless loop.
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
    void skip_blanks() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t')) {
            ++position_;
        }
    }

    bool sequence(char close, std::vector<Literal>& items) {
        for (;;) {
            skip_blanks();
            // Testing for the bracket before each item accepts an empty list and a trailing comma,
            // as in "['a', ]".
            if (peek() == close) {
                ++position_;
                return true;
            }
            std::optional<Literal> item = literal();
            if (!item) return false;
            items.push_back(std::move(*item));
            skip_blanks();
            if (peek() == ',') {
                ++position_;
            } else if (peek() != close) {
                // Two items without a comma between them are an error.
                return false;
            }
        }
    }

    // Follows the same pattern as sequence(), with a colon between key and value. Duplicate keys
    // are all kept in order; inline_names decides which one counts.
    bool mapping(std::vector<std::pair<Literal, Literal>>& members) {
        for (;;) {
            skip_blanks();
            if (peek() == '}') {
                ++position_;
                return true;
            }
            std::optional<Literal> key = literal();
            if (!key) return false;
            skip_blanks();
            if (peek() != ':') return false;
            ++position_;
            skip_blanks();
            std::optional<Literal> value = literal();
            if (!value) return false;
            members.emplace_back(std::move(*key), std::move(*value));
            skip_blanks();
            if (peek() == ',') {
                ++position_;
            } else if (peek() != '}') {
                return false;
            }
        }
    }

    std::optional<Literal> literal() {
        const char first = peek();
        if (first == '\'' || first == '"') return quoted(first);
        return number();
    }

    std::optional<Literal> quoted(char quote) {
        // Steps over the opening quote, which literal() has only peeked at.
        ++position_;
        Literal result;
        while (position_ < text_.size()) {
            const char c = text_[position_++];
            if (c == quote) return result;
            if (c == '\n') return std::nullopt;
            if (c != '\\') {
                result.text.push_back(c);
                continue;
            }
            if (position_ >= text_.size()) return std::nullopt;
            const char escaped = text_[position_++];
            switch (escaped) {
                case '\\': case '\'': case '"': result.text.push_back(escaped); break;
                case 'n': result.text.push_back('\n'); break;
                case 't': result.text.push_back('\t'); break;
                case 'r': result.text.push_back('\r'); break;
                // An escape not listed above keeps its backslash: \d stays two characters.
                default:
                    result.text.push_back('\\');
                    result.text.push_back(escaped);
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    std::optional<Literal> number() {
        const std::size_t start = position_;
        // Takes in the longest run of characters a number may contain and leaves it to the text
        // parsers below to judge the whole token, so a misplaced sign or point is not split off as
        // a second value.
        while (position_ < text_.size()) {
            const char c = text_[position_];
            const bool part = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
                              c == 'e' || c == 'E' || c == '_';
            if (!part) break;
            ++position_;
        }
        const std::string_view token = text_.substr(start, position_ - start);
        if (token.empty()) return std::nullopt;
        Literal result;
        // Integers are tried first, since the real parser could read them too and as_name() would
        // then format them as a real.
        if (const std::optional<long long> whole = parse_int_text(token)) {
            result.kind = Literal::Kind::integer;
            result.integer = *whole;
            return result;
        }
        const std::optional<double> real = parse_float_text(token);
        // Only digit forms: parse_float_text also reads "inf" and "nan", which are no literals.
        if (!real || !std::isfinite(*real)) return std::nullopt;
        result.kind = Literal::Kind::real;
        result.real = *real;
        return result;
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

std::optional<InlineValue> parse_inline(std::string_view text) {
    return LiteralParser(text).parse();
}

// The names of an inline list or mapping; nothing for any other value.
std::optional<std::vector<std::string>> inline_names(const InlineValue& value) {
    std::vector<std::string> names;
    if (value.kind == InlineValue::Kind::sequence) {
        for (const Literal& item : value.items) names.push_back(item.as_name());
        return names;
    }
    if (value.kind != InlineValue::Kind::mapping) return std::nullopt;
    // Keys are looked up by position, so the order they are written in does not matter: {1: 'dog',
    // 0: 'cat'} gives cat, dog. A number key goes before a text key such as '0', and of several
    // equal keys the last one wins. A position without a key gets a "Class_<n>" name.
    for (std::size_t position = 0; position < value.members.size(); ++position) {
        const std::string decimal = std::to_string(position);
        std::optional<std::string> found;
        for (const auto& [key, name] : value.members) {
            const std::optional<double> number = key.number();
            if (number && *number == static_cast<double>(position)) found = name.as_name();
        }
        if (!found) {
            for (const auto& [key, name] : value.members) {
                if (key.kind == Literal::Kind::text && key.text == decimal) found = name.as_name();
            }
        }
        names.push_back(found ? *found : "Class_" + decimal);
    }
    return names;
}

// Removes blanks, then any run of either quote character at both ends, paired or not; a text of
// nothing but quotes becomes empty.
std::string strip_quotes(std::string_view text) {
    const std::string stripped = strip(text);
    const std::size_t first = stripped.find_first_not_of("'\"");
    if (first == std::string::npos) return {};
    const std::size_t last = stripped.find_last_not_of("'\"");
    return stripped.substr(first, last - first + 1);
}

// Needs the raw line: after strip() the indentation that marks a line as part of the names block
// is gone.
bool is_indented(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// "<digits>:<value>" of an indented line: the number and the value text.
std::optional<std::pair<long long, std::string>> numbered_line(std::string_view line) {
    const std::string text = strip(line);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most nine digits, so stoll below cannot overflow.
    if (digits == 0 || digits > 9) return std::nullopt;
    std::size_t colon = digits;
    while (colon < text.size() && (text[colon] == ' ' || text[colon] == '\t')) ++colon;
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    const std::string value = strip(std::string_view(text).substr(colon + 1));
    if (value.empty()) return std::nullopt;
    return std::make_pair(std::stoll(text.substr(0, digits)), value);
}

// A value in double quotes is decoded as JSON, with its escapes, which undoes numbered_names. A
// bare or single-quoted word is not JSON, so parsing throws and only the surrounding quotes are
// taken off.
std::string numbered_value(const std::string& value) {
    try {
        const Json decoded = parse_json(value);
        return str_of(decoded);
    } catch (const ValueError&) {
        return strip_quotes(value);
    }
}

}  // namespace

// Class k of the document gets number k. With 2 classes and a closed shape whose class_id is 5,
// "Unclassified" is added as number 2 and the name list grows to 3.
YoloClassLayout yolo_class_layout(const std::vector<Json>& shapes, const Json& label_classes) {
    YoloClassLayout layout;
    const std::size_t class_count = label_classes.is_array() ? label_classes.size() : 0;
    for (std::size_t k = 0; k < class_count; ++k) {
        std::string name = read_text(member(label_classes[k], "name")).value_or("");
        layout.names.push_back(name.empty() ? "Class_" + std::to_string(k) : std::move(name));
        layout.class_to_number.push_back(static_cast<long long>(k));
    }
    // Open shapes are not considered: they are skipped when rows are built, so they must not bring
    // in the extra class.
    const bool needs_fallback = std::any_of(shapes.begin(), shapes.end(), [&](const Json& shape) {
        return !is_open_interchange_type(shape_type(shape)) &&
               !yolo_class_index(member(shape, "class_id"), class_count);
    });
    if (needs_fallback) {
        layout.unclassified_number = static_cast<long long>(layout.names.size());
        layout.names.emplace_back("Unclassified");
    }
    return layout;
}

YoloLabels build_yolo_segmentation(const std::vector<Json>& shapes, const Json& label_classes,
                                   double image_width, double image_height) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(image_width > 0) || !(image_height > 0)) {
        throw ValueError("Image dimensions must be positive.");
    }
    YoloClassLayout layout = yolo_class_layout(shapes, label_classes);
    YoloLabels labels;
    // A kind joins the mapping when it is first counted, so its keys keep that order.
    labels.warnings = Json::object();
    const auto count = [&labels](const char* kind) {
        // Looking up a new kind creates a null entry, which the next line turns into 1.
        Json& value = labels.warnings[kind];
        value = value.is_null() ? 1LL : value.get<long long>() + 1;
    };
    for (const Json& shape : shapes) {
        const Ring points = shape_points(shape);
        if (is_open_interchange_type(shape_type(shape)) || points.size() < 3) {
            count("skipped");
            continue;
        }
        // The shape is still written, as its outer outline alone.
        if (yolo_has_cut_outs(shape)) count("holes");
        // This is the same test yolo_class_layout applied, so a closed shape without an index has
        // made that function set unclassified_number; the 0 is only a formal default.
        const std::optional<std::size_t> index =
            yolo_class_index(member(shape, "class_id"), layout.class_to_number.size());
        const long long number =
            index ? layout.class_to_number[*index] : layout.unclassified_number.value_or(0);
        std::string line = std::to_string(number);
        bool outside = false;
        for (const cv::Point2d& point : points) {
            const double x = point.x / image_width;
            const double y = point.y / image_height;
            // On an image 200 wide, x = 250 gives 1.25: it is written as 1.00000000 and the shape
            // is marked. The flag makes "clipped" count shapes, not points.
            if (x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0) outside = true;
            append_coordinate(line, std::clamp(x, 0.0, 1.0));
            append_coordinate(line, std::clamp(y, 0.0, 1.0));
        }
        if (outside) count("clipped");
        labels.text += line;
        labels.text += '\n';
    }
    labels.names = std::move(layout.names);
    return labels;
}

// Returns the classes.txt text first and the YAML text second; in both, the position of a name is
// its class number.
std::pair<std::string, std::string> yolo_metadata_text(const std::vector<std::string>& names) {
    std::string classes;
    for (const std::string& name : names) {
        classes += name;
        classes += '\n';
    }
    std::string yaml = "# Quorrin Studio YOLO segmentation classes\nnames:\n" + numbered_names(names);
    return {std::move(classes), std::move(yaml)};
}

std::string yolo_dataset_yaml_text(const std::vector<std::string>& names) {
    // The image folders match the train, val and test names of workspace_split_folder;
    // "unassigned" has no entry here.
    return "path: .\ntrain: images/train\nval: images/val\ntest: images/test\nnames:\n" +
           numbered_names(names);
}

fs::path write_yolo_metadata(const fs::path& label_path, const std::vector<std::string>& names) {
    const auto [classes, yaml] = yolo_metadata_text(names);
    const fs::path folder = label_path.parent_path();
    // Labels in "img1.txt" get "img1.yaml" beside them, the name read_yolo_class_names looks for.
    // classes.txt has a fixed name, so label files in one folder share it and the last write
    // stands.
    fs::path yaml_path = folder / (label_path.stem().string() + ".yaml");
    atomic_write_bytes(folder / "classes.txt", classes);
    atomic_write_bytes(yaml_path, yaml);
    return yaml_path;
}

// A bad row is counted in `skipped` and does not stop the parse; only unusable image dimensions
// throw.
ParsedYolo parse_yolo(const std::vector<std::string>& lines, double width, double height,
                      const std::optional<std::vector<std::string>>& class_names) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
        throw ValueError("YOLO image dimensions must be finite and positive.");
    }
    ParsedYolo parsed;
    // Stays -1 while no row has been accepted, so no names are then filled in.
    long long highest = -1;
    std::vector<std::string_view> fields;
    std::vector<double> values;
    for (const std::string& raw : lines) {
        const std::string line = strip(raw);
        if (line.empty() || line[0] == '#') continue;
        fields.clear();
        std::size_t start = 0;
        while (start < line.size()) {
            const std::size_t begin = line.find_first_not_of(" \t\r\n\v\f", start);
            if (begin == std::string::npos) break;
            std::size_t end = line.find_first_of(" \t\r\n\v\f", begin);
            if (end == std::string::npos) end = line.size();
            // The fields are views into `line`, so they are valid only until the end of this pass.
            fields.push_back(std::string_view(line).substr(begin, end - begin));
            start = end;
        }
        const std::optional<long long> number = parse_int_text(fields.front());
        values.clear();
        // The upper bound also limits how many names the filling loop at the end can add.
        bool valid = number && *number >= 0 && *number <= MAX_YOLO_CLASS_NUMBER;
        for (std::size_t i = 1; valid && i < fields.size(); ++i) {
            const std::optional<double> value = parse_float_text(fields[i]);
            // Values outside 0..1 make the whole row invalid; unlike on writing, nothing is
            // clamped here.
            valid = value && std::isfinite(*value) && *value >= 0.0 && *value <= 1.0;
            if (valid) values.push_back(*value);
        }
        // Six values are three points, the least a polygon needs, and an odd count leaves an x
        // without its y. A box row such as "0 0.5 0.5 0.2 0.2" has only four values and is
        // skipped.
        if (!valid || values.size() < 6 || values.size() % 2 != 0) {
            ++parsed.skipped;
            continue;
        }
        YoloRow row{*number, {}};
        row.points.reserve(values.size() / 2);
        for (std::size_t i = 0; i < values.size(); i += 2) {
            // Back to pixels: 0.5 on an image 200 wide becomes 100.
            row.points.emplace_back(values[i] * width, values[i + 1] * height);
        }
        highest = std::max(highest, *number);
        parsed.rows.push_back(std::move(row));
    }
    parsed.class_names = class_names.value_or(std::vector<std::string>{});
    // With 2 given names and highest 4, Class_2, Class_3 and Class_4 are added, so any row's
    // number can index the list. Surplus names are kept. The cast keeps the comparison signed; as
    // an unsigned number, -1 would be larger than any size.
    while (static_cast<long long>(parsed.class_names.size()) <= highest) {
        parsed.class_names.push_back("Class_" + std::to_string(parsed.class_names.size()));
    }
    return parsed;
}

std::vector<std::string> utf8_text_lines(std::string_view bytes, std::string_view what) {
    // The byte order mark goes first, or it would stick to the first line; positions in the error
    // message therefore count from after it.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (const std::optional<std::size_t> bad = first_invalid_utf8(bytes)) {
        throw ValueError(fmt::format("{} is not UTF-8 text (invalid byte at position {}).", what, *bad));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(bytes.substr(start));
            break;
        }
        lines.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
        // CR LF is one line end, while a lone CR or LF also ends a line: "a\r\n\nb" gives "a", an
        // empty line and "b". A line end at the very end of the text adds no empty line.
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    return lines;
}

std::vector<std::string> read_yolo_label_lines(const fs::path& path) {
    return utf8_text_lines(read_file_bytes(path), path.filename().string());
}

std::vector<std::string> class_names_from_classes_text(std::string_view bytes) {
    std::vector<std::string> names;
    for (const std::string& line : utf8_text_lines(bytes, "classes.txt")) {
        std::string name = strip(line);
        // Blank lines do not use up a number: in "cat", blank, "dog", dog is class 1.
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// Skips ahead to the first line starting with "names:" and takes an inline value from that line or
// the indented block after it. Nothing is returned if neither yields names, so that the caller can
// try another file.
std::optional<std::vector<std::string>> class_names_from_yaml_text(std::string_view bytes) {
    std::map<long long, std::string> numbered;
    std::vector<std::string> sequence;
    bool in_block = false;
    for (const std::string& line : utf8_text_lines(bytes, "The class YAML")) {
        const std::string trimmed = strip(line);
        if (!in_block) {
            if (!trimmed.starts_with("names:")) continue;
            in_block = true;
            const std::string rest = strip(std::string_view(trimmed).substr(6));
            if (rest.empty()) continue;
            if (const std::optional<InlineValue> value = parse_inline(rest)) {
                if (std::optional<std::vector<std::string>> names = inline_names(*value)) {
                    return names;
                }
            }
            // An inline value that cannot be read is passed over, and the lines below are still
            // tried as a block.
            continue;
        }
        if (trimmed.empty()) continue;
        if (!is_indented(line)) {
            // A comment at the left margin does not end the block; any other unindented line does,
            // as it starts the next key.
            if (line[0] == '#') continue;
            break;
        }
        if (const auto entry = numbered_line(line)) {
            // Numbers above the limit are ignored, since the list built below is as long as the
            // highest number. A repeated number keeps its last value.
            if (entry->first <= MAX_YOLO_CLASS_NUMBER) numbered[entry->first] = numbered_value(entry->second);
            continue;
        }
        if (trimmed[0] == '-') {
            const std::string value = strip(std::string_view(trimmed).substr(1));
            if (value.empty()) continue;
            // Handles quoted names with escapes and plain numbers; a bare word is no literal and
            // is taken as it stands, without outer quotes.
            const std::optional<InlineValue> literal = parse_inline(value);
            if (literal && literal->kind == InlineValue::Kind::scalar) {
                sequence.push_back(literal->scalar.as_name());
            } else {
                sequence.push_back(strip_quotes(value));
            }
        }
    }
    // Numbered entries win if the block mixes them with dashed ones.
    if (!numbered.empty()) {
        // The map is sorted by key, so its last entry is the highest number. Gaps are filled to
        // keep positions right: 0: cat and 2: dog give cat, Class_1, dog.
        const long long highest = numbered.rbegin()->first;
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(highest + 1));
        for (long long k = 0; k <= highest; ++k) {
            const auto found = numbered.find(k);
            names.push_back(found != numbered.end() ? found->second : "Class_" + std::to_string(k));
        }
        return names;
    }
    if (!sequence.empty()) return sequence;
    return std::nullopt;
}

std::vector<std::string> read_yolo_class_names(const fs::path& label_path) {
    const fs::path folder = label_path.parent_path();
    bool exists = false;
    const std::string classes = read_optional_file(folder / "classes.txt", exists);
    // An existing classes.txt settles the matter, even if it holds no names; the YAML files are
    // then not looked at.
    if (exists) return class_names_from_classes_text(classes);
    // The YAML named after the label file goes before the folder's data.yaml, and one that yields
    // no names lets the next be tried.
    for (const fs::path& yaml : {folder / (label_path.stem().string() + ".yaml"), folder / "data.yaml"}) {
        const std::string text = read_optional_file(yaml, exists);
        if (!exists) continue;
        if (std::optional<std::vector<std::string>> names = class_names_from_yaml_text(text)) {
            return *names;
        }
    }
    return {};
}

}  // namespace quorrin
