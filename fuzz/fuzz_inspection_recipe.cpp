// Golden-template and recipe files: the same bytes read as a `.quorinspect` and as a
// `.quorrecipe`; an accepted template is normalised for good (writing and reading it again
// changes nothing) and a small drawing is inspected against it.
#include <cmath>

#include "annotation_core/inspection/inspection.h"
#include "annotation_core/inspection/recipe.h"
#include "annotation_core/json/json_io.h"
#include "fuzz_support.h"

using namespace quorrin;

namespace {

// Parsed once and kept for the whole process, so pointers to its shapes stay valid. The circle has
// no points and is described by its centre and radius alone.
const Json& drawing() {
    static const Json shapes = parse_json(R"([
        {"name":"Slot","shape_type":"rectangle","points":[[10,10],[50,10],[50,22],[10,22]]},
        {"name":"Bore","shape_type":"circle","points":[],"center":[80,30],"radius":8},
        {"name":"Key","shape_type":"angle","angle_value":42,"points":[[0,0],[9,0],[0,9]]}])");
    return shapes;
}

// A template file needs features; a recipe's embedded template only needs to be one.
void check_template(const Json& profile, bool from_template_file) {
    QUORRIN_FUZZ_CHECK(!from_template_file || !profile["features"].empty());
    for (const Json& feature : profile["features"]) {
        QUORRIN_FUZZ_CHECK(feature["occurrence"].get<long long>() >= 1);
        if (feature.contains("outline")) {
            const std::size_t count = feature["outline"]["points"].size();
            QUORRIN_FUZZ_CHECK(count >= 2 && count <= 512);
        }
        if (feature.contains("orientation_degrees")) {
            const double degrees = feature["orientation_degrees"].get<double>();
            // The range is half open: 0 is allowed and 180 is not, so a direction and its
            // half-turn share one value.
            QUORRIN_FUZZ_CHECK(degrees >= 0 && degrees < 180);
        }
    }
    // The profile must be a fixed point: wrapping it in a payload and normalising it again has to
    // give an equal value.
    QUORRIN_FUZZ_CHECK(normalize_profile(build_template_payload(profile)["profile"]) == profile);
    std::vector<const Json*> shapes;
    for (const Json& shape : drawing()) shapes.push_back(&shape);
    const InspectionReport report =
        inspect_against_template(shapes, profile, {{"ratio", 1.0}, {"unit", profile["unit"]}});
    // The sum may be smaller than the number of rows, so a row that is not counted as passed,
    // failed or missing is allowed.
    QUORRIN_FUZZ_CHECK(report.passed_measurements + report.failed_measurements + report.missing_features <=
                       static_cast<long long>(report.rows.size()));
    QUORRIN_FUZZ_CHECK(report.missing_features <= static_cast<long long>(profile["features"].size()));
    // Checked in both directions: one failed measurement or missing feature must fail the report,
    // and nothing else may.
    QUORRIN_FUZZ_CHECK(report.passed == (report.failed_measurements == 0 && report.missing_features == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::refusing_quietly([&] {
        const Json payload = parse_json(fuzz::as_text(data, size));
        // The inner call keeps a refusal as a template from ending the run, so the same payload
        // still goes on to be read as a recipe.
        fuzz::refusing_quietly([&] { check_template(parse_template_payload(payload), true); });
        const Json recipe = parse_recipe_payload(payload);
        QUORRIN_FUZZ_CHECK(recipe["sequence"].get<long long>() >= 1);
        const double ratio = recipe["calibration_reference"]["ratio"].get<double>();
        // Both tests are needed: infinity is greater than 0, and a finite ratio may be zero or
        // negative.
        QUORRIN_FUZZ_CHECK(std::isfinite(ratio) && ratio > 0);
        QUORRIN_FUZZ_CHECK(parse_recipe_payload(build_recipe_payload(recipe)) == recipe);
        // Reached only for an accepted recipe; false lets its embedded profile have no features.
        check_template(recipe["inspection_profile"], false);
    });
    return 0;
}
