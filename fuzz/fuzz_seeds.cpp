// Writes the seed corpora of the fuzz targets with the program's own writers, so that every
// seed is a file the program itself could have written: fuzz_seeds <corpus folder>. Seeds are
// named "seed-*"; reproducers of faults live beside them under other names and are kept.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/assist/object_proposals.h"
#include "annotation_core/assist/proposal_semantics.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/base64_codec.h"
#include "annotation_core/formats/codec_module.h"
#include "annotation_core/formats/coco_format.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/formats/yolo_format.h"
#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/inspection_batch_report.h"
#include "annotation_core/inspection/recipe.h"
#include "annotation_core/inspection/workflow_profiles.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/workspace/workspace_records.h"
#include "annotation_core/workspace/workspace_service.h"
#include "runtime/config.h"
#include "runtime/diagnostics.h"
#include "runtime/product_documents.h"
#include "runtime/recovery_service.h"

using namespace quorrin;
namespace fs = std::filesystem;

namespace {

// Builds sample documents, images, logs and reports in memory, runs most of them through the
// program's writers, and stores the bytes as starting inputs, one subfolder per fuzz target. One
// small annotation document and one tiny PNG are made first and handed to the groups of seeds that
// need them. Several seeds are edited or typed out by hand, so that a target also starts from
// unusual input. This path is the root of it all: main must set it before the first seed is
// written, since an empty path would put the subfolders in the current directory.
fs::path corpus;

// The target string is the subfolder and names the fuzz target the seed is meant for. Names must
// differ within a target: two calls with the same pair address one file.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
    atomic_write_bytes(corpus / target / ("seed-" + name), bytes);
}

// Coordinates pass through double, so {1, 1} is stored as [1.0, 1.0] and not as two integers.
Json ring(std::initializer_list<std::pair<double, double>> points) {
    Json list = Json::array();
    for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
    return list;
}

// A small document with a shape of each kind the records hold.
AnnotationState document() {
    // The outlines reach x = 9 and y = 7: inside the 64 x 48 given to the COCO and YOLO writers,
    // but beyond the 4 x 3 image of the project seeds. Of the three shapes, just the first names a
    // group and a class.
    Json shapes = Json::array();
    shapes.push_back({{"name", "Leaf"}, {"shape_type", "polygon"},
                      {"points", ring({{1, 1}, {9, 1}, {9, 7}, {1, 7}})},
                      {"holes", Json::array({ring({{3, 3}, {6, 3}, {6, 5}})})},
                      {"group", "Plants"}, {"class_id", 0}, {"color", "#00ff00"}});
    // Quotes, a comma and a non-ASCII letter in the name exercise the escaping wherever the name
    // is stored.
    shapes.push_back({{"name", "Spot \"1\", é"}, {"shape_type", "polygon"},
                      {"points", ring({{0.5, 0.25}, {3.75, 0}, {2, 2.5}})}, {"locked", true}});
    shapes.push_back({{"name", "E"}, {"shape_type", "ellipse"},
                      {"points", ring({{4, 4}, {8, 6}})}});
    // A brace list whose entries are all pairs led by a string turns into a JSON object; a list of
    // objects, as in the classes below, is wrapped in Json::array.
    Json groups = {{"Plants", {{"visible", true}, {"locked", false}}},
                   {"Default", {{"visible", false}, {"locked", false}}}};
    Json classes = Json::array({{{"name", "leaf"}, {"color", "#00FF00"}, {"locked", false}},
                                {{"name", "spot"}, {"color", "#FF0000"}, {"locked", true}}});
    // Visibility has one flag for each of the three shapes, and the layer order names the same two
    // groups as the group table, so a shape or group added above needs its entry here too.
    return AnnotationState(AnnotationState::Fields{
        .shapes = shapes,
        .visibility = Json::array({true, false, true}),
        .groups = groups,
        .layer_order = Json::array({"Default", "Plants"}),
        .label_classes = classes,
        .calibration = {{"pixels_per_unit", 12.5}, {"unit", "mm"}},
        .extensions = {{"com.example.note", {{"text", "kept"}}}}});
}

std::string tiny_png() {
    // Mat takes rows before columns, so this is 4 wide and 3 high, the 4 and 3 that callers pass
    // beside the PNG. In the same order, (1, 2) is the pixel at x = 2, y = 1.
    cv::Mat rgb(3, 4, CV_8UC3, cv::Scalar(10, 200, 30));
    rgb.at<cv::Vec3b>(1, 2) = {255, 0, 128};
    return encode_png_rgb(rgb);
}

// Working images as this program writes them: one segment, and two in their own chunks.
void png_seeds(const std::string& png) {
    seed("fuzz_png", "tiny.png", png);
    // 1400 rows of 256 pixels at 3 bytes are 1,075,200 bytes, a little over 1 MiB (1,048,576); the
    // second segment depends on this size.
    cv::Mat flat(1400, 256, CV_8UC3, cv::Scalar(40, 90, 160));
    // Marks 15 pixels, in rows 0, 97 and so on to 1358. The modulo keeps the column inside the
    // width: row 291 gives column 35.
    for (int y = 0; y < flat.rows; y += 97) flat.at<cv::Vec3b>(y, y % 256) = {255, 0, 7};
    seed("fuzz_png", "segments.png", encode_png_rgb(flat));
    // A JPEG of two blocks, which the same target reads.
    cv::Mat blocks(8, 16, CV_8UC3, cv::Scalar(200, 30, 30));
    // The Rect selects a view on the same pixels, so setTo recolours the right-hand block of the
    // image itself.
    blocks(cv::Rect(8, 0, 8, 8)).setTo(cv::Scalar(20, 40, 220));
    // An empty result from the encoder leaves this seed out and the run goes on.
    if (const std::optional<std::string> jpeg = codecs_encode(".jpg", blocks)) {
        seed("fuzz_png", "blocks.jpg", *jpeg);
    }
}

// Called from project_seeds, so that one project payload serves both targets.
void json_seeds(const Json& project) {
    seed("fuzz_json", "project.json", dump_json(project));
    // The lowest 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit a signed literal; the unsigned value is 2^64 - 1.
    Json values = {{"int", -9223372036854775807LL - 1}, {"uint", 18446744073709551615ULL},
                   {"real", 0.1}, {"tiny", 1e-5}, {"big", 1e16}, {"integral", 2.0},
                   {"nan", std::numeric_limits<double>::quiet_NaN()},
                   {"inf", -std::numeric_limits<double>::infinity()},
                   {"text", "tab\t quote\" é 日本 \U0001F600"}, {"empty", Json::object()},
                   {"list", Json::array({nullptr, true, false, Json::array()})}};
    seed("fuzz_json", "values.json", dump_json(values));
    JsonWriteOptions ascii;
    ascii.indent = std::nullopt;
    ascii.ensure_ascii = true;
    seed("fuzz_json", "values-ascii.json", dump_json(values, ascii));
    seed("fuzz_json", "canonical.json", canonical_json(values));
    seed("fuzz_json", "bom.json", "\xEF\xBB\xBF" + dump_json(Json::array({1, 2})));
}

void project_seeds(const AnnotationState& state, const std::string& png) {
    const Json project = build_project_payload(state, png, "leaf.png", 4, 3, 1);
    seed("fuzz_project", "project.quorproj", dump_json(project));
    seed("fuzz_project", "empty.quorproj",
         dump_json(build_project_payload(AnnotationState(), png, "", 4, 3, std::nullopt)));
    json_seeds(project);
    seed("fuzz_drawing", "drawing.json", dump_json(build_drawing_payload(state)));
    seed("fuzz_drawing", "empty.json", dump_json(build_drawing_payload(AnnotationState())));
    seed("fuzz_base64", "png.txt", base64_encode(png));
    // Two bytes leave the last group one short, so the text ends in padding: "YWI=".
    seed("fuzz_base64", "short.txt", base64_encode("ab"));
    seed("fuzz_base64", "empty.txt", "");
}

// Rows in the export's form: a header, then one row per pixel, codes quoted where needed.
void pixel_csv_seeds() {
    std::string text = "x,y,code\r\n";
    for (int y = 2; y < 9; ++y) {
        for (int x = 3; x < 12; ++x) {
            // The hole spans x 6 to 8 and y 4 to 6, with pixels of the same code on all sides. The
            // region has 7 x 9 - 9 = 54 rows.
            if (x >= 6 && x < 9 && y >= 4 && y < 7) continue;  // a hole
            text += fmt::format("{},{},Frame\r\n", x, y);
        }
    }
    for (int y = 20; y < 24; ++y) {
        // Doubled quotes stand for one each, so the code is: say "hi", twice. The outer quotes
        // keep its comma from splitting the field.
        for (int x = 30; x < 35; ++x) text += fmt::format("{},{},\"say \"\"hi\"\", twice\"\r\n", x, y);
    }
    seed("fuzz_pixel_csv", "export.csv", text);
    // The columns are reordered, with one extra. The rows of A form a 2 x 2 block, and the last
    // row has an empty code at x = 5, y = 5. The byte order mark is a literal of its own because
    // the C of Code is a hex digit and would be read into the \xBF escape.
    seed("fuzz_pixel_csv", "bom-and-columns.csv",
         "\xEF\xBB\xBF" "Code,extra,Y,X\n" "A,1,0,0\nA,1,0,1\nA,1,1,0\nA,1,1,1\n,2,5,5\n");
    // Text goes on after the closing quotes, and the first row has one comma more than the header.
    seed("fuzz_pixel_csv", "escaped.csv", "X,Y,Code\n0,0,\"a\"b,\"c\"d\n0,1,\"a\"b\n1,0,\"a\"b\n");
}

void settings_seeds() {
    const SettingsService service(DEFAULT_SETTINGS);
    // This seed has the envelope that encode puts around the table; the next one is the bare
    // table. The settings target passes both to decode.
    seed("fuzz_settings", "config.json", dump_json(service.encode(DEFAULT_SETTINGS)));
    seed("fuzz_settings", "plain-mapping.json", dump_json(DEFAULT_SETTINGS));
    Json placed = DEFAULT_SETTINGS;
    // Width x height + x + y: 99999 x 99999 at x = -40, y = 20. Both sizes exceed the 1920 x 1080
    // screen that the settings target fits the window to.
    placed["loupe_geometry"] = "99999x99999+-40+20";
    seed("fuzz_settings", "loupe-geometry.json", dump_json(service.encode(placed)));
}

void workspace_seeds(const AnnotationState& state) {
    Json manifest = WorkspaceService::new_manifest("Leaves", "data", "2026-03-01T10:00:00+01:00");
    for (const char* id : {"a", "b"}) {
        // For id a the paths are data/images/a.png and data/states/a.json, relative and below the
        // data folder given to new_manifest.
        manifest["items"].push_back({{"id", id},
                                     {"managed_image", fmt::format("data/images/{}.png", id)},
                                     {"state_file", fmt::format("data/states/{}.json", id)},
                                     {"status", "todo"}, {"tags", Json::array({"x"})}});
    }
    seed("fuzz_workspace_manifest", "set.quorws", dump_json(manifest));
    // An item as adding an image writes it, and the stamps of a manifest save.
    Json opened = WorkspaceService::new_manifest("set", "set_data", "2026-03-01T10:00:00");
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The image and the state file both take the id as their name, below the set_data folder given
    // to new_manifest.
    opened["items"].push_back({{"id", id}, {"display_name", "leaf.jpg"}, {"source_name", "leaf.jpg"},
                               {"source_path", "/photos/leaf.jpg"}, {"sha256", sha256_hex("leaf")},
                               {"managed_image", "set_data/images/" + id + ".png"},
                               {"state_file", "set_data/states/" + id + ".json"},
                               {"width", 40}, {"height", 30}, {"status", "In Progress"},
                               {"split", "Train"}, {"notes", ""}, {"tags", Json::array({"leaf"})},
                               {"object_count", 2}, {"added_at", "2026-03-01T10:00:00"},
                               {"modified_at", "2026-03-01T10:05:00"}, {"missing", false}});
    // Index 0 is the one item just added.
    opened["last_open_index"] = 0;
    seed("fuzz_workspace_open", "set.quorworkspace", dump_json(opened));
    Json data = state.to_mapping();
    data["view"] = {{"zoom", 2.5}, {"xview", 0.25}, {"yview", 0.0}};
    seed("fuzz_workspace_state", "state.json", dump_json(build_workspace_state_payload(data)));
}

void recovery_seeds(const Json& project) {
    // The process id in the name keeps two simultaneous runs from sharing, and deleting, one
    // folder.
    const fs::path folder = fs::temp_directory_path() / fmt::format("quorrin-seeds-{}", ::getpid());
    {
        RecoveryService service(folder);
        const Json source = {{"kind", "workspace"}, {"path", "/w/set.quorws"},
                             {"workspace_index", 1}, {"workspace_item_id", "b"},
                             {"display_name", "photo 01.png"}, {"status", "todo"},
                             {"split", nullptr}, {"tags", Json::array()}, {"notes", ""},
                             {"document_key", ""}};
        const RecoveryRecord record = service.create_snapshot(project, source);
        // The seed is the snapshot file itself, read back from disk, not the record that describes
        // it. The second snapshot is made without a source.
        seed("fuzz_recovery", "snapshot.recovery.json", read_file_bytes(record.path));
        const RecoveryRecord plain = service.create_snapshot(project);
        seed("fuzz_recovery", "standalone.recovery.json", read_file_bytes(plain.path));
    }
    // Placed after the inner block, so that the service is destroyed before its folder goes away.
    fs::remove_all(folder);
}

// A log as the program writes it, with paths that the bundle masks and text in several scripts.
void support_log_seeds() {
    const fs::path folder = fs::temp_directory_path() / fmt::format("quorrin-log-seeds-{}", ::getpid());
    {
        DiagnosticsService diagnostics(folder);
        // The home folder must stay /home/user1: the support log target masks under exactly that
        // path and checks that it is gone from the result.
        diagnostics.info("Loaded image %s (%s x %s)", "/home/user1/scans/plan \u00e9t\u00e9.png", 4000, 3000);
        diagnostics.warning("Could not read %s", "C:\\Users\\user1\\AppData\\Local\\x.json");
        diagnostics.error("Autosave failed: %s", "\u65e5\u672c\u8a9e \U0001f600");
        // Closed before the log is read back, so that the seed is taken from a finished file.
        diagnostics.close();
        seed("fuzz_support_log", "application.log", read_file_bytes(diagnostics.log_path()));
    }
    fs::remove_all(folder);
    // FF cannot occur in UTF-8, C3 lacks its second byte and E2 82 its third. The spaces after the
    // broken sequences also end the C++ escapes, since the a and e that follow are hex digits.
    seed("fuzz_support_log", "ill-formed.log", "bad \xFF\xC3 and \xE2\x82 end C:\\Users\\user1\r\n");
}

// The documents delivered with the program.
void product_document_seeds() {
    for (const ProductDocument& document : DOCUMENTS) {
        // Taken through the program's own reader, so the seeds follow the delivered texts when
        // those change.
        const ProductDocumentText text = read_product_document(document.name);
        seed("fuzz_product_document", text.path.filename().string(), text.text);
    }
}

// Datasets as the exports write them, on the 64 x 48 image the COCO target imports onto.
void interchange_seeds(const AnnotationState& state) {
    auto [dataset, skipped] = build_coco_dataset(state.shapes, state.label_classes, 64, 48, "img.png");
    seed("fuzz_coco_import", "export.json", dump_json(dataset));
    Json compressed = dataset;
    // This name differs from img.png by a folder and by upper case.
    compressed["images"].push_back({{"id", 2}, {"file_name", "train/IMG.PNG"}, {"width", 64}, {"height", 48}});
    // Replaces the exported annotations with three on image 2, each in another form: compressed
    // run lengths, with the size as height and width; a bare box of x, y, width and height,
    // spanning (3, 4) to (13.5, 10); and two polygons as flat coordinate lists. Category 9 is
    // higher than the number of label classes, and 1.0 is a real number used as an id.
    compressed["annotations"] = Json::array({
        {{"id", 1}, {"image_id", 2}, {"category_id", 1}, {"segmentation", {{"size", Json::array({48, 64})},
                                                                            {"counts", R"(U??Q100000000FSO1m0OSO1m0OSO1m0OSO1m0OSO1m09000000000000000000i?K\@0000000000000000000000000000000000000R5)"}}}},
        {{"id", 2}, {"image_id", 2}, {"category_id", 9}, {"bbox", Json::array({3, 4, 10.5, 6})}},
        {{"id", 3}, {"image_id", 2}, {"category_id", 1.0},
         {"segmentation", Json::array({Json::array({1, 1, 20, 1, 20, 20}), Json::array({30, 30, 40, 30, 35, 40})})}}});
    seed("fuzz_coco_import", "two-images-compressed.json", dump_json(compressed));
    const YoloLabels labels = build_yolo_segmentation(state.shapes, state.label_classes, 64, 48);
    // Class 7 has the points (0.5, 0.5), (1, 1) and (0, 1), which scale to (32, 24), (64, 48) and
    // (0, 48) on the 64 x 48 image: the fewest points the target's check allows, two of them on
    // the border.
    seed("fuzz_yolo_import", "labels.txt", labels.text + "# comment\n7 0.5 0.5 1 1 0 1\nbad line\n");
    const auto [classes, yaml] = yolo_metadata_text(labels.names);
    seed("fuzz_yolo_import", "classes.txt", classes);
    seed("fuzz_yolo_import", "labels.yaml", yaml);
    seed("fuzz_yolo_import", "data.yaml", yolo_dataset_yaml_text(labels.names));
    // The list mixes both quote styles with a bare number; an inline mapping under another key and
    // a stray list entry follow.
    seed("fuzz_yolo_import", "inline.yaml", "names: ['cat', \"dog\", 3]\nother: {0: 'x'}\n  - y\n");
}

// A template and recipes as the inspection writes them, one with edited controls and switches.
void inspection_seeds(const AnnotationState& state) {
    std::vector<Json> shapes = state.shapes;
    shapes.push_back({{"name", "Slot"}, {"shape_type", "rectangle"},
                      {"points", ring({{10, 10}, {50, 10}, {50, 22}, {10, 22}})}});
    shapes.push_back({{"name", "Bore"}, {"shape_type", "circle"}, {"points", Json::array()},
                      {"center", Json::array({80, 30})}, {"radius", 8}, {"class_id", 1}});
    std::vector<const Json*> list;
    // The list holds pointers into shapes, so nothing may be added to shapes after this loop: a
    // reallocation would leave them dangling.
    for (const Json& shape : shapes) list.push_back(&shape);
    const Json calibration = {{"ratio", 2.0}, {"unit", "mm"}};
    Json profile = create_golden_template(list, calibration, {.name = "Seed template"});
    // The edits are chained, each taking the profile the last one returned. The names and types
    // must match the shapes pushed above.
    profile = configure_geometric_control(profile, "Slot", "rectangle", 1, true, "orientation", 0.5);
    profile = set_feature_tolerance(profile, "Bore", "circle", 1, "diameter", 0.05);
    profile = configure_geometric_control(profile, "Bore", "circle", 1, std::nullopt, "circularity", 0.1);
    seed("fuzz_inspection_recipe", "template.quorinspect", dump_json(build_template_payload(profile)));
    RecipeBuildArguments arguments;
    arguments.name = "Seed recipe";
    arguments.revision = "C";
    arguments.inspection_profile = profile;
    arguments.quality_profile = {{"maximum_objects", 3}, {"class_counts", {{"1", {{"minimum", 1}}}}}};
    arguments.calibration = calibration;
    arguments.label_classes = normalize_label_classes(state.label_classes);
    Json recipe = build_inspection_recipe(arguments);
    // The recipe is built twice: this first result, with its PDF switch off, goes in as the
    // existing recipe of the second build, which is the one written.
    recipe["reporting"]["write_pdf"] = false;
    arguments.existing = recipe;
    seed("fuzz_inspection_recipe", "recipe.quorrecipe", dump_json(build_recipe_payload(build_inspection_recipe(arguments))));

    // A batch report as the batch inspection writes it: a drawing against its own template, a
    // drifting copy and an item that failed.
    std::vector<Json> parts(shapes.end() - 2, shapes.end());
    const Json part_profile = create_golden_template(
        std::vector<const Json*>{&parts[0], &parts[1]}, calibration, {.name = "Seed part"});
    Json::array_t items;
    for (int i = 0; i < 3; ++i) {
        // The radii are 8, 8.01 and 8.02, while the template was made before the loop from radius
        // 8. The first pass thus compares the drawing with itself, and the diameter then grows by
        // 0.02 each time.
        parts[1]["radius"] = 8 + i * 0.01;
        const InspectionReport report =
            inspect_against_template(std::vector<const Json*>{&parts[0], &parts[1]}, part_profile, calibration);
        Json mapping = report.to_mapping();
        // The readers of batch files skip the boundary samples; two of each keep the seed small.
        for (Json& feature : mapping["deviation_features"]) {
            Json& samples = feature["samples"];
            // The size test keeps begin() + 2 from passing the end of a shorter list.
            if (samples.size() > 2) samples.erase(samples.begin() + 2, samples.end());
        }
        // The mapping is moved into the item and must not be read after this.
        items.push_back({{"id", std::to_string(i)}, {"image", "part " + std::to_string(i) + ".png"},
                         {"status", report.passed ? "PASS" : "FAIL"}, {"report", std::move(mapping)}});
    }
    // A failed item carries an error text and no report.
    items.push_back({{"id", "3"}, {"image", "broken.png"}, {"status", "ERROR"}, {"error", "Image could not be read"}});
    JsonWriteOptions options;
    // JSON has no form for NaN or infinity, so such measures are to be written as null.
    options.non_finite_as_null = true;
    seed("fuzz_batch_report", "batch.json", dump_json(build_batch_summary(std::move(items), "Seed line", "Seed part"), options));
}

// Analysed proposals of a disc, a block and a sliver (whose fit is refused), with a class
// example; and the same list with a fit edited to claim acceptance with an empty shape.
void proposal_seeds() {
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(230, 230, 230));
    // The disc spans 18 to 62 in both directions and the block starts at x = 90, so the two do not
    // touch.
    cv::circle(image, {40, 40}, 22, cv::Scalar(40, 60, 160), cv::FILLED);
    cv::rectangle(image, cv::Rect(90, 60, 50, 35), cv::Scalar(30, 30, 30), cv::FILLED);
    std::vector<ObjectProposal> proposals = discover_object_proposals(image);
    ObjectProposal sliver;
    // Two points enclose no area.
    sliver.points = {{10, 100}, {110, 100}};
    sliver.method = CLOSED_EDGE_METHOD;
    proposals.push_back(sliver);
    // Outlines the block by its outermost pixels: 90 + 50 - 1 = 139 and 60 + 35 - 1 = 94.
    const Json example = {{"points", ring({{90, 60}, {139, 60}, {139, 94}, {90, 94}})}, {"class_id", 0}};
    Json list = Json::array();
    for (const AnalyzedObjectProposal& analysis : analyze_object_proposals(image, proposals, {&example}, 1)) {
        list.push_back(analysis.to_mapping());
    }
    seed("fuzz_analyzed_proposals", "analyses.json", dump_json(list));
    // A copy of the first analysis, written as a single object and not as a list. The whole fit is
    // replaced, so no shape key is left in it.
    Json edited = list[0];
    edited["primitive_fit"] = {{"normalized_rms", 0}, {"normalized_max_error", 0}, {"accepted", true}};
    seed("fuzz_analyzed_proposals", "edited-fit.json", dump_json(edited));
}

// An exchange file of a profile with class thresholds, and a stored store holding it beside one
// that no longer normalises.
void workflow_profile_seeds() {
    const Json profile = normalize_workflow_profile(
        Json{{"name", "Line A"},
             {"auto_annotation", {{"sensitivity", 55}, {"class_thresholds", {{"0", 80.0}, {"-1", 90}}}}},
             {"quality_profile", {{"maximum_objects", 12}}}});
    seed("fuzz_workflow_profile", "exchange.quorworkflow", dump_json(build_workflow_profile_payload(profile)));
    // The input above gives no id, so the store takes it from the normalised profile; active_id
    // therefore names the first entry.
    const Json store = {{"version", 1}, {"active_id", profile["id"]},
                        {"profiles", Json::array({profile, Json{{"auto_annotation", {{"sensitivity", 150}}}}})}};
    seed("fuzz_workflow_profile", "store.json", dump_json(store));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    corpus = argv[1];
    // Nothing here catches an exception: a writer that throws ends the run, and the seeds written
    // before it stay on disk.
    const AnnotationState state = document();
    const std::string png = tiny_png();
    project_seeds(state, png);
    png_seeds(png);
    pixel_csv_seeds();
    settings_seeds();
    workspace_seeds(state);
    recovery_seeds(build_project_payload(state, png, "leaf.png", 4, 3, 0));
    support_log_seeds();
    product_document_seeds();
    interchange_seeds(state);
    inspection_seeds(state);
    proposal_seeds();
    workflow_profile_seeds();
    return 0;
}
