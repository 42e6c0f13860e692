/*
 * Checks how stored JSON is raised to the current schema version and how unusable input is
 * refused. A registry holds a format name, a target version and one function per source version;
 * migrate applies them in turn from the given version and records a line for each step. The
 * project and drawing registries serve for the refusals, a small registry with two steps for the
 * stepping itself.
 */
#include "annotation_core/document/schema_migration.h"

#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/project_payloads.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;

// Turns the outcome into text, so a refusal that does not happen shows up as "accepted" in the
// comparison. The exception type is not checked here.
std::string migration_message(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "accepted";
}

TEST(MigrationRegistry, RefusalsInOrder) {
    const MigrationRegistry& projects = project_migrations();
    // The exception is caught by hand because its fields are inspected as well as its message;
    // FAIL covers the case where nothing is thrown.
    try {
        projects.migrate(J("{}"), 4);
        FAIL();
    } catch (const FutureSchemaVersionError& error) {
        EXPECT_STREQ(error.what(),
                     "QuorrinProject schema v4 requires a newer application (this version "
                     "supports up to v3).");
        EXPECT_EQ(error.found, 4);
        EXPECT_EQ(error.supported, 3);
        EXPECT_EQ(error.format_name, "QuorrinProject");
    }
    EXPECT_EQ(migration_message([&] { projects.migrate(J("{}"), -1); }),
              "Invalid QuorrinProject schema version.");
    // Version 0 is not negative, so it gets past the check that stops -1 and fails only for want
    // of a step.
    EXPECT_EQ(migration_message([&] { projects.migrate(J("{}"), 0); }),
              "No QuorrinProject migration is registered for v0.");
    EXPECT_EQ(migration_message([&] { drawing_migrations().migrate(J("[1]"), 1); }),
              "QuorrinDrawing root must be a JSON object.");
    EXPECT_THROW(projects.migrate(J("{}"), "two"), ValueError);
    EXPECT_THROW(projects.migrate(J("{}"), J("[]")), ValueError);
}

TEST(MigrationRegistry, StepsAndVersionForms) {
    MigrationRegistry registry("QuorrinThing", 3,
                               {{1, [](Json p) { p["one"] = true; return p; }},
                                {2, [](Json p) { p["two"] = true; return p; }}});
    const Json input = J(R"({"kept": 1})");
    // A fraction is cut off, not rounded: 1.9 starts at v1. Rounding to 2 would skip the first
    // step and leave "one" out of the payload.
    for (const Json& version : {J("1"), J("1.9"), J("\"1\"")}) {
        auto migrated = registry.migrate(input, version);
        EXPECT_EQ(migrated.payload, J(R"({"kept": 1, "one": true, "two": true})"));
        EXPECT_EQ(migrated.steps,
                  (std::vector<std::string>{"QuorrinThing: v1 -> v2", "QuorrinThing: v2 -> v3"}));
        EXPECT_EQ(migrated.source_version, 1);
    }
    EXPECT_EQ(input, J(R"({"kept": 1})"));
    auto current = registry.migrate(input, 3);
    EXPECT_TRUE(current.steps.empty());
    EXPECT_EQ(current.payload, input);
}

TEST(MigrationResult, Summary) {
    MigrationResult result;
    result.source_version = result.target_version = 3;
    result.warnings = {"Unknown top-level fields: x"};
    result.read_only = true;
    // Warnings and the read-only mark do not count as a migration.
    EXPECT_FALSE(result.migrated());
    EXPECT_EQ(result.summary(), "No schema migration was required.");
    result.source_version = 1;
    result.steps = {"QuorrinProject: v1 -> v2", "QuorrinProject: v2 -> v3"};
    EXPECT_TRUE(result.migrated());
    EXPECT_EQ(result.summary(), "- QuorrinProject: v1 -> v2\n- QuorrinProject: v2 -> v3");
}

}  // namespace
}  // namespace quorrin
