/*
 * Checks how settings are normalized, decoded, stored and located. Values pass through normalize,
 * which coerces them key by key against DEFAULT_SETTINGS; decode unwraps an envelope first, and
 * save and load carry the result to a file and back. load throws on unusable content, while
 * load_or_defaults turns the same failure into defaults plus a warning. The location tests drive
 * user_config_path with an explicit environment and with the real one, which is restored
 * afterwards. CONFIG_PATH keeps its first value for the whole process, so its test needs to be the
 * first to read it.
 */
#include "runtime/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using quorrin::testing::J;

// Keeps the object's own iteration order, so comparing two results checks the order of the keys as
// well as their names.
std::vector<std::string> config_keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Lists one level only, in no fixed order. The callers expect exactly one entry, so order does not
// matter and a temporary file left behind by a save shows up as an extra path.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    return entries;
}

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // real folder name after the call. The assertion comes before dir is assigned, so a failed
        // call leaves dir empty.
        std::string pattern = (fs::temp_directory_path() / "quorrin-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Puts raw bytes on disk without going through save, so a test can start from content that
    // save itself would not produce.
    void write(const fs::path& path, std::string_view bytes) const {
        atomic_write_bytes(path, bytes);
    }
    fs::path dir;
    SettingsService service{DEFAULT_SETTINGS};
};

// Sets or clears environment variables for one test and puts the previous values back.
class ConfigScopedEnvironment {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name is recorded. When a test sets HOME to /home/ana and then
        // clears it, saved_ still holds the value from before the test; recording again would
        // restore /home/ana instead.
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name.c_str());
            // The text is copied at once, because a later setenv or unsetenv may invalidate the
            // pointer from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Runs at scope exit, also when a fatal assertion returns early, so changed variables do not
    // leak into later tests.
    ~ConfigScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // An empty optional means the variable did not exist, which differs from a variable set to
    // empty text: the first is unset again, the second is set to "".
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SettingsDefaults, HoldTheTwentyFiveSettingsInFileOrderAndNormalizeToThemselves) {
    const Json expected = J(R"({
        "show_grid": false, "snap_threshold": 3, "min_zoom_for_grid": 300,
        "naming_pattern": "P#", "auto_close_threshold": 3, "grid_density": 1,
        "snap_to_grid": false, "magic_wand_tolerance": 30, "ruler_color": "#00FF00",
        "measure_text_color": "#FFFF00", "show_live_measure": true, "show_ruler": true,
        "show_crosshair": false, "wand_outline_color": "#00FFFF", "wand_fill_color": "",
        "loupe_zoom": 4, "loupe_geometry": null, "shape_point_count": 64,
        "auto_create_class_layer": false, "perspective_guide_color": "#00FFFF",
        "perspective_grid_thickness": 1, "autosave_enabled": true,
        "autosave_interval_seconds": 120, "recovery_retention_count": 5,
        "recovery_max_age_days": 14})");
    // Compared as text so that key order and the kinds (3 against 3.0 or true) count too.
    EXPECT_EQ(dump_json(DEFAULT_SETTINGS), dump_json(expected));

    SettingsService service(DEFAULT_SETTINGS);
    // An empty object and three values that are no objects at all must each give the complete
    // defaults, so normalize may not assume it is handed an object.
    for (const Json& values : {J("{}"), J("[]"), J("null"), J("\"text\"")}) {
        EXPECT_EQ(dump_json(service.normalize(values)), dump_json(expected)) << dump_json(values);
    }
}

TEST(SettingsNormalize, ClampsEveryWholeNumberToItsLoadRange) {
    struct Range {
        const char* key;
        long long minimum, maximum;
    };
    const Range ranges[] = {
        {"snap_threshold", 1, 100},          {"min_zoom_for_grid", 10, 5000},
        {"auto_close_threshold", 1, 100},    {"grid_density", 1, 1000},
        {"magic_wand_tolerance", 0, 255},    {"loupe_zoom", 1, 32},
        {"shape_point_count", 16, 1024},     {"perspective_grid_thickness", 1, 20},
        {"autosave_interval_seconds", 15, 3600}, {"recovery_retention_count", 1, 20},
        {"recovery_max_age_days", 1, 365},
    };
    SettingsService service(DEFAULT_SETTINGS);
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.key);
        // Each probe normalizes an object with a single key, so a result depends on that key's
        // range alone. For snap_threshold, 0 gives 1, 1 and 100 stay, and 101 gives 100.
        auto one = [&](long long value) { return service.normalize(Json{{r.key, value}})[r.key]; };
        EXPECT_EQ(one(r.minimum - 1), r.minimum);
        EXPECT_EQ(one(r.minimum), r.minimum);
        EXPECT_EQ(one(r.maximum), r.maximum);
        EXPECT_EQ(one(r.maximum + 1), r.maximum);
    }
}

TEST(SettingsNormalize, CoercesEachValueToTheKindOfItsDefault) {
    struct Case {
        const char* key;
        const char* given;     // JSON text
        const char* expected;  // JSON text
    };
    // Order matters for whole numbers: -7.9 is first cut to -7 and then raised to the minimum 1,
    // and the text "250" is read as 250 before it drops to 100. Text is stricter than a number,
    // since "7.5" is refused while 7.9 is cut to 7. For truth values the number 1 is true but 1.0
    // is false, so comparing numerically with 1 would be wrong. The rows for show_ruler and
    // autosave_enabled expect false where the default is true, which shows that an unrecognized
    // truth value becomes false instead of keeping the default.
    const Case cases[] = {
        // whole numbers: numeric text, reals cut toward zero, then clamped
        {"snap_threshold", R"("250")", "100"},
        {"magic_wand_tolerance", "-4", "0"},
        {"loupe_zoom", "7.9", "7"},
        {"loupe_zoom", "-7.9", "1"},
        {"grid_density", R"("  12 ")", "12"},
        {"snap_threshold", "true", "1"},
        // whole numbers beyond 64 bits are still whole numbers: clamped, not refused
        {"recovery_max_age_days", "1e300", "365"},
        {"autosave_interval_seconds", "18446744073709551615", "3600"},
        {"autosave_interval_seconds", "123456789012345678901234567890", "3600"},
        {"magic_wand_tolerance", "-123456789012345678901234567890", "0"},
        {"snap_threshold", R"("99999999999999999999")", "100"},
        {"snap_threshold", R"("-99999999999999999999")", "1"},
        // no whole number: the default stays
        {"grid_density", R"("dense")", "1"},
        {"grid_density", R"("7.5")", "1"},
        {"grid_density", "Infinity", "1"},
        {"grid_density", "NaN", "1"},
        {"grid_density", "null", "1"},
        {"grid_density", "[5]", "1"},
        {"grid_density", R"({"n": 5})", "1"},
        // truth values: only 1/true/yes/on in any letter case count as true
        {"show_grid", R"("Yes")", "true"},
        {"show_crosshair", R"("ON")", "true"},
        {"show_crosshair", "1", "true"},
        {"show_crosshair", R"("TRUE")", "true"},
        {"show_ruler", "0", "false"},
        {"show_ruler", "2", "false"},
        {"show_ruler", "1.5", "false"},
        {"show_ruler", "1.0", "false"},
        {"show_ruler", "null", "false"},
        {"autosave_enabled", R"("off")", "false"},
        {"autosave_enabled", R"("false")", "false"},
        {"show_live_measure", "false", "false"},
        // text and text-or-null
        {"naming_pattern", R"("Tile-###")", R"("Tile-###")"},
        {"naming_pattern", "12", R"("12")"},
        {"loupe_geometry", "null", "null"},
        {"loupe_geometry", R"("320x240+10+20")", R"("320x240+10+20")"},
        {"loupe_geometry", "5", R"("5")"},
    };
    SettingsService service(DEFAULT_SETTINGS);
    for (const Case& c : cases) {
        Json given = {{c.key, J(c.given)}};
        const Json normalized = service.normalize(given);
        const Json expected = J(c.expected);
        EXPECT_EQ(normalized[c.key], expected) << c.key << " given " << c.given;
        // JSON numbers compare equal across kinds, so 7 and 7.0 would pass the check above;
        // comparing the types catches a real stored where a whole number belongs.
        EXPECT_EQ(normalized[c.key].type(), expected.type()) << c.key << " given " << c.given;
    }
}

TEST(SettingsNormalize, ABadValueFallsBackAloneAndUnknownKeysAreDropped) {
    SettingsService service(DEFAULT_SETTINGS);
    const Json normalized = service.normalize(
        J(R"({"grid_density": "x", "snap_threshold": 7, "legacy_key": 1, "show_grid": true})"));
    // The expected object starts from the defaults, so grid_density stays at 1 for the unusable
    // "x" while its valid neighbours in the same input still take effect.
    Json expected = DEFAULT_SETTINGS;
    expected["snap_threshold"] = 7;
    expected["show_grid"] = true;
    EXPECT_EQ(normalized, expected);
    EXPECT_EQ(config_keys(normalized), config_keys(DEFAULT_SETTINGS));
}

TEST(SettingsDecode, EnvelopesAndPlainMappings) {
    SettingsService service(DEFAULT_SETTINGS);
    Json patterned = DEFAULT_SETTINGS;
    patterned["naming_pattern"] = "Q##";
    struct Case {
        const char* payload;
        const Json& expected;
    };
    // The format name decides how the rest is read. With it, a missing version and the text "1"
    // are both accepted, and settings that are no object count as empty. Without it, the object
    // itself is the mapping, so version 9 beside the format "Other" is only an unknown key and
    // raises no error.
    const Case cases[] = {
        {R"({"format": "QuorrinSettings", "version": 1})", DEFAULT_SETTINGS},
        {R"({"format": "QuorrinSettings", "settings": {"naming_pattern": "Q##"}})", patterned},
        {R"({"format": "QuorrinSettings", "version": "1", "settings": {"naming_pattern": "Q##"}})",
         patterned},
        {R"({"format": "QuorrinSettings", "version": 1, "settings": [1]})", DEFAULT_SETTINGS},
        // Files from before the envelope, and objects of another format, are plain mappings.
        {R"({"naming_pattern": "Q##", "unknown": 1})", patterned},
        {R"({"format": "Other", "version": 9, "naming_pattern": "Q##"})", patterned},
        {R"([1, 2])", DEFAULT_SETTINGS},
    };
    for (const Case& c : cases) EXPECT_EQ(service.decode(J(c.payload)), c.expected) << c.payload;

    // A version counts as newer whether it is a number or numeric text. 1e30 does not fit in 64
    // bits, so it must be recognized as large and not wrap round to an accepted value.
    for (const char* newer : {R"({"format": "QuorrinSettings", "version": 2})",
                              R"({"format": "QuorrinSettings", "version": "7"})",
                              R"({"format": "QuorrinSettings", "version": 1e30})"}) {
        // Caught by hand because the message is compared too: load_or_defaults passes it on in its
        // warning.
        try {
            service.decode(J(newer));
            ADD_FAILURE() << newer << " was accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Settings were created by a newer application version.");
        }
    }
    // A version that is no number at all is refused as well; only the error type is fixed here,
    // not its text.
    EXPECT_THROW(service.decode(J(R"({"format": "QuorrinSettings", "version": "v1"})")),
                 ValueError);
}

TEST_F(SettingsFiles, SaveWritesTheEnvelopeAndLoadReadsItBack) {
    Json values = DEFAULT_SETTINGS;
    values["snap_threshold"] = 12;
    values["show_grid"] = true;
    values["naming_pattern"] = "Zone-Ä##";
    values["loupe_geometry"] = "320x240+5+6";
    values["wand_fill_color"] = "#112233";
    values["legacy_key"] = "dropped";
    // Neither nested nor deeper exists yet, so save has to create the missing parents itself.
    const fs::path path = dir / "nested" / "deeper" / "config.json";

    EXPECT_TRUE(service.save(path, values));

    const Json written = parse_json(read_file_bytes(path));
    EXPECT_EQ(config_keys(written), (std::vector<std::string>{"format", "version", "settings"}));
    EXPECT_EQ(written["format"], "QuorrinSettings");
    EXPECT_EQ(written["version"], 1);
    EXPECT_EQ(config_keys(written["settings"]), config_keys(DEFAULT_SETTINGS));
    // The unknown key is the one difference expected between what was saved and what is loaded, so
    // it is removed before the comparison. The rest must survive unchanged, including the
    // non-ASCII letter in the pattern.
    values.erase("legacy_key");
    EXPECT_EQ(service.load(path), values);
    // The settings file must be the folder's only entry, so no temporary file may remain after the
    // save.
    EXPECT_EQ(folder_entries(path.parent_path()), std::vector<fs::path>{path});
}

TEST_F(SettingsFiles, FlatFileLoadsAndTheNextSaveWritesTheFullEnvelope) {
    const fs::path path = dir / "config.json";
    // The first three bytes are the UTF-8 byte order mark, which load has to skip. What follows is
    // a plain mapping without an envelope.
    write(path, "\xEF\xBB\xBF{\"naming_pattern\": \"Q##\", \"unknown\": true}");
    const Json loaded = service.load(path);
    EXPECT_EQ(loaded["naming_pattern"], "Q##");

    service.save(path, loaded);
    const Json written = parse_json(read_file_bytes(path));
    EXPECT_EQ(written["format"], "QuorrinSettings");
    // load already filled in the missing settings, so a file that held a single known key is
    // written back with all 25.
    EXPECT_EQ(written["settings"].size(), 25u);
    EXPECT_FALSE(written["settings"].contains("unknown"));
    EXPECT_EQ(written["settings"]["naming_pattern"], "Q##");
}

TEST_F(SettingsFiles, MissingFileGivesTheDefaultsWithoutWarning) {
    // An empty path, a missing file and a missing folder are treated alike: load does not throw,
    // and load_or_defaults has nothing to report.
    for (const fs::path& path : {fs::path(), dir / "absent.json", dir / "no" / "config.json"}) {
        EXPECT_EQ(service.load(path), DEFAULT_SETTINGS) << path;
        const SettingsLoadResult result = service.load_or_defaults(path);
        EXPECT_EQ(result.settings, DEFAULT_SETTINGS) << path;
        EXPECT_FALSE(result.warning) << path;
    }
}

TEST_F(SettingsFiles, UnusableFileGivesTheDefaultsAndAWarning) {
    struct Case {
        // Passed on as a C string, so a row ends at its first zero byte and cannot contain one.
        const char* bytes;
        const char* warning;  // the whole warning, or nullptr when only the prefix is fixed
    };
    // The rows fail at different stages: cut-off JSON, bytes that are no text, an empty file, an
    // unreadable version and a version that is too new. They must all surface as the same
    // ValueError.
    const Case cases[] = {
        {"{\"snap_threshold\": 5,", nullptr},
        {"\x89PNG\r\n\x1a\n", nullptr},
        {"", nullptr},
        {R"({"format": "QuorrinSettings", "version": "one"})", nullptr},
        {R"({"format": "QuorrinSettings", "version": 2, "settings": {"snap_threshold": 9}})",
         "Failed to load settings: Settings were created by a newer application version."},
    };
    const fs::path path = dir / "config.json";
    for (const Case& c : cases) {
        write(path, c.bytes);
        EXPECT_THROW(service.load(path), ValueError) << c.bytes;
        const SettingsLoadResult result = service.load_or_defaults(path);
        EXPECT_EQ(result.settings, DEFAULT_SETTINGS) << c.bytes;
        // Has to be a fatal assertion, because the lines below dereference the warning.
        ASSERT_TRUE(result.warning) << c.bytes;
        if (c.warning) {
            EXPECT_EQ(*result.warning, c.warning);
        } else {
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix. The size check after it makes sure that a reason follows.
            EXPECT_EQ(result.warning->rfind("Failed to load settings: ", 0), 0u) << *result.warning;
            EXPECT_GT(result.warning->size(), std::string("Failed to load settings: ").size());
        }
    }

    // A folder where the file should be is no settings file: the defaults, without a warning.
    const fs::path folder = dir / "folder.json";
    fs::create_directory(folder);
    EXPECT_EQ(service.load(folder), DEFAULT_SETTINGS);
    const SettingsLoadResult from_folder = service.load_or_defaults(folder);
    EXPECT_EQ(from_folder.settings, DEFAULT_SETTINGS);
    // The streamed text is evaluated only when the expectation fails, which is when a warning
    // exists, so the dereference never meets an empty optional.
    EXPECT_FALSE(from_folder.warning) << *from_folder.warning;
}

// A newer version's file is ignored at loading, so the next save replaces it with a version 1
// file: otherwise every change made in this version would be lost at exit.
TEST_F(SettingsFiles, NewerFileIsReplacedByTheNextSave) {
    const fs::path path = dir / "config.json";
    write(path,
          "{\n  \"format\": \"QuorrinSettings\",\n  \"version\": 2,\n"
          "  \"settings\": {\"snap_threshold\": 9, \"new_feature\": [1, 2]}\n}\n");
    EXPECT_EQ(service.load_or_defaults(path).settings, DEFAULT_SETTINGS);

    // These values come from the defaults, not from the file on disk, so the newer file's 9 and
    // its new_feature must not be merged into what save writes.
    Json values = DEFAULT_SETTINGS;
    values["snap_threshold"] = 12;
    EXPECT_TRUE(service.save(path, values));
    const Json stored = read_json(path);
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["settings"]["snap_threshold"], 12);
    EXPECT_FALSE(stored["settings"].contains("new_feature"));
    EXPECT_EQ(service.load(path)["snap_threshold"], 12);
    EXPECT_EQ(folder_entries(dir), std::vector<fs::path>{path});
}

TEST_F(SettingsFiles, OlderOrUnreadableFilesAreReplacedOnSave) {
    const fs::path path = dir / "config.json";
    // save must succeed whatever the old content is: broken JSON, an envelope of this version,
    // another format's object or a bare array. Loading 8 afterwards shows that the old content was
    // replaced and not added to.
    for (const char* existing : {"not json at all", R"({"format": "QuorrinSettings", "version": 1})",
                                 R"({"format": "Other", "version": 5})", "[2]"}) {
        write(path, existing);
        Json values = DEFAULT_SETTINGS;
        values["grid_density"] = 8;
        EXPECT_TRUE(service.save(path, values)) << existing;
        EXPECT_EQ(service.load(path)["grid_density"], 8) << existing;
    }
}

TEST_F(SettingsFiles, SavedSettingsAreReadableByTheirOwnerOnly) {
    // New folders 0700 and the file 0600, also when an older save left it readable by all.
    const fs::path path = dir / "settings home" / "config.json";
    EXPECT_TRUE(service.save(path, DEFAULT_SETTINGS));
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky, so an unexpected special bit fails the comparison too.
    const auto bits = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(bits(path.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(bits(path), fs::perms::owner_read | fs::perms::owner_write);
    // Loosens the file to 0644. The second save must end at 0600 again, so it may not carry over
    // the mode of the file it replaces.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_TRUE(service.save(path, DEFAULT_SETTINGS));
    EXPECT_EQ(bits(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFiles, FailedSaveRaisesAndLeavesNothingBehind) {
    const fs::path blocker = dir / "blocker";
    write(blocker, "a regular file");
    // The first path needs a file inside a regular file, the second a folder inside it. Neither
    // can exist, so both the writing and the creating of parents are made to fail, for root as
    // well.
    for (const fs::path& path : {blocker / "config.json", blocker / "sub" / "config.json"}) {
        EXPECT_THROW(service.save(path, DEFAULT_SETTINGS), OsError) << path;
    }
    // A failed save must neither touch the file in its way nor leave a temporary file or folder
    // beside it.
    EXPECT_EQ(read_file_bytes(blocker), "a regular file");
    EXPECT_EQ(folder_entries(dir), std::vector<fs::path>{blocker});
}

TEST(SettingsPath, BranchesFromExplicitArguments) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        bool frozen;
        Environment environment;
        const char* expected;
    };
    // The rows fix the order of precedence. QUORRIN_VARU_CONFIG_DIR wins whether frozen is set or
    // not. Otherwise a frozen program uses LOCALAPPDATA and then HOME, each with its own folder
    // name, while an unfrozen one ignores LOCALAPPDATA and stays in the program folder. An empty
    // variable counts as unset: with LOCALAPPDATA "" and HOME /home/ana the result lies under
    // /home/ana.
    const Case cases[] = {
        {false, {{"QUORRIN_VARU_CONFIG_DIR", "/srv/settings"}}, "/srv/settings/config.json"},
        {true, {{"QUORRIN_VARU_CONFIG_DIR", "/srv/settings"}, {"LOCALAPPDATA", "/data/local"}},
         "/srv/settings/config.json"},
        {true, {{"LOCALAPPDATA", "/data/local"}, {"HOME", "/home/ana"}},
         "/data/local/QuorrinStudioVaru/config.json"},
        {true, {{"LOCALAPPDATA", ""}, {"HOME", "/home/ana"}},
         "/home/ana/.quorrin_studio_varu/config.json"},
        {true, {{"QUORRIN_VARU_CONFIG_DIR", ""}, {"HOME", "/home/ana"}},
         "/home/ana/.quorrin_studio_varu/config.json"},
        {false, {{"QUORRIN_VARU_CONFIG_DIR", ""}, {"LOCALAPPDATA", "/data/local"}},
         "/opt/quorrin/bin/config.json"},
    };
    for (const Case& c : cases) {
        // Environment and program folder are passed in, so the variables of the machine running
        // the test do not affect these rows.
        EXPECT_EQ(user_config_path(c.frozen, c.environment, fs::path("/opt/quorrin/bin")),
                  fs::path(c.expected))
            << c.expected;
    }
    // A relative folder is made absolute, so the kept path does not follow the working folder.
    EXPECT_EQ(user_config_path(false, Environment{{"QUORRIN_VARU_CONFIG_DIR", "rel"}}),
              fs::current_path() / "rel" / "config.json");
}

TEST(SettingsPath, ProcessEnvironmentAndProgramFolder) {
    ConfigScopedEnvironment environment;
    // The override has to be cleared first, since it would win over LOCALAPPDATA and HOME in the
    // checks that follow.
    environment.set("QUORRIN_VARU_CONFIG_DIR", std::nullopt);
    environment.set("LOCALAPPDATA", "/data/local");
    EXPECT_EQ(user_config_path(true), fs::path("/data/local/QuorrinStudioVaru/config.json"));
    environment.set("LOCALAPPDATA", "");
    environment.set("HOME", "/home/ana");
    EXPECT_EQ(user_config_path(true), fs::path("/home/ana/.quorrin_studio_varu/config.json"));
    environment.set("HOME", std::nullopt);
    // With HOME cleared, the home folder comes from the user's entry in the password database. It
    // is copied into a path at once, because a later getpwuid call may overwrite the returned
    // record.
    const fs::path user_home = ::getpwuid(::getuid())->pw_dir;
    EXPECT_EQ(user_config_path(true), user_home / ".quorrin_studio_varu" / "config.json");

    // Unpackaged: beside the running program (this test binary).
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "config.json";
    environment.set("QUORRIN_VARU_CONFIG_DIR", "");
    EXPECT_EQ(user_config_path(false), beside);
    // Without arguments the function goes by the kind of build. A packaged build would look at
    // LOCALAPPDATA and the home folder instead, so this holds for an unpackaged one only.
    if (!packaged_build()) {
        EXPECT_EQ(user_config_path(), beside);
    }

    // CONFIG_PATH is worked out on first use, so an environment set beforehand counts.
    environment.set("QUORRIN_VARU_CONFIG_DIR", "/srv/quorrin-settings");
    EXPECT_EQ(CONFIG_PATH.str(), "/srv/quorrin-settings/config.json");
    // The path was fixed by the first str() call above, so this later change must have no effect
    // on it.
    environment.set("QUORRIN_VARU_CONFIG_DIR", "/elsewhere");
    EXPECT_EQ(CONFIG_PATH.str(), "/srv/quorrin-settings/config.json");
}

}  // namespace
}  // namespace quorrin
