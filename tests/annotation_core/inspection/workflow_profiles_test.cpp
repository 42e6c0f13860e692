/*
 * Checks how workflow profiles are normalised, kept in a project manifest and exchanged as files.
 * Partial JSON goes through normalize_workflow_profile, and the tests compare the defaults,
 * conversions and error texts that come out. The store tests pass one manifest through a chain of
 * save, activate and delete calls, so their expectations depend on that order. The last tests
 * cover the envelope around an exported profile, first when it is parsed and then when Python
 * reads the written file.
 */
#include "annotation_core/inspection/workflow_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <unistd.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::keys_of;
// The manifests below spell this key out as "quorrin.workflow_profiles"; if the constant changed,
// those texts would have to change with it.
const std::string kStoreKey(WORKFLOW_PROFILES_KEY);

// Turns a call into one comparable text, either the result as compact JSON or "error: " and the
// message, so that a table can mix accepted and refused input. The exception's type is not
// compared, only its message.
std::string outcome(const std::function<Json()>& call) {
    try {
        return dump_json(call(), {std::nullopt, ",", ":"});
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(WorkflowProfiles, NormalisingFillsDefaultsInFieldOrder) {
    const Json profile = normalize_workflow_profile(Json::object());
    EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"id", "name", "created_at", "updated_at",
                                                          "auto_annotation", "quality_profile",
                                                          "inspection_profile"}));
    // The pattern requires a random UUID: the third group starts with the version digit 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(profile["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(profile["name"], "Production Profile");
    // The time has whole seconds and a numeric offset such as +00:00; fractions or a trailing Z
    // would not match.
    EXPECT_TRUE(std::regex_match(profile["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    // Comparing the text instead of the values also fixes the key order and the number types: 70.0
    // must stay a float and 60 an integer.
    EXPECT_EQ(dump_json(profile["auto_annotation"], {std::nullopt, ",", ":"}),
              R"({"minimum_area_percent":0.25,"sensitivity":60,"maximum_objects":20,)"
              R"("confidence_threshold_percent":70.0,"convert_geometry":true,"class_thresholds":{}})");
    EXPECT_EQ(profile["quality_profile"]["version"], 1);
    EXPECT_EQ(profile["inspection_profile"], Json::object());
}

TEST(WorkflowProfiles, SettingsConvertLikeStoredValuesAndRangesAreTestedLast) {
    struct Case {
        const char* settings;
        std::string expected;  // the normalised settings, or the error
    };
    // A number is cut to a whole one, 60.9 to 60, but text must already be whole, so "1.0" is
    // refused. Any non-empty text counts as true, even "false", while the number 0 is false. The
    // class key "01" is rewritten as "1". Ranges apply to converted values: 0.9 becomes 0 and is
    // then not positive. NaN cannot become a whole number and fails at conversion, whereas as a
    // confidence it converts and fails the range test.
    const Case cases[] = {
        {R"({"sensitivity": 60.9, "maximum_objects": "7", "minimum_area_percent": "100",
             "confidence_threshold_percent": 0, "convert_geometry": "false",
             "class_thresholds": {"01": "55", "-1": 20}})",
         R"({"minimum_area_percent":100.0,"sensitivity":60,"maximum_objects":7,)"
         R"("confidence_threshold_percent":0.0,"convert_geometry":true,)"
         R"("class_thresholds":{"1":55.0,"-1":20.0}})"},
        {R"({"convert_geometry": 0, "maximum_objects": 5000})",
         R"({"minimum_area_percent":0.25,"sensitivity":60,"maximum_objects":5000,)"
         R"("confidence_threshold_percent":70.0,"convert_geometry":false,"class_thresholds":{}})"},
        {R"({"sensitivity": "1.0"})", "error: sensitivity must be a whole number, not '1.0'."},
        {R"({"maximum_objects": NaN})", "error: maximum_objects must be a whole number, not nan."},
        {R"({"class_thresholds": {"2": "high"}})",
         "error: class_thresholds[2] must be a number, not 'high'."},
        {R"({"minimum_area_percent": -0.1})",
         "error: Minimum object area must be between 0 and 100 percent."},
        {R"({"sensitivity": 150, "maximum_objects": 0})", "error: Sensitivity must be between 0 and 100."},
        {R"({"maximum_objects": 0.9})", "error: Maximum objects must be positive."},
        {R"({"confidence_threshold_percent": NaN})",
         "error: Confidence threshold must be between 0 and 100 percent."},
        {R"({"confidence_threshold_percent": 100.5})",
         "error: Confidence threshold must be between 0 and 100 percent."},
    };
    // Each case sets only the automatic annotation settings, so the other parts take their
    // defaults and cannot cause the error.
    for (const Case& c : cases) {
        Json profile = Json::object();
        profile["auto_annotation"] = J(c.settings);
        EXPECT_EQ(outcome([&] { return normalize_workflow_profile(profile)["auto_annotation"]; }),
                  c.expected)
            << c.settings;
    }
    // The quality profile is normalised before the ranges are tested.
    EXPECT_EQ(outcome([] {
                  // Both parts are wrong here, sensitivity 500 and a minimum area above the
                  // maximum. The message about the areas shows which check comes first.
                  return normalize_workflow_profile(J(R"({"auto_annotation": {"sensitivity": 500},
                      "quality_profile": {"minimum_area_percent": 50, "maximum_area_percent": 10}})"));
              }),
              "error: Minimum area cannot exceed maximum area.");
    EXPECT_EQ(outcome([] {
                  // An error in the nested inspection profile reaches the caller with its own
                  // message and the version it found.
                  return normalize_workflow_profile(J(R"({"inspection_profile": {"schema_version": 3}})"));
              }),
              "error: Unsupported inspection profile version: 3");
}

TEST(WorkflowProfiles, NamesAreTrimmedOfUnicodeBlanksAndIdsKeptAsText) {
    // The ideographic space U+3000 and the no-break space U+00A0 are stripped at the ends, while
    // the space inside "Line A" stays. The number 42 becomes text, and a given creation time keeps
    // its +02:00 offset.
    const Json profile = normalize_workflow_profile(
        J(R"({"id": 42, "name": "\u3000 Line A\u00a0", "created_at": "2025-05-01T10:00:00+02:00"})"));
    EXPECT_EQ(profile["id"], "42");
    EXPECT_EQ(profile["name"], "Line A");
    EXPECT_EQ(profile["created_at"], "2025-05-01T10:00:00+02:00");
    // A name that is blank after trimming counts as missing and takes the default.
    EXPECT_EQ(normalize_workflow_profile(J(R"({"name": " \t "})"))["name"], "Production Profile");
    // The id 0 is treated as no id, so a new one is generated; 42 above is kept.
    EXPECT_NE(normalize_workflow_profile(J(R"({"id": 0})"))["id"], "0");
}

TEST(WorkflowProfiles, TheStoreSkipsWhatDoesNotNormaliseAndSavesReplaceIt) {
    Json manifest = J(R"({"extensions": {"quorrin.workflow_profiles": {"version": 1,
        "active_id": "bad", "profiles": [
            {"id": "good", "name": "Kept", "created_at": "2025-01-01T00:00:00+00:00"},
            {"id": "bad", "name": "Too sensitive", "auto_annotation": {"sensitivity": 150}}]}}})");
    // The second profile has sensitivity 150, which is out of range, so it is left out of the list
    // instead of failing the read. The active id pointed at it and becomes null, since it would
    // otherwise name a profile that is not listed.
    Json store = workflow_profiles(manifest);
    ASSERT_EQ(store["profiles"].size(), 1u);
    EXPECT_EQ(store["profiles"][0]["name"], "Kept");
    EXPECT_TRUE(store["active_id"].is_null());

    // An update keeps its place and created_at; a new profile is appended and made active.
    Json update = store["profiles"][0];
    update["name"] = "Renamed";
    const Json saved = save_workflow_profile(manifest, update);
    EXPECT_EQ(saved["created_at"], "2025-01-01T00:00:00+00:00");
    // Profiles are matched by id, not by name: this one is also called "Renamed" but has no id, so
    // it is added as a second entry.
    const Json second = save_workflow_profile(manifest, J(R"({"name": "Renamed"})"));
    // Looked up after both saves, so that it refers to the store as last written.
    const Json& written = manifest["extensions"][kStoreKey];
    EXPECT_EQ(keys_of(written), (std::vector<std::string>{"version", "active_id", "profiles"}));
    ASSERT_EQ(written["profiles"].size(), 2u) << "the unreadable profile is gone after a save";
    EXPECT_EQ(written["profiles"][0]["id"], "good");
    EXPECT_EQ(written["profiles"][0]["name"], "Renamed");
    EXPECT_EQ(written["active_id"], second["id"]);
    EXPECT_EQ(active_workflow_profile(manifest)->at("id"), second["id"]);

    // Makes the first profile active again. The deletion below depends on this, because it has to
    // remove the active profile.
    EXPECT_EQ(activate_workflow_profile(manifest, "good")["name"], "Renamed");
    // An unknown id is an error when activating, whereas deleting one merely returns false.
    EXPECT_EQ(outcome([&] { return activate_workflow_profile(manifest, "gone"); }),
              "error: The selected workflow profile no longer exists.");
    EXPECT_TRUE(delete_workflow_profile(manifest, "good"));
    EXPECT_FALSE(delete_workflow_profile(manifest, "good"));
    // Deleting the active profile clears the active id; the other profile is still stored but is
    // not activated in its place.
    EXPECT_TRUE(manifest["extensions"][kStoreKey]["active_id"].is_null());
    EXPECT_FALSE(active_workflow_profile(manifest));

    // A store of another version lists nothing; the first save leaves the new profile alone.
    Json other = J(R"({"extensions": {"quorrin.workflow_profiles": {"version": 2,
        "active_id": "x", "profiles": [{"id": "x"}]}}})");
    EXPECT_EQ(workflow_profiles(other)["profiles"], Json::array());
    // The false keeps the new profile from becoming active. The store is rewritten as version 1
    // with this profile alone, and the old active id "x" is not carried over.
    save_workflow_profile(other, J(R"({"name": "Fresh"})"), false);
    EXPECT_EQ(other["extensions"][kStoreKey]["version"], 1);
    EXPECT_EQ(other["extensions"][kStoreKey]["profiles"].size(), 1u);
    EXPECT_TRUE(other["extensions"][kStoreKey]["active_id"].is_null());
}

TEST(WorkflowProfiles, TheEnvelopeIsCheckedBeforeTheProfile) {
    struct Case {
        const char* payload;
        std::string expected;  // the profile's name or the error
    };
    // The version is converted before it is compared, so 1.0 and "1" both pass as 1. A missing
    // version gets the same message as an unsupported one, but text that is no number fails in the
    // conversion. Without a profile entry the envelope still yields a profile made of defaults.
    const Case cases[] = {
        {R"({"format": "QuorrinWorkflowProfile", "schema_version": 1.0, "profile": {"name": "A"}})", "A"},
        {R"({"format": "QuorrinWorkflowProfile", "schema_version": "1"})", "Production Profile"},
        {R"({"format": "QuorrinWorkflowProfile", "schema_version": 2})",
         "error: Unsupported workflow profile version."},
        {R"({"format": "QuorrinWorkflowProfile"})", "error: Unsupported workflow profile version."},
        {R"({"format": "QuorrinWorkflowProfile", "schema_version": "one"})",
         "error: schema_version must be a whole number, not 'one'."},
        {R"({"format": "Other", "schema_version": 1})", "error: This is not a Quorrin Workflow Profile."},
        {R"({"schema_version": 1})", "error: This is not a Quorrin Workflow Profile."},
    };
    for (const Case& c : cases) {
        std::string got;
        // Either the name or the error ends up in the same string, so accepted and refused
        // payloads share one comparison.
        try {
            got = parse_workflow_profile_payload(J(c.payload))["name"].get<std::string>();
        } catch (const std::exception& error) {
            got = std::string("error: ") + error.what();
        }
        EXPECT_EQ(got, c.expected) << c.payload;
    }
}

TEST(WorkflowProfiles, AnExportedFileReadsBackInPythonWithItsKeysAndTypes) {
    // The process id in the name keeps simultaneous runs from writing to the same file.
    const fs::path path = fs::temp_directory_path() /
                          ("workflow_profile_test-" + std::to_string(::getpid()) + ".quorworkflow");
    atomic_write_json(path, build_workflow_profile_payload(
                                J(R"({"name": "Line B", "auto_annotation": {"class_thresholds": {"2": 80}}})")));
    // Python keeps the key order of the file and reads 70.0 as float but 60 as int, so the output
    // shows how the numbers were written. The threshold given as 80 has to come back as 80.0.
    const std::string python = oracle::run_python(
        "import json\n"
        "d = json.load(open(" + oracle::python_literal(path.string()) + ", encoding='utf-8'))\n"
        "print(list(d), list(d['profile']), list(d['profile']['auto_annotation']))\n"
        "a = d['profile']['auto_annotation']\n"
        "print(d['format'], d['schema_version'], d['profile']['name'], type(a['confidence_threshold_percent']).__name__,"
        " type(a['minimum_area_percent']).__name__, type(a['sensitivity']).__name__, a['class_thresholds'])\n");
    EXPECT_EQ(python,
              "['format', 'schema_version', 'profile'] ['id', 'name', 'created_at', 'updated_at', "
              "'auto_annotation', 'quality_profile', 'inspection_profile'] ['minimum_area_percent', "
              "'sensitivity', 'maximum_objects', 'confidence_threshold_percent', 'convert_geometry', "
              "'class_thresholds']\n"
              "QuorrinWorkflowProfile 1 Line B float float int {'2': 80.0}\n");
    // EXPECT_EQ does not leave the test on a mismatch, so the file is removed in that case as
    // well.
    fs::remove(path);
}

}  // namespace
}  // namespace quorrin
