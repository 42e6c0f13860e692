// The application object's bridged fields and its document schema state.
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/document/document_service.h"
#include "annotation_core/geometry/occupancy.h"
#include "annotation_core/json/json_io.h"
#include "qt_support/test_app.h"

namespace quorrin {
namespace {

using testing::EventRecorder;
using testing::TestApp;

// Gives the shape the group Default and a null second member, so records built here carry no
// pixels until something computes them.
ShapeRecord base_square(const std::string& name) {
    return ShapeRecord{Json{{"points", Json::array({{0, 0}, {4, 0}, {4, 4}, {0, 4}})},
                            {"name", name},
                            {"group", "Default"}},
                       nullptr};
}

// The recorder is attached before a test body runs, so it also hears the events of the body's own
// setup calls; tests that care about later events clear it first.
class BaseAppTest : public ::testing::Test {
protected:
    TestApp fixture;
    OstrealApp& app = fixture.app;
    // Must stay below fixture: members are built in declaration order and destroyed in reverse, so
    // the recorder gets the bus of an application that already exists and goes away before it
    // does.
    EventRecorder recorder{app._ensure_event_bus()};
};

// One row of the assignment table: a name for failure messages, the call to make, and the event
// names it must emit in exact order. An empty list means the assignment must be silent.
struct BridgeCase {
    const char* field;
    std::function<void(OstrealApp&)> assign;
    std::vector<std::string> events;
};

// Document fields are commands (document.command then document.changed); the dirty flag has
// its own event; workspace, selection and tool-state fields are stored without any event.
// The draw order is kept between calls and worked out again only when a group, the layer order
// or the shapes themselves changed: after each edit it is what a fresh computation gives.
TEST_F(BaseAppTest, TheKeptDrawOrderFollowsEveryEditThatMovesAShape) {
    // base_square puts its shape in Default, so the group is overwritten before the record is
    // handed out.
    auto shape = [](const char* name, const char* group) {
        ShapeRecord record = base_square(name);
        record.data["group"] = group;
        return record;
    };
    std::vector<ShapeRecord> shapes;
    // The groups alternate B, A, B, A. No group's shapes are neighbours in the list, so an order
    // that goes layer by layer cannot happen to equal the list order.
    for (const auto& [name, group] : {std::pair{"a", "B"}, {"b", "A"}, {"c", "B"}, {"d", "A"}})
        shapes.push_back(shape(name, group));
    app.set_polygons(shapes);
    app.set_group_meta(Json{{"A", Json::object()}, {"B", Json::object()}, {"C", Json::object()}});
    app.set_layer_order({"A", "B"});
    // Edits the live storage in place, without a command and so without an event that could
    // announce the change.
    auto edit_data = [this](std::size_t index, const char* key, Json value) {
        std::vector<ShapeRecord>& live = app._ensure_document_service().shapes;
        live[index].data[key] = std::move(value);
        // Renewed after the write because the edit passes no setter; the revision is the mark on
        // the record itself that its data is no longer what it was.
        live[index].revision.renew();
    };
    // The edits build on one another, so their order matters. After the swap the list is d, b, c,
    // a, e, which means that the later removal of the first shape takes away d and not a. Shape e
    // brings in group C, which has group meta but is named in neither layer order passed here.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"nothing", [] {}},
        {"points moved", [&] { edit_data(0, "points", Json::array({{1, 1}, {5, 1}, {5, 5}})); }},
        {"a shape to the other group", [&] { edit_data(1, "group", "B"); }},
        {"a group name with spaces around it", [&] { edit_data(2, "group", " A "); }},
        {"layers reordered", [&] { app.set_layer_order({"B", "A"}); }},
        {"a shape added", [&] {
             // Changes a copy and assigns it back, so this edit goes through set_polygons, unlike
             // the in-place edits above and the swap below.
             std::vector<ShapeRecord> more = app.polygons();
             more.push_back(shape("e", "C"));
             app.set_polygons(more);
         }},
        {"two shapes of different groups swapped", [&] {
             std::vector<ShapeRecord>& live = app._ensure_document_service().shapes;
             // No revision is renewed here, unlike in edit_data: the two records just trade
             // places, and a kept order has to notice the new positions too.
             std::swap(live[0], live[3]);
         }},
        {"a shape removed", [&] {
             std::vector<ShapeRecord> fewer = app.polygons();
             fewer.erase(fewer.begin());
             app.set_polygons(fewer);
         }},
    };
    // The first row edits nothing, so it checks the order as setup left it; the later rows run
    // after the order has been asked for at least once and can therefore be stale.
    for (const auto& [what, edit] : edits) {
        edit();
        const std::vector<std::string>& layers = app.layer_order();
        // The expected value comes from a free function given the current shapes and layers, so it
        // has no kept state that could be stale in the same way.
        EXPECT_EQ(app._iter_polygon_indices_in_draw_order(), draw_order_indices(app.polygons(), Json(layers)))
            << what;
    }
}

// The rows run on one application and share its state. The polygons row comes first and leaves one
// shape, so the later visibility list of one flag and the index 0 have a shape to refer to.
TEST_F(BaseAppTest, AssignmentsEmitExactlyTheEventsOfTheirService) {
    const std::vector<std::string> command = {"document.command", "document.changed"};
    const std::vector<BridgeCase> cases = {
        // Commands that move shape indices bring the selection in step first.
        {"polygons", [](OstrealApp& a) { a.set_polygons({base_square("A")}); },
         {"selection.changed", "document.command", "document.changed"}},
        {"polygon_visibility", [](OstrealApp& a) { a.set_polygon_visibility({false}); }, command},
        {"group_meta",
         [](OstrealApp& a) { a.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}}}); },
         command},
        {"layer_order", [](OstrealApp& a) { a.set_layer_order({"Default"}); }, command},
        {"label_classes", [](OstrealApp& a) { a.set_label_classes(Json::array()); }, command},
        {"active_class_index", [](OstrealApp& a) { a.set_active_class_index(nullptr); }, command},
        {"measurement_calibration",
         [](OstrealApp& a) { a.set_measurement_calibration(Json{{"ratio", 2.0}, {"unit", "mm"}}); },
         command},
        {"document_extensions", [](OstrealApp& a) { a.set_document_extensions(Json{{"k", 1}}); },
         command},
        {"unsaved_changes", [](OstrealApp& a) { a.set_unsaved_changes(true); }, {"document.changed"}},
        {"workspace_path", [](OstrealApp& a) { a.set_workspace_path("/w/a.json"); }, {}},
        {"workspace_data", [](OstrealApp& a) { a.set_workspace_data(Json::object()); }, {}},
        {"workspace_current_index", [](OstrealApp& a) { a.set_workspace_current_index(3); }, {}},
        {"selected_polygon_index", [](OstrealApp& a) { a.set_selected_polygon_index(0); }, {}},
        {"selected_polygon_indices", [](OstrealApp& a) { a.set_selected_polygon_indices({}); }, {}},
        {"highlight_only_index", [](OstrealApp& a) { a.set_highlight_only_index(0); }, {}},
        {"boolean_selection", [](OstrealApp& a) { a.set_boolean_selection({0}); }, {}},
        {"current_tool", [](OstrealApp& a) { a.set_current_tool("pan"); }, {}},
        {"current_points", [](OstrealApp& a) { a.set_current_points({{1, 2}}); }, {}},
        {"contour_segments", [](OstrealApp& a) { a.set_contour_segments({{{1, 2}}}); }, {}},
        {"rectangle_stage", [](OstrealApp& a) { a.set_rectangle_stage(1); }, {}},
        {"is_editing_polygon", [](OstrealApp& a) { a.set_is_editing_polygon(true); }, {}},
    };
    for (const BridgeCase& c : cases) {
        // Without this the names from earlier rows would pile up in front of the ones this row
        // emits.
        recorder.clear();
        c.assign(app);
        EXPECT_EQ(recorder.names(), c.events) << c.field;
    }
}

// Assigning shapes is a command and ends in document.changed, yet the dirty flag stays false. A
// listener therefore cannot take document.changed alone as a sign that there is something to save.
TEST_F(BaseAppTest, AssigningShapesToACleanDocumentLeavesItClean) {
    app.set_polygons({base_square("A"), base_square("B")});
    EXPECT_FALSE(app.unsaved_changes());
    // Fatal on purpose: the next check reads events()[1], which is the command only if the three
    // events came in this order.
    ASSERT_EQ(recorder.names(), (std::vector<std::string>{"selection.changed", "document.command",
                                                          "document.changed"}));
    EXPECT_EQ(recorder.events()[1].payload["action"], "set_shapes");
    EXPECT_EQ(app.polygons().size(), 2u);
    // Visibility was not assigned; it is filled up with one true flag for each of the two shapes.
    EXPECT_EQ(app.polygon_visibility(), (std::vector<bool>{true, true}));
}

TEST_F(BaseAppTest, ReadsAreTheLiveStorageAndAssignmentsCopy) {
    // Reads are the document's own storage: a change made there shows without an event.
    app._ensure_document_service().shapes.push_back(base_square("A"));
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(app.polygons().size(), 1u);
    // The shape was pushed straight into storage, past the code that keeps the parallel lists in
    // step. After this call there is one visible flag for the one shape.
    app.ensure_default_group();
    EXPECT_EQ(app.polygon_visibility(), std::vector<bool>{true});
    EXPECT_TRUE(recorder.events().empty());

    // What the caller keeps after assigning is its own.
    Json classes = Json::array({{{"name", "Car"}, {"color", "#FF0000"}}});
    // The same check runs three times below, for JSON, a point list and an index list: assign,
    // change the caller's variable, read back the old value. Each setter stores its value
    // separately, so one that kept a reference would show up just in its own part.
    app.set_label_classes(classes);
    classes[0]["name"] = "Truck";
    EXPECT_EQ(app.label_classes()[0]["name"], "Car");
    PointList points = {{1, 1}};
    app.set_current_points(points);
    points.push_back({2, 2});
    EXPECT_EQ(app.current_points().size(), 1u);
    std::vector<ShapeIndex> selected = {0};
    app.set_selected_polygon_indices(selected);
    selected.push_back(1);
    EXPECT_EQ(app.selected_polygon_indices(), std::vector<ShapeIndex>{0});
}

// The active class is held by position and not matched by name: position 1 is Truck before the
// second assignment and Bus after it, and the index still reads 1.
TEST_F(BaseAppTest, ClassListAssignmentKeepsTheActiveClass) {
    app.set_label_classes(Json::array({{{"name", "Car"}}, {{"name", "Truck"}}}));
    app.set_active_class_index(1);
    app.set_label_classes(Json::array({{{"name", "Car"}}, {{"name", "Bus"}}}));
    EXPECT_EQ(app.active_class_index(), 1);
}

TEST_F(BaseAppTest, ConversionsOfToolStateAssignments) {
    // A fraction is cut off and not rounded, so 2.7 gives stage 2 and not 3; null, assigned next,
    // gives stage 0.
    app.set_three_point_stage(2.7);
    EXPECT_EQ(app.three_point_stage(), 2);
    app.set_three_point_stage(nullptr);
    EXPECT_EQ(app.three_point_stage(), 0);
    app.set_rectangle_rotated("false");  // any non-empty text is true
    EXPECT_TRUE(app.rectangle_rotated());
    // Numbers convert by being zero or not, whereas text converts by being empty or not; a number
    // given as a tool name becomes its text.
    app.set_drawing_freehand(0);
    EXPECT_FALSE(app.drawing_freehand());
    app.set_current_tool(3);
    EXPECT_EQ(app.current_tool(), "3");
}

// A refusal has to come before anything is stored or announced. The first list repeats a group,
// the second names one that does not exist, and the extensions are an array where an object is
// needed.
TEST_F(BaseAppTest, RefusedDocumentAssignmentsLeaveTheDocumentUnchanged) {
    app.set_group_meta(Json{{"Default", {{"visible", true}, {"locked", false}}},
                            {"Parts", {{"visible", true}, {"locked", false}}}});
    // Plain auto makes a copy here, so the saved order cannot follow a change in the live list and
    // hide it from the comparison below.
    const auto order = app.layer_order();
    recorder.clear();
    EXPECT_THROW(app.set_layer_order({"Default", "Default", "Parts"}), ValueError);
    EXPECT_THROW(app.set_layer_order({"Default", "Missing"}), ValueError);
    EXPECT_THROW(app.set_document_extensions(Json::array({1})), ValueError);
    EXPECT_EQ(app.layer_order(), order);
    EXPECT_EQ(app.document_extensions(), Json::object());
    EXPECT_TRUE(recorder.events().empty());
}

// Takes one object through three states: a file already at the target version, one brought up from
// version 1, and the cleared state. Each step must overwrite what the previous one left.
TEST_F(BaseAppTest, SchemaStateFollowsTheMigrationResult) {
    MigrationResult unchanged;
    unchanged.payload = Json{{"format", "QuorrinProject"}, {"schema_version", 3},
                             {"document_id", "d1"}, {"created_at", nullptr},
                             {"polygons", Json::array()}};
    unchanged.source_version = 3;
    unchanged.target_version = 3;
    app._adopt_document_schema(unchanged, "/p/a.quorproj");
    // Metadata takes over the filled-in header fields: created_at is null and is dropped, and the
    // shape list is not metadata.
    EXPECT_EQ(app.schema_state.document_metadata,
              (Json{{"document_id", "d1"}, {"schema_version", 3}, {"format", "QuorrinProject"}}));
    EXPECT_FALSE(app.schema_state._schema_backup_source);
    // The source version is remembered even when no backup source is set, so the two fields must
    // be read separately.
    EXPECT_EQ(app.schema_state._schema_backup_version, 3);

    // Starts from a copy, so target_version stays 3 while the source becomes 1. That difference is
    // what gives the schema state a backup source this time.
    MigrationResult migrated = unchanged;
    migrated.source_version = 1;
    migrated.read_only = true;
    migrated.warnings = {"Shape 1 has unknown fields: extra"};
    app._adopt_document_schema(migrated, "/p/a.quorproj");
    EXPECT_EQ(app.schema_state._schema_backup_source, std::filesystem::path("/p/a.quorproj"));
    EXPECT_EQ(app.schema_state._schema_backup_version, 1);
    EXPECT_TRUE(app.document_read_only());
    EXPECT_EQ(app.schema_state.document_schema_warnings, migrated.warnings);

    // Clearing gives the metadata an empty object and not null, while the backup path and version
    // lose their value altogether instead of becoming an empty path or 0.
    app._clear_document_schema_state();
    EXPECT_EQ(app.schema_state.document_metadata, Json::object());
    EXPECT_FALSE(app.document_read_only());
    EXPECT_TRUE(app.schema_state.document_schema_warnings.empty());
    EXPECT_FALSE(app.schema_state._schema_backup_source);
    EXPECT_FALSE(app.schema_state._schema_backup_version);
}

// Every edit ends through one step: the document is marked unsaved once, and the history gets
// the edit's entry exactly when it has a description.
TEST_F(BaseAppTest, FinishingAnEditMarksItUnsavedAndRecordsItsEntry) {
    struct Case {
        OstrealApp::EditFinish finish;
        std::size_t new_entries;
    };
    // Members that a row does not name keep the defaults of EditFinish. The second row turns off
    // tree and redraw to show that neither affects the dirty flag or the history; the last has no
    // description and so adds no entry.
    const std::vector<Case> cases = {
        {{.history = "Renamed polygon"}, 1},
        {{.history = "Moved vertex", .tree = false, .redraw = false}, 1},
        {{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finish.history);
        app.set_unsaved_changes(false);
        const std::size_t before = app.history.entries().size();
        // Cleared after the flag is reset, not before: setting the flag can itself emit
        // document.changed, which would be counted as an event of the finish.
        recorder.clear();
        app.finish_edit(c.finish);
        EXPECT_TRUE(app.unsaved_changes());
        EXPECT_EQ(recorder.names(), std::vector<std::string>{"document.changed"});
        ASSERT_EQ(app.history.entries().size(), before + c.new_entries);
        // Read just when an entry is due; otherwise the last entry would belong to an earlier
        // edit, or the list could be empty.
        if (c.new_entries) EXPECT_EQ(app.history.entries().back().description, c.finish.history);
    }
}

TEST_F(BaseAppTest, SnapshotOfTheEmptyDocument) {
    // The dumped texts are compared because the JSON library treats 1 and 1.0 as equal while their
    // text differs: the ratio has to be the real number 1.0. Even an empty document has the
    // Default group, in both the group meta and the layer order.
    const Json mapping = app._history_document_state().to_mapping();
    EXPECT_EQ(dump_json(mapping), dump_json(Json{
        {"polygons", Json::array()},
        {"polygon_visibility", Json::array()},
        {"group_meta", {{"Default", {{"visible", true}, {"locked", false}}}}},
        {"layer_order", {"Default"}},
        {"label_classes", Json::array()},
        {"measurement_calibration", {{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}}},
        {"extensions", Json::object()},
        {"active_class_index", nullptr},
    }));
}

TEST_F(BaseAppTest, ClassCatalogueReachesTheManifestAsACopy) {
    app.set_label_classes(Json::array({{{"name", "Car"}}}));
    app.sync_workspace_class_catalog();  // no workspace: nothing to change
    EXPECT_FALSE(app.workspace_data());

    app.set_workspace_data(Json{{"items", Json::array()}});
    app.set_active_class_index(0);
    recorder.clear();
    // Writes the class list and the active index into the workspace data quietly: no event, and
    // the document stays clean, as the commands before it left it.
    app.sync_workspace_class_catalog();
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_FALSE(app.unsaved_changes());
    ASSERT_TRUE(app.workspace_data());
    EXPECT_EQ((*app.workspace_data())["label_classes"][0]["name"], "Car");
    EXPECT_EQ((*app.workspace_data())["active_class_index"], 0);
    // label_classes() is the live storage, so this renames the document's own class. The manifest
    // still says Car because it got its own copy of the nested values.
    app.label_classes()[0]["name"] = "Truck";
    EXPECT_EQ((*app.workspace_data())["label_classes"][0]["name"], "Car");
}

TEST_F(BaseAppTest, DiagnosticContextDescribesTheOpenDocument) {
    app.set_polygons({base_square("A")});
    app.set_unsaved_changes(true);
    app.image_path = "/img/a.png";
    const Json context = app._diagnostic_context();
    // Values that are missing appear as null, so the set of keys stays the same whether or not a
    // project or workspace is open. The tool is polygon because none was assigned.
    EXPECT_EQ(dump_json(context), dump_json(Json{
        {"image_path", "/img/a.png"},
        {"project_path", nullptr},
        {"workspace_path", nullptr},
        {"workspace_index", nullptr},
        {"active_tool", "polygon"},
        {"shape_count", 1},
        {"unsaved_changes", true},
        {"document_read_only", false},
        {"document_id", nullptr},
    }));
}

// The same refusal has two forms: with true it just returns false, and without an argument it also
// shows one prompt.
TEST_F(BaseAppTest, WorkspaceCommandsWithoutAWorkspace) {
    EXPECT_EQ(app._workspace_progress_text(), "");
    EXPECT_FALSE(app.save_workspace(true));
    EXPECT_TRUE(fixture.prompts.calls().empty());
    EXPECT_FALSE(app.save_workspace());
    ASSERT_EQ(fixture.prompts.calls().size(), 1u);
    EXPECT_EQ(fixture.prompts.calls()[0].title, "Workspace");
    EXPECT_EQ(fixture.prompts.calls()[0].text, "No multi-image workspace is open.");
    EXPECT_FALSE(app.save_workspace_manifest());
    EXPECT_FALSE(app.close_workspace());
    // There is nothing to compare; the call has to return normally when no workspace is open.
    app._update_workspace_ui();
}

TEST_F(BaseAppTest, WorkspaceProgressText) {
    app.set_workspace_data(Json{{"items", Json::array({{{"status", "Approved"}},
                                                       {{"status", "New"}},
                                                       {{"status", "Approved"}}})}});
    // With no current index the text shows image 0. Stored indices start at zero and are shown
    // from one, so index 1 reads as image 2. The second part counts the items whose status is
    // Approved, two of three.
    EXPECT_EQ(app._workspace_progress_text(), "Image 0/3 | Approved 2/3");
    app.set_workspace_current_index(1);
    EXPECT_EQ(app._workspace_progress_text(), "Image 2/3 | Approved 2/3");
    app._workspace_read_only = true;
    EXPECT_TRUE(app.save_workspace(true));  // read-only: nothing to write
}

}  // namespace
}  // namespace quorrin
