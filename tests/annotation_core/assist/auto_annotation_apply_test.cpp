/*
 * Pins how an analysed proposal becomes a stored shape and how a state file is copied for backup.
 * The first test feeds hand-made analyses to batch_shape together with the shapes already held,
 * then appends each result before the next call, so numbering and colouring are checked as the
 * list grows. The second test has Python compare the copy with its source, so the result does not
 * rest on the C++ file code under test.
 */
#include "annotation_core/assist/auto_annotation_apply.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "annotation_core/json/json_files.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::J;

AnalyzedObjectProposal apply_analysis(long long suggested = -1) {
    AnalyzedObjectProposal a;
    a.proposal.points = {{10, 10}, {40, 10}, {40, 30}, {10, 30}};
    a.proposal.confidence = 0.9;
    a.suggested_class_id = suggested;
    return a;
}

// These shapes carry a name and nothing else, which is all the naming cases vary; the colour cases
// also depend on how many there are.
std::vector<Json> apply_named(const std::vector<std::string>& names) {
    std::vector<Json> shapes;
    for (const std::string& name : names) shapes.push_back({{"name", name}});
    return shapes;
}

TEST(AutoAnnotationApply, NewShapesAreNamedAndColouredPastWhatTheItemHolds) {
    const Json classes = J(R"([{"name": "Screw", "pattern": "Screw_#", "color": "#112233"},
                               {"name": "Nut"}, {}])");
    const std::vector<std::string> palette = {"red", "green", "blue", "purple"};
    struct Case {
        std::vector<std::string> existing;
        long long suggested;
        std::optional<long long> override_class;
        std::vector<std::string> expected;  // names of two added shapes
        std::vector<std::string> colours;
        long long class_id;
    };
    // The next number goes past both the shape count and the highest trailing number: A and B give
    // P3, while Poly7 alone gives P8. Unclassed shapes step along the palette by shape count, so
    // two held shapes lead to blue, then purple. Classed shapes keep one colour, and a class
    // without a name is called by its index plus one, as in Class 3.
    const Case cases[] = {
        {{"Screw_3", "A"}, 0, std::nullopt, {"Screw_4", "Screw_5"}, {"#112233", "#112233"}, 0},
        {{"A", "B"}, -1, std::nullopt, {"P3", "P4"}, {"blue", "purple"}, -1},
        {{}, 1, std::nullopt, {"Nut_1", "Nut_2"}, {"red", "red"}, 1},
        {{"x"}, 2, std::nullopt, {"Class 3_2", "Class 3_3"}, {"red", "red"}, 2},
        // The user's class wins over the suggestion; an index naming no class is unclassed.
        {{}, 0, 1, {"Nut_1", "Nut_2"}, {"red", "red"}, 1},
        {{"Poly7"}, 0, 9, {"P8", "P9"}, {"green", "blue"}, -1},
    };
    for (const Case& c : cases) {
        std::vector<Json> shapes = apply_named(c.existing);
        std::vector<std::string> names, colours;
        for (int i = 0; i < 2; ++i) {
            Json shape = batch_shape(apply_analysis(c.suggested), shapes, classes, "P#", palette, true,
                                     c.override_class);
            names.push_back(shape["name"]);
            colours.push_back(shape["color"]);
            EXPECT_EQ(shape["class_id"], c.class_id);
            EXPECT_EQ(shape["group"], "Default");
            EXPECT_EQ(shape["locked"], false);
            EXPECT_FALSE(shape.contains("pixels"));
            // Appending the shape makes the second pass number past the first; the move comes last
            // because the checks above still read it.
            shapes.push_back(std::move(shape));
        }
        EXPECT_EQ(names, c.expected) << c.expected[0];
        EXPECT_EQ(colours, c.colours) << c.expected[0];
    }
}

TEST(AutoAnnotationApply, BackupsAreByteCopiesKeepingModeAndNanosecondTime) {
    const fs::path folder = fs::temp_directory_path() / "auto_annotation_apply_backup";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path source = folder / "state.json";
    // The length of 19 is given because the text holds a zero byte, where a plain C string would
    // end.
    atomic_write_bytes(source, std::string("{\"polygons\": []}\n\x00\xff", 19), 0640);
    // The second entry is the modification time. Its nanoseconds use all nine digits, so a copy
    // rounded to microseconds would fail.
    const struct timespec times[2] = {{1700000000, 123456789}, {1700000001, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const fs::path backup = folder / "state.json.pre-auto-x.bak";
    copy_file_preserving(source, backup);
    const std::string python = oracle::run_python(
        "import os\n"
        "a, b = " + oracle::python_literal(source.string()) + ", " + oracle::python_literal(backup.string()) + "\n"
        "sa, sb = os.stat(a), os.stat(b)\n"
        "print(open(a, 'rb').read() == open(b, 'rb').read(), sa.st_mtime_ns == sb.st_mtime_ns,"
        " sb.st_mtime_ns, oct(sb.st_mode & 0o7777))\n");
    EXPECT_EQ(python, "True True 1700000001987654321 0o640\n");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorrin
