/*
 * Tests inspection recipes from building through normalising and evaluating to saving. A golden
 * template is made from two fixed squares, and arguments() wraps it with names and classes for the
 * builder. Later revisions are built by passing an existing recipe back in. Evaluation runs the
 * recipe against the same squares, with an extra shape or a tight quality limit where a case needs
 * one. The file test checks the saved recipe both with the project's reader and with Python.
 */
#include "annotation_core/inspection/recipe.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/inspection/quality_rules.h"
#include "annotation_core/json/json_files.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"
#include "core_support/refusal.h"

namespace quorrin {
namespace {

using quorrin::testing::refusal;
using testing::J;
using testing::keys_of;

Json recipe_square(const std::string& name, double x, double y, double side) {
    return {{"name", name}, {"shape_type", "polygon"}, {"group", "Default"},
            {"points", {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}}};
}

// Both squares fit the 200 x 100 image used for evaluation. They serve as template and as measured
// shapes, so unchanged they match.
const std::vector<Json> SHAPES = {recipe_square("A", 10, 10, 20), recipe_square("B", 50, 10, 20)};
// The second class lacks an id and the third lacks a name, to show how the recipe's class
// catalogue treats each gap.
const Json CLASSES = J(R"([{"id":"c1","name":"Bolt"},{"id":"","name":"Nut"},{"id":"c2","name":""}])");

// The pointers lead into the caller's vector, so it has to outlive them and must not grow in the
// meantime.
std::vector<const Json*> recipe_pointers(const std::vector<Json>& shapes) {
    std::vector<const Json*> result;
    for (const Json& s : shapes) result.push_back(&s);
    return result;
}

// A null calibration leaves the template in pixels.
Json golden(const Json& calibration = nullptr) { return create_golden_template(recipe_pointers(SHAPES), calibration); }

// The spaces around name and part number are deliberate, since the recipe must store them trimmed.
// With a null existing recipe the build starts a new one; otherwise it makes the next revision of
// the one given.
RecipeBuildArguments arguments(const Json& existing = nullptr) {
    RecipeBuildArguments a;
    a.name = " Bracket ";
    a.revision = "B";
    a.inspection_profile = golden();
    a.label_classes = CLASSES;
    a.part_number = " P-1 ";
    a.existing = existing;
    a.application_version = "2.2.0";
    return a;
}

TEST(InspectionRecipe, RevisionsKeepIdentityAndRaiseTheSequence) {
    const Json first = build_inspection_recipe(arguments());
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{
                                  "id", "name", "revision", "sequence", "part_number", "notes", "created_at",
                                  "updated_at", "application_version", "inspection_profile", "quality_profile",
                                  "calibration_reference", "class_catalog", "execution", "reporting"}));
    // The pattern is that of a random UUID: the third group starts with the version digit 4 and
    // the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(first["sequence"], 1);
    EXPECT_EQ(first["name"], "Bracket");
    EXPECT_EQ(first["part_number"], "P-1");
    EXPECT_EQ(first["calibration_reference"], J(R"({"unit":"px","ratio":1.0})"));
    // The class without an id is dropped, while the one without a name stays and is called
    // "Class".
    EXPECT_EQ(first["class_catalog"], J(R"([{"id":"c1","name":"Bolt"},{"id":"c2","name":"Class"}])"));
    EXPECT_EQ(first["execution"],
              J(R"({"require_matching_unit":true,"require_quality_pass":true,"fail_on_extra_shapes":false})"));
    EXPECT_EQ(first["reporting"], J(R"({"write_json":true,"write_csv":true,"write_pdf":true})"));
    EXPECT_EQ(first["quality_profile"], normalize_quality_profile(nullptr));
    // A second build from the same arguments is a new recipe, so the id cannot be derived from
    // name or part number.
    EXPECT_NE(build_inspection_recipe(arguments())["id"], first["id"]);

    // A recipe file that turned the PDF off keeps it off through later revisions.
    Json edited = first;
    edited["reporting"]["write_pdf"] = false;
    // Two revisions built from the same recipe both get sequence 2: the number comes from the
    // existing recipe plus one and not from a running counter. Building on the second then gives
    // 3.
    const Json second = build_inspection_recipe(arguments(edited));
    const Json again = build_inspection_recipe(arguments(edited));
    for (const Json* next : {&second, &again}) {
        EXPECT_EQ((*next)["id"], first["id"]);
        EXPECT_EQ((*next)["created_at"], first["created_at"]);
        EXPECT_EQ((*next)["sequence"], 2);
        EXPECT_EQ((*next)["reporting"]["write_pdf"], false);
    }
    EXPECT_EQ(build_inspection_recipe(arguments(second))["sequence"], 3);
}

TEST(InspectionRecipe, NormalisationOfStoredRecipes) {
    Json stored = build_inspection_recipe(arguments());
    stored["sequence"] = -4;
    stored["execution"] = {{"require_matching_unit", "false"}, {"fail_on_extra_shapes", 1}};
    // 0 and empty text both switch an output off. The PDF switch is absent and falls back to true.
    stored["reporting"] = {{"write_csv", 0}, {"write_json", ""}};
    // " k " is trimmed to "k", which makes the next entry a duplicate, and the first one wins. The
    // entry without an id and the bare number 5 are dropped, leaving one class.
    stored["class_catalog"] = J(R"([{"id":" k ","name":"One"},{"id":"k","name":"Two"},{"name":"Three"},5])");
    // The ratio is given as text and converted to 2.5, and the absent unit becomes px.
    stored["calibration_reference"] = {{"ratio", "2.5"}};
    stored["name"] = "";
    stored["id"] = "";
    // Shows afterwards that normalising left its input alone, and serves as the starting point for
    // the faulty copies below.
    const Json before = stored;
    const Json recipe = normalize_inspection_recipe(stored);
    EXPECT_EQ(stored, before);
    EXPECT_EQ(recipe["sequence"], 1);
    // The text "false" is a true switch.
    EXPECT_EQ(recipe["execution"],
              J(R"({"require_matching_unit":true,"require_quality_pass":true,"fail_on_extra_shapes":true})"));
    EXPECT_EQ(recipe["reporting"], J(R"({"write_json":false,"write_csv":false,"write_pdf":true})"));
    EXPECT_EQ(recipe["class_catalog"], J(R"([{"id":"k","name":"One"}])"));
    EXPECT_EQ(recipe["calibration_reference"], J(R"({"unit":"px","ratio":2.5})"));
    EXPECT_EQ(recipe["name"], "Inspection Recipe");
    // The empty id is replaced by a generated one, 36 characters long like the UUID checked above.
    EXPECT_EQ(recipe["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(normalize_inspection_recipe(nullptr), Json::object());

    struct Bad { std::function<void(Json&)> change; std::string message; };
    // "abc" is not a number at all, whereas "inf" converts but is not finite and so gets the same
    // message as 0. The text "3.0" does not count as a whole number.
    const std::vector<Bad> bad = {
        {[](Json& r) { r.erase("inspection_profile"); }, "An inspection recipe requires a Golden Template."},
        {[](Json& r) { r["calibration_reference"]["ratio"] = "abc"; }, "Recipe calibration ratio must be numeric."},
        {[](Json& r) { r["calibration_reference"]["ratio"] = 0; }, "Recipe calibration ratio must be positive."},
        {[](Json& r) { r["calibration_reference"]["ratio"] = "inf"; }, "Recipe calibration ratio must be positive."},
        {[](Json& r) { r["sequence"] = "3.0"; }, "The recipe sequence must be a whole number."},
        {[](Json& r) { r["inspection_profile"]["schema_version"] = 9; }, "Unsupported inspection profile version: 9"},
    };
    for (const Bad& b : bad) {
        // A fresh copy for each case, so one fault cannot hide or cause another.
        Json changed = before;
        b.change(changed);
        EXPECT_EQ(refusal([&] { normalize_inspection_recipe(changed); }), b.message);
    }
    Json sequence = before;
    // Outer spaces are accepted in a textual sequence, unlike the decimal point refused above.
    sequence["sequence"] = " 7 ";
    EXPECT_EQ(normalize_inspection_recipe(sequence)["sequence"], 7);
}

TEST(InspectionRecipe, EvaluationCombinesInspectionAndQuality) {
    struct Case {
        const char* what;
        bool require_quality_pass;
        bool fail_on_extra_shapes;
        Json quality_profile;
        bool extra_shape;
        const char* status;
        bool quality_passed;
    };
    // With two shapes in the document a limit of one gives exactly one quality error.
    const Json one_object = J(R"({"maximum_objects":1})");
    // The quality result is reported either way, but decides the status only when the recipe
    // requires it: the third case has quality_passed false and still ends in PASS. In the same way
    // an extra shape fails the inspection only if the recipe refuses it.
    const std::vector<Case> cases = {
        {"clean", true, false, nullptr, false, "PASS", true},
        {"quality required and failing", true, false, one_object, false, "FAIL", false},
        {"quality not required", false, false, one_object, false, "PASS", false},
        {"extra shape tolerated", true, false, nullptr, true, "PASS", true},
        {"extra shape refused", true, true, nullptr, true, "FAIL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecipeBuildArguments a = arguments();
        a.require_quality_pass = c.require_quality_pass;
        a.fail_on_extra_shapes = c.fail_on_extra_shapes;
        a.quality_profile = c.quality_profile;
        const Json recipe = build_inspection_recipe(a);
        // Works on a copy, because the extra square must not leak into the shared shapes of later
        // cases.
        std::vector<Json> shapes = SHAPES;
        if (c.extra_shape) shapes.push_back(recipe_square("C", 100, 10, 20));
        const RecipeEvaluation evaluation =
            evaluate_inspection_recipe(recipe, recipe_pointers(shapes), nullptr, {200, 100}, CLASSES);
        EXPECT_EQ(evaluation.status(), c.status);
        EXPECT_EQ(evaluation.quality_passed, c.quality_passed);
        EXPECT_EQ(evaluation.quality_error_count, c.quality_passed ? 0 : 1);
        EXPECT_EQ(evaluation.quality_issues.size(), c.quality_passed ? 0u : 1u);
        // The report itself passes even in the case with the refused extra shape. The recipe
        // applies its own switch on top, so only inspection_passed turns false there.
        EXPECT_EQ(evaluation.report.passed, true);
        EXPECT_EQ(evaluation.inspection_passed, !(c.extra_shape && c.fail_on_extra_shapes));
        const Json mapping = evaluation.to_mapping();
        EXPECT_EQ(keys_of(mapping), (std::vector<std::string>{
                                        "recipe_id", "recipe_name", "recipe_revision", "recipe_sequence", "status",
                                        "passed", "inspection_passed", "quality_passed", "quality_error_count",
                                        "quality_issues", "report"}));
        EXPECT_EQ(mapping["recipe_revision"], "B");
        // The extra shape is counted whether or not it is tolerated.
        EXPECT_EQ(mapping["report"]["extra_features"], c.extra_shape ? 1 : 0);
    }
}

// Both the recipe and the template remember mm, so there are two checks to tell apart. Their
// messages differ only in the words "recipe uses" and "template uses".
TEST(InspectionRecipe, UnitsAreCheckedByTheRecipeAndByTheTemplate) {
    const Json mm = {{"ratio", 2.0}, {"unit", "mm"}};
    RecipeBuildArguments a = arguments();
    a.inspection_profile = golden(mm);
    a.calibration = mm;
    const Json recipe = build_inspection_recipe(a);
    EXPECT_EQ(recipe["calibration_reference"], J(R"({"unit":"mm","ratio":2.0})"));
    // A null calibration means the document is in px. The recipe's check answers first.
    EXPECT_EQ(refusal([&] { evaluate_inspection_recipe(recipe, recipe_pointers(SHAPES), nullptr, {200, 100}); }),
              "Calibration unit mismatch: recipe uses mm, current document uses px.");
    Json relaxed = recipe;
    // Turning the recipe's switch off only removes the first check; the template still refuses to
    // compare mm with px.
    relaxed["execution"]["require_matching_unit"] = false;
    EXPECT_EQ(refusal([&] { evaluate_inspection_recipe(relaxed, recipe_pointers(SHAPES), nullptr, {200, 100}); }),
              "Calibration unit mismatch: template uses mm, current document uses px.");
    EXPECT_EQ(evaluate_inspection_recipe(recipe, recipe_pointers(SHAPES), mm, {200, 100}).status(), "PASS");
}

TEST(InspectionRecipe, RecipeFileRoundTripAndRefusals) {
    const Json recipe = build_inspection_recipe(arguments());
    const Json payload = build_recipe_payload(recipe);
    EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"format", "schema_version", "recipe"}));
    EXPECT_EQ(parse_recipe_payload(payload), recipe);

    // The process id keeps parallel runs from writing to the same folder.
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("recipe-{}", ::getpid());
    const auto path = folder / "bracket.quorrecipe";
    atomic_write_json(path, payload);
    EXPECT_EQ(parse_recipe_payload(read_json(path)), recipe);
    // Reading the file with Python shows that it is plain JSON with real types: the switch prints
    // as True, and the two features are the two template squares. The id is compared inside the
    // script because it differs on each run.
    const std::string read_back = oracle::run_python(fmt::format(
        "import json\nd = json.load(open({}, encoding='utf-8'))\nr = d['recipe']\n"
        "print(d['format'], d['schema_version'], r['name'], r['sequence'], r['execution']['require_quality_pass'],\n"
        "      len(r['inspection_profile']['features']), r['quality_profile']['version'], r['id'] == {})\n",
        oracle::python_literal(path.string()), oracle::python_literal(recipe["id"].get<std::string>())));
    EXPECT_EQ(read_back, "QuorrinInspectionRecipe 1 Bracket 1 True 2 1 True\n");
    std::filesystem::remove_all(folder);

    struct Bad { Json payload; const char* message; };
    // Format is checked before version and version before content. A template file has the
    // accepted version number but the wrong format, so it gets the format message. A payload
    // without a recipe is refused here, although normalising null on its own returns an empty
    // object.
    for (const Bad& bad : std::vector<Bad>{
             {J("[]"), "This is not a Quorrin Inspection Recipe."},
             {J(R"({"format":"QuorrinInspectionTemplate","schema_version":1})"), "This is not a Quorrin Inspection Recipe."},
             {J(R"({"format":"QuorrinInspectionRecipe"})"), "Unsupported inspection recipe version."},
             {J(R"({"format":"QuorrinInspectionRecipe","schema_version":"x"})"), "Unsupported inspection recipe version."},
             {J(R"({"format":"QuorrinInspectionRecipe","schema_version":1})"), "An inspection recipe requires a Golden Template."},
             {J(R"({"format":"QuorrinInspectionRecipe","schema_version":1,"recipe":{}})"),
              "An inspection recipe requires a Golden Template."},
             {J(R"({"format":"QuorrinInspectionRecipe","schema_version":1,"recipe":{"name":"x"}})"),
              "An inspection recipe requires a Golden Template."}}) {
        EXPECT_EQ(refusal([&] { parse_recipe_payload(bad.payload); }), bad.message);
    }
}

}  // namespace
}  // namespace quorrin
