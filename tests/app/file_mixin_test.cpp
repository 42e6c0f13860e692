// Shape serialisation, document capture, the image file name and the drawing and pixel-CSV
// readers of the application object, on a 40 x 30 image.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_records.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/geometry/geometry.h"
#include "annotation_core/geometry/palette.h"
#include "annotation_core/json/json_files.h"
#include "qt_support/test_app.h"
#include "runtime/history.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::EventRecorder;
using testing::TestApp;

// Checks how the application object turns drawing files and pixel CSV files into its live
// document, and how it gives that document back. Tests write small files into a folder of their
// own, load them through app, and compare the shapes, pixel sets, occupancy and remaining state.
// The refusal test seeds a document first and requires a failing load to change nothing and emit
// no event. Later tests serialise single shapes, capture the whole document apart from the live
// one, and check that a capture shares unchanged records with the journal.
constexpr int kFileWidth = 40;
constexpr int kFileHeight = 30;

Json file_ring(std::initializer_list<std::pair<int, int>> points) {
    Json result = Json::array();
    for (const auto& [x, y] : points) result.push_back(Json::array({x, y}));
    return result;
}

// Json keeps its keys in insertion order and compares that order too. Parsing the text into
// nlohmann::json, which sorts its keys, makes two mappings equal when only the order differs.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The null pixels mean "not computed yet"; _refresh_polygon_pixels() fills them in where a test
// needs them.
ShapeRecord live(Json data) { return ShapeRecord{std::move(data), nullptr}; }

// Returns the keys in the order of the mapping itself, so a test can check the order in which
// fields are stored.
std::vector<std::string> file_keys(const Json& mapping) {
    std::vector<std::string> keys;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Gives (x, y) pairs, x from the column and y from the row. A set ignores the order of the pixels,
// and a record with null pixels gives an empty one.
std::set<std::pair<int, int>> pixel_set(const ShapeRecord& shape) {
    std::set<std::pair<int, int>> result;
    if (shape.pixels) {
        for (const PixelCoord& pixel : *shape.pixels) result.insert({pixel.column, pixel.row});
    }
    return result;
}

// Rows "x,y,code" for every pixel of the rectangle [x0, x1] x [y0, y1].
std::string block_rows(int x0, int y0, int x1, int y1, const std::string& code) {
    std::string rows;
    // Both ends are included: block_rows(20, 10, 23, 12, "Two") yields 4 x 3 = 12 rows. The code
    // is written without quotes, so it must hold no comma, quote or line break.
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) rows += fmt::format("{},{},{}\n", x, y, code);
    }
    return rows;
}

// The message of the ValueError that `load` raises; "" when it raises none.
std::string load_error(const std::function<void()>& load) {
    // Only a ValueError becomes text; any other exception leaves this function and fails the test.
    try {
        load();
    } catch (const ValueError& error) {
        return error.what();
    }
    return "";
}

class FileMixinTest : public ::testing::Test {
protected:
    FileMixinTest() {
        // mkdtemp() writes the generated name over the X characters of pattern itself, which is
        // why it needs a modifiable string. folder_ takes its own copy before pattern is
        // destroyed.
        std::string pattern = (fs::temp_directory_path() / "file-mixin-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        app.cv_image = cv::Mat::zeros(kFileHeight, kFileWidth, CV_8UC3);
        // Copying a cv::Mat shares its pixels, so each image member gets its own clone.
        app.image = app.cv_image.clone();
        app.cv_image_raw = app.cv_image.clone();
        app.used_mask = Occupancy(cv::Size(kFileWidth, kFileHeight));
    }
    ~FileMixinTest() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        // Binary mode keeps CR LF and the byte-order mark exactly as given. The temporary stream
        // closes at the end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The document the readers must replace or, when they refuse, leave as it is.
    void seed_document() {
        app.set_label_classes(Json::array({{{"name", "Cell"}, {"color", "#00FF00"}}}));
        app.set_active_class_index(0);
        ShapeRecord square = live({{"points", file_ring({{1, 1}, {5, 1}, {5, 5}, {1, 5}})},
                                   {"name", "Old"},
                                   {"class_id", 0}});
        // The pixels are computed on the local record first, because set_polygons() receives a
        // copy of it.
        app._refresh_polygon_pixels(square);
        app.set_polygons({square});
        app.rebuild_used_mask();
        app.schema_state.document_metadata = Json{{"document_id", "old-id"}};
    }

    // Must be declared before app, which is a reference into it: members are initialised in the
    // order of their declaration.
    TestApp fixture;
    OstrealApp& app = fixture.app;
    fs::path folder_;
};

// --- pixel CSV -------------------------------------------------------------------------

struct HeaderCase {
    const char* what;
    std::string header;
    std::string row_format;  // {0} x, {1} y, {2} code
    std::string error;       // empty: one 3 x 3 shape "A" is read
};

TEST_F(FileMixinTest, CsvHeaderNamesAnyCaseBlanksOrderAndExtraColumns) {
    const std::vector<HeaderCase> cases = {
        {"plain", "x,y,code", "{0},{1},{2}", ""},
        {"case and blanks", " X ,y,  CODE ", "{0},{1},{2}", ""},
        {"order and extra columns", "Code,extra,Y,x", "{2},zz,{1},{0}", ""},
        {"byte-order mark and CR LF", "\xEF\xBB\xBFx,y,code\r", "{0},{1},{2}\r", ""},
        // The first column of a repeated name counts; the second x would move the pixels.
        {"repeated name", "x,y,code,x", "{0},{1},{2},{1}", ""},
        {"quoted names", "\"x\",\"y\",\"code\"", "\"{0}\",{1},\"{2}\"", ""},
        {"no code column", "x,y,name", "{0},{1},{2}", "CSV must contain headers: X, Y, Code (any case)"},
        {"no y column", "x,code", "{0},{2}", "CSV must contain headers: X, Y, Code (any case)"},
        {"empty file", "", "", "CSV has no header row."},
        {"byte-order mark only", "\xEF\xBB\xBF", "", "CSV has no header row."},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The two headers without any column get no line break, so those files really hold
        // nothing, or nothing but the byte-order mark.
        std::string text = c.header.empty() || c.header == "\xEF\xBB\xBF" ? c.header : c.header + "\n";
        if (!c.row_format.empty()) {
            // The ranges, x 10 to 12 and y 2 to 4, do not overlap. If the columns were read the
            // wrong way round, the pixel (10, 2) checked below would be missing.
            for (int y = 2; y <= 4; ++y) {
                for (int x = 10; x <= 12; ++x) {
                    // fmt::runtime() is needed because the format comes from the table and not
                    // from a literal. An argument may be used twice: the repeated-name case puts y
                    // into its second x column.
                    text += fmt::format(fmt::runtime(c.row_format), x, y, "A") + "\n";
                }
            }
        }
        const fs::path path = write("header.csv", text);
        if (!c.error.empty()) {
            EXPECT_EQ(load_error([&] { app.load_from_csv(path); }), c.error);
            continue;
        }
        app.load_from_csv(path);
        // The document is not cleared between cases, so a count of one also shows that a load
        // replaces the shapes instead of adding to them.
        ASSERT_EQ(app.polygons().size(), 1u);
        EXPECT_EQ(shape_name(app.polygons()[0].data), "A");
        EXPECT_EQ(pixel_set(app.polygons()[0]).size(), 9u);
        EXPECT_TRUE(pixel_set(app.polygons()[0]).count({10, 2}));
    }
}

// A pixel CSV written from a document of filled shapes reads back as one shape per name.
TEST_F(FileMixinTest, CsvFromExportedPixelsGivesOneShapePerNameWithHoles) {
    ShapeRecord solid = live({{"points", file_ring({{2, 2}, {9, 2}, {9, 8}, {2, 8}})}, {"name", "Solid"}});
    ShapeRecord framed = live({{"points", file_ring({{15, 3}, {30, 3}, {30, 20}, {15, 20}})},
                               {"holes", Json::array({file_ring({{19, 7}, {26, 7}, {26, 16}, {19, 16}})})},
                               {"name", "say \"hi\", twice"}});
    app._refresh_polygon_pixels(solid);
    app._refresh_polygon_pixels(framed);
    std::string text = "\xEF\xBB\xBFx,y,code\r\n";
    for (const ShapeRecord* shape : {&solid, &framed}) {
        std::string code = shape_name(shape->data);
        std::string quoted = "\"";
        // A quote inside a quoted CSV field is doubled. The name say "hi", twice is written as
        // "say ""hi"", twice", and its comma then no longer separates fields.
        for (char c : code) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        // The pixels can be dereferenced here because both shapes were refreshed above.
        for (const PixelCoord& p : *shape->pixels) text += fmt::format("{},{},{}\r\n", p.column, p.row, quoted);
    }
    app.load_from_csv(write("export.csv", text));

    const auto& shapes = app.polygons();
    ASSERT_EQ(shapes.size(), 2u);
    // Codes in code-point order: 'S' before 's'.
    EXPECT_EQ(shape_name(shapes[0].data), "Solid");
    EXPECT_EQ(shape_name(shapes[1].data), "say \"hi\", twice");
    EXPECT_EQ(pixel_set(shapes[0]), pixel_set(solid));
    EXPECT_EQ(shapes[0].data["holes"], Json::array());
    ASSERT_EQ(shapes[1].data["holes"].size(), 1u);
    const auto framed_pixels = pixel_set(shapes[1]);
    EXPECT_TRUE(framed_pixels.count({15, 3}));
    // (22, 11) is in the middle of the hole, which spans x 19 to 26 and y 7 to 16, while (15, 3)
    // above is the outer corner.
    EXPECT_FALSE(framed_pixels.count({22, 11}));
    // The file gives no colours. Each shape takes the palette colour at the place of its code in
    // the sorted list, so "Solid" gets the first and the second code the next.
    EXPECT_EQ(shapes[0].data["color"], "red");
    EXPECT_EQ(shapes[1].data["color"], "green");
    EXPECT_EQ(file_keys(shapes[0].data),
              (std::vector<std::string>{"shape_type", "points", "holes", "color", "name", "group",
                                        "class_id", "locked"}));
    EXPECT_EQ(shapes[0].data["shape_type"], "polygon");
    EXPECT_EQ(shapes[0].data["group"], "Default");
    EXPECT_EQ(shapes[0].data["class_id"], -1);
    EXPECT_EQ(shapes[0].data["locked"], false);
    // These are the corners of the rectangle that was written, but in the opposite turn: the
    // outline traced from the pixels goes down from (2, 2) first, whereas the input went right.
    EXPECT_EQ(shapes[0].data["points"], file_ring({{2, 2}, {2, 8}, {9, 8}, {9, 2}}));
}

TEST_F(FileMixinTest, CsvRegionsOfOneCodeAreNumberedAndDegenerateOnesGiveNoShape) {
    std::string text = "x,y,code\n";
    // The two separate blocks have 3 x 3 = 9 and 4 x 3 = 12 pixels, so their sizes tell them apart
    // whichever number each one gets.
    text += block_rows(1, 1, 3, 3, "Two") + block_rows(20, 10, 23, 12, "Two");
    text += "30,25,Dot\n";                          // a single pixel
    text += block_rows(5, 20, 15, 20, "Line");      // one pixel wide
    text += block_rows(30, 1, 32, 3, "Gap") + "36,1,Gap\n";  // a skipped dot keeps its number
    app.load_from_csv(write("regions.csv", text));

    // Collected by name, because the order in which regions of one code are traced is not part of
    // what is tested.
    std::map<std::string, std::size_t> pixels_by_name;
    for (const ShapeRecord& shape : app.polygons()) {
        pixels_by_name[shape_name(shape.data)] = pixel_set(shape).size();
    }
    // The dot beside "Gap" is numbered in tracing order, so the block is _1 or _2.
    const std::string gap = pixels_by_name.count("Gap_1") ? "Gap_1" : "Gap_2";
    // For the two "Two" entries this line fixes the names only, as their sizes are taken from the
    // map itself. The sizes follow in the next check, as a set, since either block may be numbered
    // first.
    EXPECT_EQ(pixels_by_name, (std::map<std::string, std::size_t>{
                                  {gap, 9}, {"Two_1", pixels_by_name["Two_1"]}, {"Two_2", pixels_by_name["Two_2"]}}));
    EXPECT_EQ((std::set<std::size_t>{pixels_by_name["Two_1"], pixels_by_name["Two_2"]}),
              (std::set<std::size_t>{9, 12}));
    // Codes sorted: Dot, Gap, Line, Two; Two is the fourth and takes the fourth colour.
    EXPECT_EQ(app.polygons().back().data["color"], std::string(PALETTE_COLOR_NAMES[3]));

    // Both regions are degenerate: one pixel, and a row of five pixels at y 9. With no shape left
    // the load is refused; it does not end in an empty document.
    EXPECT_EQ(load_error([&] {
                  app.load_from_csv(write("dot.csv", "x,y,code\n4,4,Dot\n" + block_rows(5, 9, 9, 9, "L")));
              }),
              "CSV contains no valid filled polygon regions.");
}

TEST_F(FileMixinTest, CsvColoursFollowCodePointOrderOfAllReadCodes) {
    std::string text = "x,y,code\n";
    text += block_rows(1, 1, 2, 2, "b") + block_rows(5, 1, 6, 2, "A") + block_rows(9, 1, 10, 2, "a");
    app.load_from_csv(write("colours.csv", text));
    ASSERT_EQ(app.polygons().size(), 3u);
    // The codes sort by code point, 'A' (65), 'a' (97), 'b' (98), although the file lists "b"
    // first. The colours follow the sorted order and not that of the rows.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "red"}, {"a", "green"}, {"b", "blue"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shape_name(app.polygons()[i].data), expected[i].first);
        EXPECT_EQ(app.polygons()[i].data["color"], expected[i].second);
    }
}

// Rows without whole-number coordinates are skipped and pixels outside the image ignored;
// either would otherwise add a second region and rename "A" to "A_1".
TEST_F(FileMixinTest, CsvSkipsBadRowsAndIgnoresPixelsOutsideTheImage) {
    std::string text = "x,y,code\n";
    text += block_rows(1, 1, 3, 3, "A");
    // "1e1" is ten as a floating-point number, yet it is skipped like "3.5": a coordinate has to
    // be written as a whole number.
    text += "3.5,20,A\n20,abc,A\n,20,A\n20\n\n1e1,20,A\n";  // not whole numbers, missing y
    // Valid pixels run from 0 to 39 in x and from 0 to 29 in y, so 40 and 30 are the first values
    // beyond the edges.
    text += "40,5,A\n-1,5,A\n5,30,A\n";                  // x = width, negative, y = height
    text += "99,99,0\n";                                 // a code with no pixel in the image
    // (21, 21) is also the centre of the block that follows. The result of 9 pixels shows that the
    // blanks are trimmed, that a blank code joins the empty one, and that a pixel given twice
    // counts once.
    text += " 21 , 21 ,   \n" + block_rows(20, 20, 22, 22, "");  // blanks; empty code is "Poly"
    // This row must be dropped and not filed under the empty code, where it would be a second
    // region and give "Poly" a number.
    text += "25,25\n";  // cut short before its code cell
    app.load_from_csv(write("rows.csv", text));

    ASSERT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(shape_name(app.polygons()[0].data), "A");
    EXPECT_EQ(pixel_set(app.polygons()[0]).size(), 9u);
    EXPECT_EQ(shape_name(app.polygons()[1].data), "Poly");
    EXPECT_EQ(pixel_set(app.polygons()[1]).size(), 9u);
    // "0" sorts first and takes the first colour although it gives no shape.
    EXPECT_EQ(app.polygons()[0].data["color"], "green");
    EXPECT_EQ(app.polygons()[1].data["color"], "blue");
}

TEST_F(FileMixinTest, CsvThatIsNotUtf8IsRefused) {
    const std::string error = load_error(
        [&] { app.load_from_csv(write("latin1.csv", "x,y,code\n" + block_rows(1, 1, 3, 3, "Gr\xFC"))); });
    // The position counts bytes from zero: the header with its line break takes 9 bytes (0 to 8),
    // "1,1,Gr" takes 6 more (9 to 14), and the byte that cannot be decoded is at 15.
    EXPECT_EQ(error, "CSV is not UTF-8 text: invalid byte at position 15.");
}

TEST_F(FileMixinTest, CsvLoadReplacesTheWholeDocumentWritableAndClean) {
    seed_document();
    // From here on the state is set to values that differ from those of a new document, so each
    // expectation after the load shows a reset and not something that was so before.
    app.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}},
                            {"Extra", {{"visible", false}, {"locked", true}}}});
    app.set_measurement_calibration(Json{{"points", Json::array()}, {"ratio", 2.0}, {"unit", "mm"}});
    app.set_document_read_only(true);
    app.set_unsaved_changes(true);
    // Created after the set-up, so that the events of these setters are not taken for events of
    // the load.
    EventRecorder recorder(app._ensure_event_bus());

    app.load_from_csv(write("doc.csv", "x,y,code\n" + block_rows(1, 1, 4, 4, "P7") +
                                           block_rows(10, 10, 12, 12, "Q")));

    ASSERT_EQ(app.polygons().size(), 2u);
    EXPECT_EQ(app.polygon_visibility(), (std::vector<bool>{true, true}));
    EXPECT_EQ(app.group_meta(), (Json{{"Default", {{"visible", true}, {"locked", false}}}}));
    EXPECT_EQ(app.layer_order(), (std::vector<std::string>{"Default"}));
    EXPECT_EQ(app.label_classes(), Json::array());
    EXPECT_FALSE(app.active_class_index());
    EXPECT_EQ(app.measurement_calibration(),
              (Json{{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}}));
    EXPECT_EQ(app.document_extensions(), Json::object());
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_FALSE(app.document_read_only());
    EXPECT_EQ(app.schema_state.document_metadata, Json::object());
    // The blocks do not touch: 4 x 4 = 16 pixels for "P7" and 3 x 3 = 9 for "Q".
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask()), 16 + 9);
    EXPECT_EQ(app.used_mask.mask().at<std::uint8_t>(10, 10), 255);
    EXPECT_EQ(app.polygon_counter, 8);  // re-seeded from "P7" under the pattern "P#"
    // The two codes used palette entries 0 and 1, so the next shape continues with 2.
    EXPECT_EQ(app.color_index, 2);
    const auto names = recorder.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "document.replaced"), names.end());
}

// --- drawing JSON ----------------------------------------------------------------------

TEST_F(FileMixinTest, DrawingJsonRoundTripRestoresShapesClassesAndGroups) {
    app.set_label_classes(Json::array({{{"name", "Cell"}, {"color", "#00FF00"}},
                                       {{"name", "Nucleus"}, {"color", "#0000FF"}}}));
    app.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}},
                            {"Top", {{"visible", false}, {"locked", true}}}});
    app.set_layer_order({"Default", "Top"});
    app.set_polygons({
        live({{"points", file_ring({{2, 2}, {20, 2}, {20, 20}, {2, 20}})},
              {"holes", Json::array({file_ring({{8, 8}, {14, 8}, {14, 14}, {8, 14}})})},
              {"name", "Framed"}, {"group", "Top"}, {"class_id", 1}, {"color", "blue"}}),
        live({{"shape_type", "circle"}, {"center", Json::array({30.0, 10.0})}, {"radius", 4.5},
              {"points", file_ring({{26, 10}, {30, 6}, {34, 10}, {30, 14}})}, {"name", "Round"}}),
        live({{"shape_type", "bspline"}, {"points", file_ring({{2, 27}, {20, 25}, {38, 27}})},
              {"name", "Curve"}, {"locked", true}}),
    });
    app.set_polygon_visibility({true, false, true});
    app.set_measurement_calibration(Json{{"points", Json::array()}, {"ratio", 2.5}, {"unit", "mm"}});
    app.set_document_extensions(Json{{"lab.note", "kept"}});

    // The stored forms are taken before the document is emptied and serve as the reference after
    // the load.
    std::vector<Json> stored;
    for (std::size_t i = 0; i < app.polygons().size(); ++i) {
        stored.push_back(app._serialize_polygon(app.polygons()[i], static_cast<long long>(i)));
    }
    const Json classes = app.label_classes();
    // The state is put together by hand from the live document, so this round trip does not depend
    // on _capture_annotation_state().
    AnnotationState::Fields fields;
    fields.shapes = Json(stored);
    fields.visibility = Json(app.polygon_visibility());
    fields.groups = app.group_meta();
    fields.layer_order = Json(app.layer_order());
    fields.label_classes = classes;
    fields.calibration = app.measurement_calibration();
    fields.extensions = app.document_extensions();
    const Json payload = build_drawing_payload(AnnotationState(fields));
    const fs::path path = folder_ / "drawing.json";
    atomic_write_json(path, payload);

    // Clearing the shapes and classes makes sure that what is compared later came from the file.
    // The unsaved flag and the active class are set so that the load has something to reset.
    app.set_polygons({});
    app.set_label_classes(Json::array());
    app.set_active_class_index(0);
    app.set_unsaved_changes(true);
    const MigrationResult result = app.load_from_json(path);

    // The payload was built in the current schema, so nothing has to be migrated and the document
    // stays writable.
    EXPECT_FALSE(result.migrated());
    EXPECT_FALSE(result.read_only);
    ASSERT_EQ(app.polygons().size(), stored.size());
    // Builds the expected occupancy independently, as the union of the masks of the closed shapes.
    cv::Mat expected_used = cv::Mat::zeros(kFileHeight, kFileWidth, CV_8UC1);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const ShapeRecord& shape = app.polygons()[i];
        // Defaults that were missing come last in the first stored form, in place after a load.
        EXPECT_EQ(unordered(app._serialize_polygon(shape, static_cast<long long>(i))),
                  unordered(stored[i]))
            << i;
        // Pixels are not part of the stored form. The load has to compute them from the geometry,
        // so they are compared with a fresh computation for the same image size.
        EXPECT_EQ(*shape.pixels, polygon_pixels(shape.data, cv::Size(kFileWidth, kFileHeight))) << i;
        if (!type_in(OPEN_SHAPE_TYPES, shape_type(shape.data))) {
            expected_used |= *app._polygon_mask(shape.data);
        }
    }
    EXPECT_EQ(app.label_classes(), classes);
    EXPECT_FALSE(app.active_class_index());
    EXPECT_EQ(app.polygon_visibility(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(app.group_meta()["Top"], (Json{{"visible", false}, {"locked", true}}));
    EXPECT_EQ(app.layer_order(), (std::vector<std::string>{"Default", "Top"}));
    EXPECT_EQ(app.measurement_calibration()["ratio"], 2.5);
    EXPECT_EQ(app.document_extensions(), (Json{{"lab.note", "kept"}}));
    EXPECT_FALSE(app.unsaved_changes());
    EXPECT_EQ(app.schema_state.document_metadata["document_id"], payload["document_id"]);
    // A backup source is recorded for a migrated file; this one was already current.
    EXPECT_FALSE(app.schema_state._schema_backup_source);
    // Open curves take no room in the occupancy.
    EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != expected_used), 0);
    // Row 26, column 20 is close to the middle of the curve, whose points go from y 27 through 25
    // back to 27. Had the curve been filled in, this is where it would show.
    EXPECT_EQ(app.used_mask.mask().at<std::uint8_t>(26, 20), 0);
}

TEST_F(FileMixinTest, OlderOrUnknownDrawingIsMigratedOrOpenedReadOnly) {
    const Json square = {{"points", file_ring({{1, 1}, {6, 1}, {6, 6}, {1, 6}})}, {"name", "Sq"}};
    const fs::path old_path = folder_ / "old.json";
    // A bare list of polygons without a schema version is read as version 1.
    atomic_write_json(old_path, Json{{"polygons", Json::array({square})}});
    const MigrationResult migrated = app.load_from_json(old_path);
    EXPECT_TRUE(migrated.migrated());
    EXPECT_EQ(migrated.source_version, 1);
    EXPECT_EQ(app.schema_state._schema_backup_source, old_path);
    EXPECT_FALSE(app.document_read_only());
    ASSERT_EQ(app.polygons().size(), 1u);
    // The corners run from 1 to 6 and the edges belong to the shape, which gives 6 x 6 = 36
    // pixels.
    EXPECT_EQ(pixel_set(app.polygons()[0]).size(), 36u);

    Json future_fields = build_drawing_payload(AnnotationState::from_mapping({{"polygons", Json::array({square})}}));
    // The payload is valid apart from this one key, so the read-only state can have no other
    // cause.
    future_fields["polygons"][0]["sparkle"] = true;
    const fs::path unknown_path = folder_ / "unknown.json";
    atomic_write_json(unknown_path, future_fields);
    const MigrationResult read_only = app.load_from_json(unknown_path);
    EXPECT_FALSE(read_only.migrated());
    EXPECT_TRUE(read_only.read_only);
    EXPECT_TRUE(app.document_read_only());
    // The load before this one had set the backup source, so a load that migrates nothing has to
    // clear it.
    EXPECT_FALSE(app.schema_state._schema_backup_source);
}

// --- refusals --------------------------------------------------------------------------

TEST_F(FileMixinTest, RefusedFilesLeaveTheDocumentUntouched) {
    // This payload and the next are valid but for one field, a version that is too high and a
    // negative ratio, so each refusal has a single cause.
    Json future = build_drawing_payload(AnnotationState());
    future["schema_version"] = 99;
    Json bad_calibration = build_drawing_payload(AnnotationState());
    bad_calibration["measurement_calibration"] = Json{{"ratio", -1.0}};
    // The loads are kept as callables so that they run after seed_document() below. Most of them
    // write their own input first, and the two "missing" cases name a file that does not exist.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"csv without code", [&] { app.load_from_csv(write("a.csv", "x,y\n1,1\n")); }},
        {"csv without regions", [&] { app.load_from_csv(write("b.csv", "x,y,code\n1,1,A\n")); }},
        {"missing csv", [&] { app.load_from_csv(folder_ / "none.csv"); }},
        {"bad json", [&] { app.load_from_json(write("c.json", "{\"polygons\": [")); }},
        {"foreign format", [&] { app.load_from_json(write("d.json", "{\"format\": \"Other\"}")); }},
        {"future schema", [&] { atomic_write_json(folder_ / "e.json", future); app.load_from_json(folder_ / "e.json"); }},
        {"bad calibration", [&] { atomic_write_json(folder_ / "f.json", bad_calibration); app.load_from_json(folder_ / "f.json"); }},
        {"missing json", [&] { app.load_from_json(folder_ / "none.json"); }},
    };
    seed_document();
    const Json shape_before = app.polygons()[0].data;
    // This is the pointer and not the pixels. Comparing it later shows that the same buffer is
    // still in place, and not an equal one computed again.
    const auto pixels_before = app.polygons()[0].pixels;
    const Json classes_before = app.label_classes();
    // The clone is needed because a plain cv::Mat copy would share the data and follow a change
    // made in place, and the comparison would then see no difference.
    const cv::Mat used_before = app.used_mask.mask().clone();
    for (const auto& [what, load] : cases) {
        SCOPED_TRACE(what);
        // A new recorder for each case ties an unexpected event to the load that caused it.
        EventRecorder recorder(app._ensure_event_bus());
        EXPECT_ANY_THROW(load());
        EXPECT_TRUE(recorder.names().empty());
        ASSERT_EQ(app.polygons().size(), 1u);
        EXPECT_EQ(app.polygons()[0].data, shape_before);
        EXPECT_EQ(app.polygons()[0].pixels, pixels_before);
        EXPECT_EQ(app.label_classes(), classes_before);
        EXPECT_EQ(app.active_class_index(), 0);
        EXPECT_EQ(cv::countNonZero(app.used_mask.mask() != used_before), 0);
        EXPECT_EQ(app.schema_state.document_metadata, (Json{{"document_id", "old-id"}}));
    }

    app.cv_image.release();
    // The CSV here is well formed, and old.json does not exist in this test's folder. Getting the
    // message about the image in both cases shows that the image is checked before the content of
    // the file matters.
    for (const auto& load : std::vector<std::function<void()>>{
             [&] { app.load_from_csv(write("g.csv", "x,y,code\n" + block_rows(1, 1, 3, 3, "A"))); },
             [&] { app.load_from_json(folder_ / "old.json"); }}) {
        EXPECT_EQ(load_error(load), "Load an image before loading a drawing.");
    }
    EXPECT_EQ(app.polygons()[0].data, shape_before);
}

// --- serialisation, capture and image name ---------------------------------------------

TEST_F(FileMixinTest, SerialiseDropsPixelsAndDeserialiseComputesThem) {
    ShapeRecord shape = live({{"name", "S"}, {"points", file_ring({{1, 1}, {4, 1}, {4, 4}, {1, 4}})},
                              {"locked", "yes"}, {"hover", true}});
    app._refresh_polygon_pixels(shape);
    // "hover" is a run-time key and must not be stored. The index is passed on for the defaults,
    // so the result has to match serialize_shape() called with the same index.
    const Json stored = app._serialize_polygon(shape, 4);
    EXPECT_EQ(stored, serialize_shape(shape.data, 4));
    EXPECT_FALSE(stored.contains("hover"));

    const ShapeRecord back = app._deserialize_polygon(stored, 4);
    EXPECT_EQ(back.data, deserialize_shape(stored, 4));
    // The shape was created with "yes" as its lock value; after the round trip it is the boolean
    // true.
    EXPECT_EQ(back.data["locked"], true);
    EXPECT_EQ(pixel_set(back).size(), 16u);

    app.cv_image.release();
    const ShapeRecord without_image = app._deserialize_polygon(stored);
    // Without an image there is no size to compute pixels for, but the list must still exist: it
    // is empty, not null, so it can be dereferenced.
    ASSERT_TRUE(without_image.pixels);
    EXPECT_TRUE(without_image.pixels->empty());
}

TEST_F(FileMixinTest, CaptureIsDetachedAndLeavesTheLiveDocumentAsItIs) {
    seed_document();
    // A live document that normalising would change: a stray visibility entry, an extra key
    // in a group entry, a group the mapping lacks, and a run-time key on the shape.
    app.polygon_visibility().push_back(false);
    app.group_meta()["Default"]["note"] = "kept";
    app.edit_polygon(0).data["group"] = "Elsewhere";
    app.edit_polygon(0).data["hover"] = true;
    // The reference values are taken after the disturbances above, because those are what a
    // capture must leave alone.
    const Json live_shape = app.polygons()[0].data;
    const Json live_groups = app.group_meta();
    const auto live_order = app.layer_order();
    const Json live_classes = app.label_classes();
    EventRecorder recorder(app._ensure_event_bus());

    AnnotationState state = app._capture_annotation_state();

    EXPECT_TRUE(recorder.names().empty());
    EXPECT_EQ(app.polygons()[0].data, live_shape);
    // The stray second entry is still there, although the document has one shape: only the
    // captured copy may be tidied.
    EXPECT_EQ(app.polygon_visibility(), (std::vector<bool>{true, false}));
    EXPECT_EQ(app.group_meta(), live_groups);
    EXPECT_EQ(app.layer_order(), live_order);
    ASSERT_EQ(state.shapes.size(), 1u);
    EXPECT_FALSE(state.shapes[0].contains("hover"));
    EXPECT_EQ(state.shapes[0]["name"], "Old");
    EXPECT_EQ(state.label_classes, live_classes);

    // Each write goes into a nested value of the captured state. If a part were still shared with
    // the application, the change would show up in the live document below.
    state.shapes[0]["name"] = "Changed";
    state.shapes[0]["points"][0][0] = 17;
    state.groups["Default"]["visible"] = false;
    state.label_classes[0]["name"] = "Other";
    state.calibration["ratio"] = 9.0;
    state.extensions["k"] = 1;
    EXPECT_EQ(app.polygons()[0].data, live_shape);
    EXPECT_EQ(app.group_meta(), live_groups);
    EXPECT_EQ(app.label_classes(), live_classes);
    EXPECT_EQ(app.measurement_calibration()["ratio"], 1.0);
    EXPECT_EQ(app.document_extensions(), Json::object());
}

// A capture for another thread shares the journal's copies of the shapes that did not change
// since its newest entry, copies the others, and resolves to what the direct capture gives.
TEST_F(FileMixinTest, ADocumentCaptureSharesTheJournalsUnchangedShapes) {
    seed_document();
    app.set_polygons({app.polygons()[0],
                      live({{"points", file_ring({{6, 6}, {9, 6}, {9, 9}})}, {"name", "Second"}}),
                      live({{"points", file_ring({{2, 7}, {4, 7}, {4, 9}})}, {"name", "Third"}})});
    // Records all three shapes in the journal, so the edit on the next line makes just the second
    // one differ from its newest entry.
    app.history.log_action("Seeded", app.polygons());
    app.edit_polygon(1).data["name"] = "Edited";
    // Group settings are not part of a shape record, so this change must not stop the other two
    // records from being shared.
    app.group_meta()["Default"]["visible"] = false;

    const DocumentCapture capture = app._capture_document();
    // A reference into the newest journal entry; it must not be used after history.clear() below.
    const SharedRecordList& recorded = app.history.entries().back().snapshot;
    ASSERT_EQ(capture.shapes.size(), 3u);
    // The entries are pointers, so this compares identity: the capture holds the very record of
    // the journal. For shape 1 it must be a different record, even before its content is looked
    // at.
    EXPECT_EQ(capture.shapes[0], recorded[0]);
    EXPECT_EQ(capture.shapes[2], recorded[2]);
    EXPECT_NE(capture.shapes[1], recorded[1]);
    EXPECT_EQ(capture.shapes[1]->data["name"], "Edited");

    // Computed before the next edit, so it describes the document at the time of the capture, the
    // changed group included.
    const Json expected = app._capture_annotation_state().to_mapping();
    app.edit_polygon(2).data["name"] = "Later";  // the capture holds the document as it was
    EXPECT_EQ(capture.resolve().to_mapping(), expected);
    app.history.clear();
    EXPECT_EQ(app._capture_document().resolve().to_mapping(), app._capture_annotation_state().to_mapping())
        << "without a journal every shape is copied";
}

TEST_F(FileMixinTest, CurrentImageFilenamePrefersThePathThenTheStoredName) {
    struct Case {
        std::optional<fs::path> path;
        std::optional<std::string> original;
        std::string expected;
    };
    // The path wins even when a stored name exists, and only its last component is used. An empty
    // stored name counts as none, so both remaining cases fall back to "embedded_image".
    const std::vector<Case> cases = {
        {fs::path("/data/work/managed_0001.png"), "source.jpg", "managed_0001.png"},
        {std::nullopt, "source.jpg", "source.jpg"},
        {std::nullopt, "", "embedded_image"},
        {std::nullopt, std::nullopt, "embedded_image"},
    };
    for (const Case& c : cases) {
        // Both values are set in every case, so nothing carries over from the case before.
        app.image_path = c.path;
        app.image_original_name = c.original;
        EXPECT_EQ(app._current_image_filename(), c.expected);
    }
}

}  // namespace
}  // namespace quorrin
