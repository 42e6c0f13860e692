#include "annotation_core/formats/pixel_csv_reader.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"

namespace quorrin {
namespace {

const std::vector<std::string> kPalette = {"red", "green"};

// "X,Y,Code" then one row per pixel of a 3 x 3 block at (1, 1), each row made by `row`
// from its x and y.
template <class Row>
std::string block_csv(const std::string& header, Row&& row) {
    std::string text = header + "\n";
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 3; ++x) text += row(x, y) + "\n";
    }
    return text;
}

std::vector<std::string> names_of(const std::vector<Json>& shapes) {
    std::vector<std::string> names;
    for (const Json& shape : shapes) names.push_back(shape["name"].get<std::string>());
    return names;
}

// Unescaped fields of one record used to share storage that a later field of the same record
// could reallocate, leaving the code cell pointing into freed memory; the shortest case was
// the 23-byte row `0,0,"a"b,"c"d`.
TEST(PixelCsvReader, EscapedFieldsKeepTheirTextWhileLaterColumnsAreRead) {
    struct Case {
        const char* what;
        std::string header;
        std::string row_format;  // {0} x, {1} y
        std::string name;
    };
    const std::string long_code(40, 'L');
    const std::vector<Case> cases = {
        {"text after the closing quote, then another", "X,Y,Code", "{0},{1},\"a\"b,\"c\"d", "ab"},
        {"code first, many escaped columns after it", "Code,X,Y",
         "\"q\"\"r\",{0},{1},\"1\"x,\"2\"x,\"3\"x,\"4\"x,\"5\"x,\"6\"x,\"7\"x,\"8\"x,\"9\"x", "q\"r"},
        {"quoted coordinates around the code", "x,code,y", "\"{0}\",\"s\"t,\"{1}\"", "st"},
        {"long escaped code among short ones", "y,x,code,extra",
         fmt::format("{{1}},{{0}},\"{}\"\"\",\"e\"\"\"", long_code), long_code + '"'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = block_csv(c.header, [&](int x, int y) {
            return fmt::format(fmt::runtime(c.row_format), x, y);
        });
        const std::vector<Json> shapes = read_pixel_csv_shapes(text, {8, 8}, kPalette);
        EXPECT_EQ(names_of(shapes), std::vector<std::string>{c.name});
    }
    // The original reproducer: one pixel is no region, and the reader says so.
    try {
        read_pixel_csv_shapes("X,Y,Code\n0,0,\"a\"b,\"c\"d\n", {4, 4}, kPalette);
        FAIL() << "a single pixel has no area";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "CSV contains no valid filled polygon regions.");
    }
}

// Rows of different codes and shapes interleave, so the code cell of each row is compared
// with the previous row's after both were unescaped into the same column's buffer.
TEST(PixelCsvReader, InterleavedEscapedCodesGoToTheirOwnShapes) {
    std::string text = "x,y,code,note\n";
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            text += fmt::format("{},{},\"A\"1,\"n\"\"\"\n", x, y);
            text += fmt::format("{},{},\"B\"\"2\",\"m\"x\n", x + 5, y);
        }
    }
    const std::vector<Json> shapes = read_pixel_csv_shapes(text, {10, 10}, kPalette);
    EXPECT_EQ(names_of(shapes), (std::vector<std::string>{"A1", "B\"2"}));
    EXPECT_EQ(shapes[0]["color"], "red");
    EXPECT_EQ(shapes[1]["color"], "green");
    EXPECT_GE(shapes[1]["points"][0][0].get<int>(), 5);
}

}  // namespace
}  // namespace quorrin
