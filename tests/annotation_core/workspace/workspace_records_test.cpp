/*
 * Checks the rules for workspace records held in memory: relative paths, tags, statuses, splits,
 * views and state documents. Most tests parse a small JSON text, pass it to one function and
 * compare the whole result or the exact error text, so message wording and key order are part of
 * what is fixed here. The state tests build on the view rules, since both reading and building a
 * state normalise its view. The last test joins the two directions by reading back what was built
 * for writing.
 */
#include "annotation_core/workspace/workspace_records.h"

#include <gtest/gtest.h>

#include <regex>

#include "annotation_core/base/errors.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// Used with regex_match, which must cover the whole text: "2024-06-01T10:00:00+02:00" fits, while
// a "Z" ending, fractional seconds or a missing offset do not.
const std::regex kOffsetTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

using testing::keys_of;

// Turns an exception into its text so that it can be compared in one line. When nothing is thrown
// the result is "(no error)", which then shows up as a mismatch. The exception type is lost, so
// tests that care about it check it separately.
template <typename Fn>
std::string message_of(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// --- relative paths ----------------------------------------------------------------------

struct PathCase {
    std::string path;
    bool safe;
    std::string key;  // normalised form, when safe
};

TEST(WorkspacePaths, SafeRelativePathRule) {
    // Paths are judged after normalising, with backslashes counted as separators.
    // "data//./sub/../a.png" becomes "data/a.png" and is accepted; "a/../../b" climbs above its
    // start, and "a/.." leaves nothing, so both are refused. A leading space belongs to the name
    // and stays. The last case gives its length, 10 + 1 + 8 = 19, because a plain C string would
    // end at the zero byte and look like the good path "data/a.png".
    const std::vector<PathCase> cases = {
        {"data/a.png", true, "data/a.png"},
        {"data//./sub/../a.png", true, "data/a.png"},
        {"data\\images\\a.png", true, "data/images/a.png"},
        {"data/", true, "data"},
        {" a.png", true, " a.png"},
        {"a/../../b", false, ""},
        {"../data/a.png", false, ""},
        {"..\\data", false, ""},
        {"..", false, ""},
        {".", false, ""},
        {"a/..", false, ""},
        {"", false, ""},
        {"  \t", false, ""},
        {"/etc/passwd", false, ""},
        {"\\\\server\\share\\a.png", false, ""},
        {"C:/images/a.png", false, ""},
        {"c:a.png", false, ""},
        {std::string("data/a.png\0/../../x", 19), false, ""},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(is_safe_relative_path(Json(c.path)), c.safe) << '"' << c.path << '"';
        // A refused path has the empty key, so callers can tell it from any accepted one.
        EXPECT_EQ(workspace_path_key(c.path, false), c.key) << '"' << c.path << '"';
    }
    // Values that are not text are answered with false and not with an exception.
    EXPECT_FALSE(is_safe_relative_path(Json(5)));
    EXPECT_FALSE(is_safe_relative_path(Json()));
    // Ignoring case also has to lower letters outside ASCII.
    EXPECT_EQ(workspace_path_key("Data/Ä.png", true), "data/ä.png");
}

TEST(WorkspacePaths, InsideAFolder) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
        bool inside_ignoring_case;
    };
    // Both sides are normalised and then compared by whole parts, so "data2/a.png" is not in
    // "data". A folder is not inside itself, and "data/../a.png" is really "a.png". A folder that
    // is itself refused as a path, such as "../data", contains nothing.
    const Case cases[] = {
        {"data/a.png", "data", true, true},
        {"data/sub/../a.png", "./data/", true, true},
        {"data\\a.png", "data", true, true},
        {"data2/a.png", "data", false, false},
        {"data", "data", false, false},
        {"data/../a.png", "data", false, false},
        {"Data/a.png", "data", false, true},
        {"data/a.png", "../data", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_path_inside(c.path, c.folder, false), c.inside) << c.path << " in " << c.folder;
        EXPECT_EQ(is_path_inside(c.path, c.folder, true), c.inside_ignoring_case)
            << c.path << " in " << c.folder;
    }
}

// --- item records ------------------------------------------------------------------------

TEST(WorkspaceItems, TagsAreCleaned) {
    EXPECT_EQ(clean_workspace_tags("red, blue,,red"), J(R"(["red", "blue"])"));
    // Entries become text first, then are trimmed, and empty or repeated ones are dropped with the
    // first kept. 5 and 5.0 both survive because their texts differ, and true is written "True".
    EXPECT_EQ(clean_workspace_tags(J(R"([" a ", 5, "a", "", 5.0, true])")),
              J(R"(["a", "5", "5.0", "True"])"));
    EXPECT_EQ(clean_workspace_tags(nullptr), Json::array());
    EXPECT_EQ(clean_workspace_tags(""), Json::array());
    // Only null and empty text stand for no tags; false is refused like any other wrong type,
    // although a boolean inside an array is accepted.
    for (const Json& bad : {Json(5), J(R"({"a": 1})"), Json(false)}) {
        EXPECT_EQ(message_of([&] { clean_workspace_tags(bad); }),
                  "Workspace item tags must be an array or comma-separated text.")
            << bad.dump();
    }
}

TEST(WorkspaceItems, StatusesAndSplitsAreExactTexts) {
    // Looping over the lists themselves means that a value added to them is covered here without
    // an edit.
    for (std::string_view status : WORKSPACE_STATUSES) EXPECT_NO_THROW(check_workspace_status(Json(status)));
    for (std::string_view split : WORKSPACE_SPLITS) EXPECT_NO_THROW(check_workspace_split(Json(split)));
    EXPECT_EQ(message_of([] { check_workspace_status("in progress"); }),
              "Unsupported workspace status: in progress");
    EXPECT_EQ(message_of([] { check_workspace_status(nullptr); }),
              "Unsupported workspace status: None");
    // The trailing space is enough for refusal: unlike tags, these texts are not trimmed.
    EXPECT_EQ(message_of([] { check_workspace_split("Train "); }),
              "Unsupported dataset split: Train ");
}

// --- views -------------------------------------------------------------------------------

TEST(WorkspaceView, DefaultsAndConversion) {
    EXPECT_EQ(normalize_workspace_view(nullptr), J(R"({"zoom": 1.0, "xview": 0.0, "yview": 0.0})"));
    Json view = normalize_workspace_view(J(R"({"pan_mode": "free", "xview": 1, "zoom": "2.5"})"));
    // Keys that were given keep their place, the unknown pan_mode included, and the missing yview
    // is added at the end.
    EXPECT_EQ(keys_of(view), (std::vector<std::string>{"pan_mode", "xview", "zoom", "yview"}));
    // Needs its own check because Json treats 1 and 1.0 as equal, so comparing values would not
    // notice an integer left unconverted.
    EXPECT_TRUE(view["xview"].is_number_float());
    EXPECT_EQ(view["zoom"], 2.5);
    EXPECT_EQ(view["pan_mode"], "free");
}

TEST(WorkspaceView, Refusals) {
    // A null view means the defaults, but a null zoom inside a view is an error. The scroll limits
    // 0 and 1 themselves are allowed; other tests here use an xview and a yview of 1.
    const std::pair<const char*, const char*> cases[] = {
        {R"([1, 2])", "Workspace view state must be a JSON object."},
        {R"({"zoom": 0})", "Workspace view zoom must be positive."},
        {R"({"zoom": -0.5})", "Workspace view zoom must be positive."},
        {R"({"xview": 1.5})", "Workspace scroll positions must be between 0 and 1."},
        {R"({"yview": -0.01})", "Workspace scroll positions must be between 0 and 1."},
        {R"({"zoom": "wide"})", "Workspace view 'zoom' must be a finite number."},
        {R"({"zoom": null})", "Workspace view 'zoom' must be a finite number."},
        {R"({"xview": Infinity})", "Workspace view 'xview' must be a finite number."},
        {R"({"yview": NaN})", "Workspace view 'yview' must be a finite number."},
        // Every value is read before any range is checked.
        {R"({"zoom": 0, "yview": [0]})", "Workspace view 'yview' must be a finite number."},
    };
    for (const auto& [view, message] : cases) {
        // Each view is run twice, once for the exception type and once for its text.
        EXPECT_THROW(normalize_workspace_view(J(view)), SchemaError) << view;
        EXPECT_EQ(message_of([&] { normalize_workspace_view(J(view)); }), message) << view;
    }
}

// --- state files -------------------------------------------------------------------------

TEST(WorkspaceState, FileWithoutFormatIsVersionOneWhateverItSays) {
    // The text claims version 2 but has no format, and the missing format decides: it is read as
    // version 1 and goes through the migration step.
    MigrationResult result = migrate_workspace_state(J(R"({
        "version": 2, "polygons": [{"name": "Leaf", "points": [[0, 0], [4, 0], [4, 4]]}],
        "created_at": "2024-05-01T09:30:00"})"));
    EXPECT_EQ(result.source_version, 1);
    EXPECT_EQ(result.target_version, 2);
    EXPECT_EQ(result.steps, std::vector<std::string>{"QuorrinWorkspaceState: v1 -> v2"});
    EXPECT_FALSE(result.read_only);
    const Json& p = result.payload;
    // Compares order as well as presence: fields absent from the input are filled in, and the
    // result follows the order of WORKSPACE_STATE_KEYS.
    EXPECT_EQ(keys_of(p), std::vector<std::string>(WORKSPACE_STATE_KEYS.begin(), WORKSPACE_STATE_KEYS.end()));
    EXPECT_EQ(p["format"], "QuorrinWorkspaceState");
    EXPECT_EQ(p["schema_version"], 2);
    EXPECT_EQ(p["version"], 2);
    EXPECT_EQ(p["created_at"], "2024-05-01T09:30:00") << "a time without offset is kept";
    // The input has no updated_at, so the value is made during the call and only its shape can be
    // checked.
    EXPECT_TRUE(std::regex_match(p["updated_at"].get<std::string>(), kOffsetTime));
    EXPECT_EQ(p["polygons"][0]["group"], "Default");
    EXPECT_EQ(p["view"], J(R"({"zoom": 1.0, "xview": 0.0, "yview": 0.0})"));
}

TEST(WorkspaceState, CurrentFileKeepsItsMetadata) {
    MigrationResult result = migrate_workspace_state(J(R"({
        "format": "QuorrinWorkspaceState", "schema_version": 2, "version": 2,
        "document_id": "doc-7", "created_at": "2024-05-01T09:30:00",
        "updated_at": "2024-06-01T10:00:00+02:00", "created_by_version": "2.0.0",
        "saved_by_version": "2.1.0", "view": {"zoom": 3, "xview": 0.25, "yview": 1}})"));
    EXPECT_TRUE(result.steps.empty());
    EXPECT_FALSE(result.migrated());
    const Json& p = result.payload;
    EXPECT_EQ(p["document_id"], "doc-7");
    EXPECT_EQ(p["created_at"], "2024-05-01T09:30:00");
    EXPECT_EQ(p["updated_at"], "2024-06-01T10:00:00+02:00");
    // Reading does not count as saving: saved_by_version stays at 2.1.0, while app_version, absent
    // from the file, is filled with 2.2.0. Only building a payload for writing changes
    // saved_by_version.
    EXPECT_EQ(p["saved_by_version"], "2.1.0");
    EXPECT_EQ(p["app_version"], "2.2.0");
    EXPECT_EQ(p["view"], J(R"({"zoom": 3.0, "xview": 0.25, "yview": 1.0})"));
}

TEST(WorkspaceState, Refusals) {
    EXPECT_EQ(message_of([] { migrate_workspace_state(J("[]")); }),
              "Workspace state root must be a JSON object.");
    EXPECT_EQ(message_of([] { migrate_workspace_state(J(R"({"format": "QuorrinProject"})")); }),
              "Expected QuorrinWorkspaceState, found QuorrinProject.");
    // Caught by hand because the test also reads the found member, which message_of would lose.
    // ADD_FAILURE covers the case where nothing is thrown. The file gives two numbers, and
    // schema_version 3 wins over version 2.
    try {
        migrate_workspace_state(J(R"({"format": "QuorrinWorkspaceState", "schema_version": 3, "version": 2})"));
        ADD_FAILURE() << "a newer state file was read";
    } catch (const FutureSchemaVersionError& error) {
        EXPECT_EQ(error.found, 3);
        EXPECT_STREQ(error.what(),
                     "QuorrinWorkspaceState schema v3 requires a newer application (this version "
                     "supports up to v2).");
    }
    EXPECT_EQ(message_of([] {
                  // With no schema_version in the file, the older version field supplies the
                  // number, here 0.
                  migrate_workspace_state(J(R"({"format": "QuorrinWorkspaceState", "version": 0})"));
              }),
              "No QuorrinWorkspaceState migration is registered for v0.");
    // No format here, so this text takes the version 1 route; its view is held to the same limits.
    EXPECT_EQ(message_of([] { migrate_workspace_state(J(R"({"view": {"xview": 1.5}})")); }),
              "Workspace scroll positions must be between 0 and 1.");
    EXPECT_THROW(migrate_workspace_state(J(R"({"measurement_calibration": {"ratio": -1}})")), ValueError);
}

TEST(WorkspaceState, UnknownFieldsOpenReadOnlyAndAreKeptWhereTheDocumentKeepsThem) {
    MigrationResult result = migrate_workspace_state(J(R"({
        "format": "QuorrinWorkspaceState", "schema_version": 2,
        "zeta": 1, "active_class_index": 0,
        "polygons": [{"name": "A", "score": 0.9, "pixels": []}, 7, {"name": "B"}],
        "group_meta": {"Default": {"visible": true, "locked": false},
                       "Roots": {"visible": false, "opacity": 0.5, "color": "red"}}})"));
    EXPECT_TRUE(result.read_only);
    // Names within a warning are sorted, so active_class_index comes before zeta although zeta is
    // first in the file. Shapes are counted from 1: the bare 7 is shape 2, and the sound shape "B"
    // gives no warning.
    EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                   "Unknown workspace-state fields: active_class_index, zeta",
                                   "Workspace shape 1 has unknown fields: pixels, score",
                                   "Workspace shape 2 is unreadable"}));
    // Unknown top-level fields are dropped from the payload, so saving it would lose them; that is
    // why the item opens read-only. Extra keys in group_meta stay in the payload and need no such
    // guard.
    EXPECT_FALSE(result.payload.contains("active_class_index"));
    EXPECT_FALSE(result.payload.contains("zeta"));
    EXPECT_EQ(result.payload["group_meta"]["Roots"]["opacity"], 0.5);
    // Other keys of a group entry alone leave the item writable.
    const MigrationResult groups_only = migrate_workspace_state(J(R"({
        "format": "QuorrinWorkspaceState", "schema_version": 2,
        "group_meta": {"Roots": {"visible": false, "color": "red"}}})"));
    EXPECT_FALSE(groups_only.read_only);
    // The streamed warnings[0] is evaluated only when the check fails, and then the list has an
    // entry.
    EXPECT_TRUE(groups_only.warnings.empty()) << groups_only.warnings[0];
}

TEST(WorkspaceState, BuildingForWritingCarriesTheDocumentIdentity) {
    const Json earlier = J(R"({"app_version": "2.0.0", "document_id": "doc-7",
        "created_at": "2024-05-01T09:30:00", "updated_at": "2024-05-02T09:30:00",
        "created_by_version": "2.0.0", "saved_by_version": "2.0.0", "format": "ignored"})");
    const Json data = J(R"({"polygons": [{"name": "Leaf", "points": [[1, 1], [5, 1], [5, 5]]}],
        "active_class_index": 2, "label_classes": [],
        "view": {"zoom": 2, "xview": 0.5, "yview": 0.5, "fit": true}})");
    // From the earlier document come the id, the creation time and the creating version; its
    // format is ignored, and the save time and saving version are set anew. active_class_index in
    // the data is left out, because it is not a state key and would make the file read-only on the
    // next opening.
    Json payload = build_workspace_state_payload(data, earlier);
    EXPECT_EQ(keys_of(payload), std::vector<std::string>(WORKSPACE_STATE_KEYS.begin(), WORKSPACE_STATE_KEYS.end()));
    EXPECT_EQ(payload["document_id"], "doc-7");
    EXPECT_EQ(payload["created_at"], "2024-05-01T09:30:00");
    EXPECT_EQ(payload["created_by_version"], "2.0.0");
    EXPECT_EQ(payload["saved_by_version"], "2.2.0");
    EXPECT_TRUE(std::regex_match(payload["updated_at"].get<std::string>(), kOffsetTime));
    EXPECT_EQ(payload["format"], "QuorrinWorkspaceState");
    EXPECT_EQ(payload["view"]["fit"], true);
    EXPECT_EQ(payload["view"]["zoom"], 2.0);

    MigrationResult reread = migrate_workspace_state(payload);
    EXPECT_FALSE(reread.read_only) << reread.warnings.front();
    EXPECT_TRUE(reread.steps.empty());
    // What is written must come back unchanged, with no migration step and no read-only mark, or
    // an item would alter merely by being saved and opened.
    EXPECT_EQ(reread.payload, payload);

    EXPECT_EQ(message_of([] { build_workspace_state_payload(J(R"({"view": {"zoom": 0}})")); }),
              "Workspace view zoom must be positive.");
    // With no earlier document a new id is made; its value cannot be known in advance, so only the
    // length is checked.
    EXPECT_EQ(build_workspace_state_payload(Json::object())["document_id"].get<std::string>().size(), 36u);
}

}  // namespace
}  // namespace quorrin
