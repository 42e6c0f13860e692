/*
 * Checks DXF export from layer naming through to the saved file. Group names are first mapped to
 * unique layer names, then bad height and calibration are refused with exact messages. A full
 * export is saved and read back through Python, which ties shapes, groups and calibration to the
 * polylines expected. The last test makes a save fail and looks at what remains on disk.
 */
#include "annotation_core/formats/dxf_format.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/interchange_service.h"
#include "annotation_core/json/json_files.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

Json dxf_ring(std::initializer_list<std::pair<double, double>> points) {
    Json list = Json::array();
    for (const auto& [x, y] : points) list.push_back(Json::array({x, y}));
    return list;
}

// A null group leaves the "group" key out altogether, which is a different input from an empty
// group name.
Json in_group(Json group) {
    Json shape = {{"points", dxf_ring({{1, 1}, {4, 1}, {4, 4}})}};
    if (!group.is_null()) shape["group"] = std::move(group);
    return shape;
}

TEST(dxf_layers, GroupNamesBecomeUniqueLayerNames) {
    const std::string long_name(300, 'x');
    // Order matters: "a<b" comes before "a>b", so it takes the plain "a_b" and the later one gets
    // the suffix. The second "a<b" must reuse its first name.
    const std::vector<Json> shapes = {in_group("0"), in_group("Defpoints"), in_group("a<b"), in_group("a>b"),
                                      in_group(nullptr), in_group("a<b"), in_group(long_name),
                                      in_group(long_name + "y"), in_group(" \x01:é "), in_group("")};
    const std::map<std::string, std::string> layers = dxf_layer_names(shapes);
    EXPECT_EQ(layers.at("0"), "0");
    // Suffixed although no other shape uses the name, so "Defpoints" counts as taken from the
    // start, while "0" stays usable.
    EXPECT_EQ(layers.at("Defpoints"), "Defpoints_2");
    EXPECT_EQ(layers.at("a<b"), "a_b");
    EXPECT_EQ(layers.at("a>b"), "a_b_2");
    EXPECT_EQ(layers.at("Default"), "Default");
    EXPECT_EQ(layers.at(long_name), std::string(255, 'x'));
    // The suffix fits inside the 255 limit: 253 characters plus the two of "_2". Cut to 255 alone,
    // both long names would be the same.
    EXPECT_EQ(layers.at(long_name + "y"), std::string(253, 'x') + "_2");
    EXPECT_EQ(layers.at(" \x01:é "), "__é");
    // Ten shapes give eight keys: "a<b" occurs twice, and the missing and the empty group share
    // "Default".
    EXPECT_EQ(layers.size(), 8u);
}

TEST(dxf_export, RefusesBadCalibrationAndHeight) {
    AnnotationState state;
    try {
        build_dxf_document(state, 0);
        ADD_FAILURE();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Image height must be finite and positive.");
    }
    // The height below is valid, so only the ratio can cause the refusal.
    state.calibration["ratio"] = -1.0;
    try {
        build_dxf_document(state, 10);
        ADD_FAILURE();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Measurement calibration ratio must be finite and positive.");
    }
}

// The drawing read back by ezdxf: it audits clean, holds our layers and polylines, and the
// coordinates are calibrated with the y axis up.
TEST(dxf_export, EzdxfReadsAndAuditsTheDrawing) {
    // Visibility goes by shape index, so "ang" is hidden both by itself and by its group, yet it
    // is still expected in the drawing.
    AnnotationState state(AnnotationState::Fields{
        .shapes = Json::array({
            {{"name", "holed"}, {"points", dxf_ring({{10, 20}, {40, 20}, {40, 60}})},
             {"holes", Json::array({dxf_ring({{20, 30}, {30, 30}, {25, 40}})})}, {"group", "Parts é"}},
            {{"name", "ang"}, {"shape_type", "angle"}, {"points", dxf_ring({{1, 2}, {3, 4}, {5, 2}})},
             {"group", "Hidden"}},
            {{"name", "two"}, {"points", dxf_ring({{0, 0}, {8, 8}})}},
            {{"name", "empty"}, {"points", Json::array()}},
        }),
        .visibility = Json::array({true, false, true, true}),
        .groups = {{"Hidden", {{"visible", false}}}},
        .calibration = {{"ratio", 2.0}, {"unit", "mm"}}});
    const ExportArtifact artifact = InterchangeService::export_("dxf", state, 50, 100);
    const fs::path path = fs::temp_directory_path() / ("quorrin-dxf-" + std::to_string(::getpid()) + ".dxf");
    artifact.drawing().save(path);
    EXPECT_TRUE(read_file_bytes(path).starts_with("  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1024\n"));
    const std::string script =
        "import ezdxf\n"
        "doc = ezdxf.readfile(" + oracle::python_literal(path.string()) + ")\n"
        "auditor = doc.audit()\n"
        "print(doc.dxfversion, len(auditor.errors), len(auditor.fixes))\n"
        "print('|'.join(sorted(layer.dxf.name for layer in doc.layers)))\n"
        "for e in doc.modelspace():\n"
        "    pts = ' '.join('%g,%g' % (p[0], p[1]) for p in e.get_points('xy'))\n"
        "    print(e.dxftype(), e.dxf.layer, int(e.closed), pts)\n";
    const std::string output = oracle::run_python(script);
    fs::remove(path);
    // With height 100 and ratio 2, the point (10, 20) becomes 10 / 2 = 5 and (100 - 20) / 2 = 40.
    // The hole is a closed polyline of its own on its shape's layer, the angle stays open, and the
    // shape without points yields nothing.
    EXPECT_EQ(output,
              "AC1024 0 0\n"
              "0|Default|Defpoints|Hidden|Parts é\n"
              "LWPOLYLINE Parts é 1 5,40 20,40 20,20\n"
              "LWPOLYLINE Parts é 1 10,35 15,35 12.5,30\n"
              "LWPOLYLINE Hidden 0 0.5,49 1.5,48 2.5,49\n"
              "LWPOLYLINE Default 1 0,50 4,46\n");
}

TEST(dxf_export, SaveIsAtomic) {
    const fs::path folder = fs::temp_directory_path() / ("quorrin-dxf-save-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / "out.dxf";
    // Written before the fault is set, so that there is old content to preserve.
    atomic_write_bytes(path, "old");
    set_atomic_write_fault_for_testing([](const fs::path&) { throw OsError("out.dxf", "disk full"); });
    EXPECT_THROW(DxfDrawing().save(path), OsError);
    // The hook outlives the call, so it is cleared here to keep it from failing later writes.
    set_atomic_write_fault_for_testing(nullptr);
    EXPECT_EQ(read_file_bytes(path), "old");
    // One entry means the failed save left no temporary file beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorrin
