/*
 * Runs stored JSON through the project, drawing and workspace-state migrations and checks the
 * canonical payload, the warnings and the read-only flag that come back. Old layouts must reach
 * the current schema, and unreadable or unknown content must be reported and left out, while a
 * wrong format or a newer schema throws. Canonical payloads are then built back into saved
 * projects, whose embedded image is decoded again and whose written file is read by Python to
 * confirm the key order. Strict Base64 decoding is tested as well, since the image travels as
 * Base64 text inside the JSON.
 */
#include "annotation_core/formats/project_payloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/workspace/workspace_records.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;
namespace fs = std::filesystem;

// Used with regex_match, so the whole text must fit: whole seconds and a numeric offset.
// 2021-01-01T00:00:00+00:00 fits, while a trailing Z or fractional seconds would not.
const std::regex kLocalTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

using testing::keys_of;

// Compared as an ordered list, so a moved key fails the tests just as a missing or extra one does.
// The Python test joins this same list to check the order in the written file.
const std::vector<std::string> kProjectKeys = {
    "polygons", "polygon_visibility", "group_meta", "layer_order", "label_classes",
    "measurement_calibration", "extensions", "app_version", "document_id", "created_at",
    "updated_at", "created_by_version", "saved_by_version", "format", "schema_version",
    "image_data", "image_filename", "image_width", "image_height", "active_class_index"};

// One stored project per row, with the version it should be recognised as. The name becomes part
// of the generated test name, so it must be unique and hold only letters, digits and underscores.
struct OldLayout {
    const char* name;
    const char* payload;
    long long source_version;
    // One step is expected per version crossed on the way to 3: a v1 file takes two, a v2 file one
    // and a v3 file none.
    size_t steps;
};

class OldProjectLayouts : public ::testing::TestWithParam<OldLayout> {};

// The same expectations apply to every row, so a new layout must carry the same image text, file
// name, size and first shape name as the others.
TEST_P(OldProjectLayouts, MigrateToTheCurrentForm) {
    const OldLayout& layout = GetParam();
    MigrationResult result = migrate_project_payload(J(layout.payload));
    EXPECT_EQ(result.source_version, layout.source_version);
    EXPECT_EQ(result.target_version, 3);
    EXPECT_EQ(result.steps.size(), layout.steps);
    // The message is evaluated only when the check fails. That matters because front() on an empty
    // list is undefined, and a writable result may have no warnings.
    EXPECT_FALSE(result.read_only) << result.warnings.front();
    const Json& p = result.payload;
    // The exact match also proves that keys of the old layouts, such as format_version and the
    // nested image object, do not survive the migration.
    EXPECT_EQ(keys_of(p), kProjectKeys);
    EXPECT_EQ(p["format"], "QuorrinProject");
    EXPECT_EQ(p["schema_version"], 3);
    EXPECT_EQ(p["image_data"], "iVBORw0KGgo=");
    EXPECT_EQ(p["image_filename"], "leaf.png");
    EXPECT_EQ(p["image_width"], 40);
    EXPECT_EQ(p["image_height"], 30);
    EXPECT_EQ(p["polygons"][0]["name"], "Leaf");
    // No layout names a group, so this value has to come from the defaults filled in for a shape.
    // The app_version and updated_at checked below are likewise absent from every layout.
    EXPECT_EQ(p["polygons"][0]["group"], "Default");
    EXPECT_EQ(p["app_version"], "2.2.0");
    EXPECT_TRUE(std::regex_match(p["updated_at"].get<std::string>(), kLocalTime));
    // A UUID in text form has 32 hex digits and 4 hyphens. The v3 row brings its own id; the older
    // rows have none and must be given one.
    EXPECT_EQ(p["document_id"].get<std::string>().size(), 36u);
}

// The first row has neither a format nor a version and still counts as v1. The second keeps its
// image under other key names in a nested object, which migration must lift to the root. The
// closing lambda names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Layouts, OldProjectLayouts,
    ::testing::Values(
        OldLayout{"v1_root_image",
                  R"({"polygons": [{"name": "Leaf", "points": [[0, 0], [4, 0], [4, 4]]}],
                      "image_data": "iVBORw0KGgo=", "image_filename": "leaf.png",
                      "image_width": 40, "image_height": 30})",
                  1, 2},
        OldLayout{"v1_nested_image",
                  R"({"polygons": [{"name": "Leaf"}], "format_version": 1,
                      "image": {"data_b64": "iVBORw0KGgo=", "filename": "leaf.png",
                                "width": 40, "height": 30}})",
                  1, 2},
        OldLayout{"v2",
                  R"({"format_version": 2, "polygons": [{"name": "Leaf"}],
                      "image_data": "iVBORw0KGgo=", "image_filename": "leaf.png",
                      "image_width": 40, "image_height": 30, "active_class_index": null})",
                  2, 1},
        OldLayout{"v3",
                  R"({"format": "QuorrinProject", "schema_version": 3,
                      "polygons": [{"name": "Leaf"}], "image_data": "iVBORw0KGgo=",
                      "image_filename": "leaf.png", "image_width": 40, "image_height": 30,
                      "document_id": "11111111-2222-4333-8444-555555555555"})",
                  3, 0}),
    [](const auto& info) { return info.param.name; });

TEST(ProjectPayload, MetadataSurvivesReadingAndChangesOnSaving) {
    Json stored = J(R"({"format": "QuorrinProject", "schema_version": 3, "image_data": "AA==",
        "document_id": "doc-1", "created_at": "2020-01-01T00:00:00+00:00",
        "updated_at": "2021-01-01T00:00:00+00:00", "created_by_version": "1.0.0",
        "saved_by_version": "1.5.0", "app_version": "1.5.0"})");
    // Reading keeps the stored identity, times and saving version, but app_version already becomes
    // that of the running program.
    Json read = normalize_project_payload(stored);
    EXPECT_EQ(read["document_id"], "doc-1");
    EXPECT_EQ(read["updated_at"], "2021-01-01T00:00:00+00:00");
    EXPECT_EQ(read["saved_by_version"], "1.5.0");
    EXPECT_EQ(read["app_version"], "2.2.0");
    EXPECT_EQ(read["active_class_index"], 0) << "absent active class reads as 0";

    // The payload just read is passed as the last argument, and from it the save takes the
    // document id, creation time and creating version. The \x89 escape ends before the P, which is
    // no hex digit, so the image is four bytes long.
    Json saved = build_project_payload(AnnotationState::from_mapping(read), "\x89PNG", "", 4, 3,
                                       std::nullopt, read);
    EXPECT_EQ(keys_of(saved), kProjectKeys);
    EXPECT_EQ(saved["document_id"], "doc-1");
    EXPECT_EQ(saved["created_at"], "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(saved["created_by_version"], "1.0.0");
    EXPECT_EQ(saved["saved_by_version"], "2.2.0");
    EXPECT_NE(saved["updated_at"], "2021-01-01T00:00:00+00:00");
    // The file name was passed as an empty string, and a fixed name takes its place.
    EXPECT_EQ(saved["image_filename"], "embedded_image");
    // The read payload holds 0 here, yet the save was given nullopt, so the argument wins over the
    // earlier payload and null is stored. Null is therefore distinct from an absent key, which
    // reads as 0.
    EXPECT_TRUE(saved["active_class_index"].is_null());
    EXPECT_EQ(decode_embedded_image(saved), "\x89PNG");
}

TEST(ProjectPayload, Refusals) {
    // A payload that opens yields "accepted", so a missing refusal shows up as a text mismatch. An
    // exception that is not a ValueError escapes the lambda and fails the test.
    auto message_of = [](const char* payload) -> std::string {
        try {
            migrate_project_payload(J(payload));
        } catch (const ValueError& error) {
            return error.what();
        }
        return "accepted";
    };
    EXPECT_EQ(message_of(R"({"format": "QuorrinDrawing", "schema_version": 2})"),
              "Expected QuorrinProject, found QuorrinDrawing.");
    // Naming the format without a schema_version counts as v0, for which no migration exists. A
    // file with no format at all is instead taken as v1.
    EXPECT_EQ(message_of(R"({"format": "QuorrinProject", "image_data": "AA=="})"),
              "No QuorrinProject migration is registered for v0.");
    // The older format_version key is honoured for newer files too: 4 is above the supported 3, so
    // the file is refused rather than opened read-only.
    EXPECT_EQ(message_of(R"({"format_version": 4, "image_data": "AA=="})"),
              "QuorrinProject schema v4 requires a newer application (this version supports "
              "up to v3).");
    EXPECT_EQ(message_of(R"({"format": "QuorrinProject", "schema_version": 3, "image_data": ""})"),
              "Project does not contain embedded image data.");
    // With no format or version this is a v1 file, so the calibration check also covers files that
    // are being migrated.
    EXPECT_EQ(message_of(R"({"image_data": "AA==", "measurement_calibration": {"ratio": 0}})"),
              "Measurement calibration ratio must be a finite positive number.");
}

TEST(ProjectPayload, UnknownFieldsOpenReadOnly) {
    // Neither the old image key nor the extra keys of the Walls group may cause a warning. The
    // third polygon is a bare number, which has no fields to list and so is reported as unreadable
    // as a whole.
    MigrationResult result = migrate_project_payload(J(R"({
        "format": "QuorrinProject", "schema_version": 3, "image_data": "AA==",
        "zeta": 1, "alpha": 2, "image": {},
        "polygons": [{"name": "A", "glow": 1, "blur": 2}, {"name": "B"}, 5],
        "group_meta": {"Walls": {"visible": true, "z": 1, "color": "red"}}})"));
    EXPECT_TRUE(result.read_only);
    // Field names are sorted, not kept in file order: zeta comes first in the input but second in
    // the warning. Shapes are counted from 1, and top-level warnings precede those about shapes.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   "Unknown top-level fields: alpha, zeta",
                                   "Shape 1 has unknown fields: blur, glow",
                                   "Shape 3 is unreadable"}));
    // The unknown fields are gone from the payload, so saving it over the file would lose them;
    // this is what the read-only flag guards against.
    EXPECT_FALSE(result.payload.contains("zeta"));
    EXPECT_FALSE(result.payload["polygons"][0].contains("glow"));
    EXPECT_EQ(result.summary(), "No schema migration was required.");
}

// Other keys of a group entry once opened the whole project read-only; a group entry keeps
// them, so they make no warning.
TEST(ProjectPayload, ExtraKeysOfAGroupEntryOpenWritable) {
    const MigrationResult result = migrate_project_payload(J(R"({
        "format": "QuorrinProject", "schema_version": 3, "image_data": "AA==",
        "group_meta": {"Default": {"visible": true, "locked": false, "color": "red"}}})"));
    EXPECT_FALSE(result.read_only);
    EXPECT_TRUE(result.warnings.empty()) << result.warnings[0];
    EXPECT_EQ(result.payload["group_meta"]["Default"]["color"], "red");
}

// Known fields of the wrong kind once opened as an empty or invisible document with no word,
// and a save over the file then destroyed what it held.
TEST(ProjectPayload, FieldsOfTheWrongKindOpenReadOnlyWithoutTheUnreadableShapes) {
    // The warnings are compared in order, and the last two members describe what remains after
    // unreadable shapes have been dropped.
    struct Case {
        const char* name;
        const char* fields;  // document fields of a current project file
        std::vector<std::string> warnings;
        std::vector<std::string> shape_names;  // of the canonical payload
        std::vector<bool> visibility;
    };
    // Visibility entries follow their shapes: with B dropped from A, B, C, the list true, true,
    // false becomes true, false. A list whose length differs from the stored polygons is ignored:
    // two entries for three polygons leave A and C both visible, although the first entry was
    // false. One bad value in a shape drops the whole shape, even when its points are good.
    const std::vector<Case> cases = {
        {"polygons not a list", R"("polygons": "not a list")",
         {"Unreadable top-level fields: polygons"}, {}, {}},
        {"garbage points among good shapes",
         R"("polygons": [{"name": "A", "points": [[0, 0], [4, 0], [4, 4]]},
                         {"name": "B", "points": [["a", "b"], [1], "x"]},
                         {"name": "C", "points": [[5, 5], [9, 5], [9, 9]]}],
            "polygon_visibility": [true, true, false])",
         {"Shape 2 has unreadable fields: points"}, {"A", "C"}, {true, false}},
        // The colour is drawn in the default colour and stored back as it stands, so nothing is
        // lost: no warning. Null geometry and an ellipse's null radius count as absent.
        {"numeric colour and null geometry",
         R"("polygons": [{"name": "A", "color": 12345, "points": [[0, 0], [4, 0], [4, 4]]},
                         {"name": "E", "shape_type": "ellipse", "radius": null,
                          "center": [5, 5], "radii": [3, 2], "points": null}])",
         {}, {"A", "E"}, {true, true}},
        {"every geometry key",
         R"("polygons": [{"name": "A", "points": [[0, 0], [4, 0], [4, 4]],
                          "holes": [[[1, 1], ["x", 2], [2, 2]]], "center": "middle",
                          "radius": "big", "radii": [3], "control_points": {"x": 1},
                          "bezier_control": [1, Infinity], "analytic_holes": [7],
                          "analytic_subtractions": [{"center": [1, 1], "points": "o"}]}])",
         {"Shape 1 has unreadable fields: analytic_holes, analytic_subtractions, bezier_control, "
          "center, control_points, holes, radii, radius"},
         {}, {}},
        {"a shape that is no mapping, visibility of another length",
         R"("polygons": [{"name": "A"}, "B", {"name": "C"}], "polygon_visibility": [false, true])",
         {"Shape 2 is unreadable"}, {"A", "C"}, {true, true}},
        {"document lists and groups of the wrong kind",
         R"("polygon_visibility": "all", "group_meta": ["Default"], "layer_order": "Default",
            "label_classes": {"name": "Leaf"})",
         {"Unreadable top-level fields: group_meta, label_classes, layer_order, "
          "polygon_visibility"},
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's fields are spliced in after a trailing comma and closed with a brace, so they
        // must be at least one complete member with no comma at the end. The Infinity in one row
        // is not standard JSON, so the parser behind J has to accept it.
        MigrationResult result = migrate_project_payload(J(
            std::string(R"({"format": "QuorrinProject", "schema_version": 3, "image_data": "AA==", )") +
            c.fields + "}"));
        EXPECT_EQ(result.warnings, c.warnings);
        // Read-only and having warnings must go together: a row without warnings has to open
        // writable.
        EXPECT_EQ(result.read_only, !c.warnings.empty());
        std::vector<std::string> names;
        for (const Json& shape : result.payload["polygons"]) names.push_back(shape["name"]);
        EXPECT_EQ(names, c.shape_names);
        EXPECT_EQ(result.payload["polygon_visibility"], Json(c.visibility));
    }
    // The number stays a number through normalisation, so a later save can write back the colour
    // that was stored.
    EXPECT_EQ(normalize_project_payload(J(R"({"image_data": "AA==",
                  "polygons": [{"name": "A", "color": 12345}]})"))["polygons"][0]["color"],
              12345);
}

// One set of damaged fields goes through both migrations, so the two must agree on what is
// unreadable. Only the wording of the warnings differs; the top-level one comes first in both,
// although layer_order follows the polygons in the text.
TEST(DrawingAndWorkspaceState, ReportAndLeaveOutUnreadableShapesAsProjectsDo) {
    const char* fields = R"("polygons": [{"name": "A"}, {"name": "B", "points": "garbage"}],
                            "layer_order": 3)";
    MigrationResult drawing = migrate_drawing_payload(
        J(std::string(R"({"format": "QuorrinDrawing", "schema_version": 2, )") + fields + "}"));
    EXPECT_TRUE(drawing.read_only);
    EXPECT_EQ(drawing.warnings, (std::vector<std::string>{"Unreadable top-level fields: layer_order",
                                                          "Shape 2 has unreadable fields: points"}));
    EXPECT_EQ(drawing.payload["polygons"].size(), 1u);

    MigrationResult state = migrate_workspace_state(
        J(std::string(R"({"format": "QuorrinWorkspaceState", "schema_version": 2, )") + fields + "}"));
    EXPECT_TRUE(state.read_only);
    EXPECT_EQ(state.warnings,
              (std::vector<std::string>{"Unreadable workspace-state fields: layer_order",
                                        "Workspace shape 2 has unreadable fields: points"}));
    EXPECT_EQ(state.payload["polygons"].size(), 1u);
}

TEST(DrawingPayload, EmptyFileMigratesToAnEmptyDocument) {
    // An object with no version is a v1 drawing. The current drawing schema is 2, not the
    // project's 3, so a single step is enough.
    MigrationResult result = migrate_drawing_payload(J("{}"));
    EXPECT_EQ(result.source_version, 1);
    EXPECT_EQ(result.steps, std::vector<std::string>{"QuorrinDrawing: v1 -> v2"});
    EXPECT_FALSE(result.read_only);
    // These are the project keys in the same order, without the four image keys and
    // active_class_index.
    EXPECT_EQ(keys_of(result.payload),
              (std::vector<std::string>{"polygons", "polygon_visibility", "group_meta",
                                        "layer_order", "label_classes", "measurement_calibration",
                                        "extensions", "app_version", "document_id", "created_at",
                                        "updated_at", "created_by_version", "saved_by_version",
                                        "format", "schema_version"}));
    // A document that stored no groups still gets the Default group, visible and unlocked.
    EXPECT_EQ(result.payload["group_meta"], J(R"({"Default": {"visible": true, "locked": false}})"));
    EXPECT_EQ(result.payload["schema_version"], 2);

    // An image in a drawing is treated like an unknown field and only makes the result read-only,
    // whereas the wrong format name below is refused with an exception.
    MigrationResult image_field = migrate_drawing_payload(J(R"({"image_data": "AA=="})"));
    EXPECT_TRUE(image_field.read_only) << "drawings accept no image fields";
    EXPECT_THROW(migrate_drawing_payload(J(R"({"format": "QuorrinProject"})")), SchemaError);
}

TEST(Base64, StrictDecoding) {
    // Lengths of one, two and three bytes cover two, one and no padding characters. The last
    // string needs its explicit length because it starts with a NUL byte, which would otherwise
    // end it at once.
    for (std::string bytes : {std::string(), std::string("a"), std::string("ab"),
                              std::string("abc"), std::string("\0\xff\x10z", 4)}) {
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    }
    EXPECT_EQ(base64_encode("abcd"), "YWJjZA==");
    // In turn: padding one character short, a space, padding in the middle, a line break, a
    // character after the padding, nothing but padding, and characters outside the alphabet. A
    // lenient decoder would skip or tolerate several of these.
    for (const char* bad : {"YWJjZA=", "YWJj ZA==", "YW=jZA==", "YWJj\nZA==", "YWJjZA=A", "====",
                            "Y***"}) {
        EXPECT_THROW(base64_decode(bad), ValueError) << bad;
    }
    // A missing image_data key raises a KeyError, so callers can tell it from text that is present
    // but malformed, which raises a ValueError.
    EXPECT_THROW(decode_embedded_image(J("{}")), KeyError);
}

TEST(ProjectPayload, WrittenFileReadsBackInPythonWithTheSameKeyOrder) {
    const fs::path dir = fs::temp_directory_path() / "quorrin-payload-python";
    // Clears what an interrupted run may have left. The folder is not created again here, so
    // atomic_write_json has to create it.
    fs::remove_all(dir);
    // The values are chosen to strain the writer: a very small and a very large number, a negative
    // id and a non-ASCII name.
    Json shapes = J(R"([{"points": [[1.5, 2], [3, 4e-7], [5, 6]], "name": "Blatt ä",
                         "class_id": -1, "radius": 1e300}])");
    AnnotationState state(AnnotationState::Fields{.shapes = shapes});
    // The image bytes are no real picture; building a payload encodes them without decoding an
    // image.
    Json payload = build_project_payload(state, "png-bytes", "a.png", 10, 20, 0);
    atomic_write_json(dir / "p.quorproj", payload);
    // Python dictionaries keep insertion order, so the printed keys show the order in the file.
    // The script runs in another parser, which proves the file is readable outside this program's
    // own JSON code.
    const std::string out = oracle::run_python(
        "import json\n"
        "d = json.load(open(" + oracle::python_literal((dir / "p.quorproj").string()) +
        ", encoding='utf-8'))\n"
        "print(','.join(d.keys()))\n"
        "print(','.join(d['polygons'][0].keys()))\n"
        "print(d['polygons'][0]['points'][1][1], d['polygons'][0]['name'], d['image_width'])\n");
    std::string expected_root;
    for (const auto& key : kProjectKeys) expected_root += (expected_root.empty() ? "" : ",") + key;
    // The shape was given no color, group or locked; they are filled in and placed among the
    // standard keys, ahead of class_id and radius. The second point's y of 4e-7 appears as 4e-07
    // because that is how Python prints it.
    EXPECT_EQ(out, expected_root + "\n" + "points,color,name,group,locked,class_id,radius\n" +
                       "4e-07 Blatt ä 10\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quorrin
