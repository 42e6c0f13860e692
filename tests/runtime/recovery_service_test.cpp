/*
 * Tests the service that writes recovery snapshots of projects and later lists, reads, copies and
 * deletes them. Most tests create several service objects on one folder, each acting as a separate
 * session, because a listing leaves out the snapshots of the session that asks. Snapshots are
 * grouped by document key for retention and dated by an injected clock, which the tests move by
 * hand to order or age them. Files that cannot be understood go to a quarantine subfolder, while
 * expired ones are deleted, and the tests tell the two apart by counting both places. Other tests
 * cover the choice of folder, access modes, failed writes and use from two threads.
 */
#include "runtime/recovery_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"
#include "runtime/private_folders.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::J;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets (or, for null, unsets) environment variables for one scope; TZ changes re-read the zone.
class ScopedEnvironment {
public:
    // Each old value is saved before the new one is put in place. List a name once per scope,
    // because the destructor restores in the same order as the saving.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> settings) {
        for (auto [name, value] : settings) {
            const char* old = std::getenv(name);
            // The old value is copied because a later setenv may invalidate the pointer that
            // getenv returned.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            put(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) put(name.c_str(), value ? value->c_str() : nullptr);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void put(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
        ::tzset();
    }
    // An empty optional records that the variable was not set, so restoring removes it instead of
    // setting it to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string tiny_png() {
    // OpenCV takes rows before columns, so this is 4 wide and 3 high, matching the 4, 3 that
    // project_payload passes on.
    cv::Mat image(3, 4, CV_8UC3, cv::Scalar(10, 200, 30));
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A project payload with `shapes` triangles on a 4 x 3 PNG.
Json project_payload(int shapes = 2, std::string_view image_name = "leaf.png") {
    Json list = Json::array();
    for (int i = 0; i < shapes; ++i) {
        // The third corner cycles through x = 0, 1, 2, so every triangle stays inside the 4 x 3
        // image whatever the count; from the fourth on the outlines repeat, but the names P1, P2
        // and so on do not.
        list.push_back(Json{{"points", {{0, 0}, {3, 0}, {i % 3, 2}}}, {"name", fmt::format("P{}", i + 1)}});
    }
    AnnotationState state(AnnotationState::Fields{.shapes = list});
    // Encoded once and shared by all payloads, so they carry identical image bytes.
    static const std::string png = tiny_png();
    return build_project_payload(state, png, image_name, 4, 3, 0);
}

// The explicit document_key is used as it stands, so tests choose with one short word which
// snapshots belong to the same document. For "a" the path is /data/a.quorproj and the display name
// a.quorproj.
Json source_for(std::string_view key) {
    return Json{{"kind", "project"}, {"path", fmt::format("/data/{}.quorproj", key)},
                {"display_name", std::string(key) + ".quorproj"}, {"document_key", key}};
}

class RecoveryServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and neighbouring tests out of each
        // other's folders. The folder is removed but not created, which leaves making it to the
        // service.
        dir_ = fs::temp_directory_path() /
               fmt::format("recovery-test-{}-{}", ::getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // A fixed 09:15 UTC on 10 March 2026, so ages and file dates do not depend on the day of
        // the run.
        now_ = sys_days{2026y / 3 / 10} + 9h + 15min;
    }
    void TearDown() override {
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir_);
    }

    // A service on the test folder whose clock is `now_` (each service is its own session).
    std::unique_ptr<RecoveryService> service(long long retention = 5, long long max_age = 14) {
        // The clock captures the fixture and reads now_ at each call, so moving now_ also affects
        // services that already exist. A service must therefore not outlive the fixture.
        return std::make_unique<RecoveryService>(dir_, retention, max_age, [this] { return now_; });
    }

    // Looks at regular files directly in the folder, so the quarantine and copy subfolders do not
    // count. A missing folder gives an empty list, and sorting is needed because directory
    // iteration has no fixed order.
    std::vector<std::string> names_in(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> snapshot_names() const { return names_in(dir_); }
    std::vector<std::string> quarantined() const { return names_in(dir_ / "quarantine"); }

    // Keeps the order of the records, so comparing the result also checks the sorting of a
    // listing.
    static std::vector<std::string> ids_of(const std::vector<RecoveryRecord>& records) {
        std::vector<std::string> ids;
        for (const auto& r : records) ids.push_back(r.recovery_id);
        return ids;
    }

    fs::path dir_;
    TimePoint now_;
};

TEST(RecoveryFolders, DefaultDirectoryFollowsTheEnvironment) {
    struct Case {
        const char* recovery_dir;
        const char* local_app_data;
        const char* home;
        fs::path expected;
    };
    // The rows go down the order of precedence: the program's own variable, then LOCALAPPDATA,
    // then HOME. An empty string must count like an unset variable, which the second and fourth
    // rows check; nullptr unsets it.
    const Case cases[] = {
        {"/srv/rec overs", "/lad", "/home/u", "/srv/rec overs"},
        {"", "/lad", "/home/u", "/lad/Quorrin Studio/recovery"},
        {nullptr, "/lad", "/home/u", "/lad/Quorrin Studio/recovery"},
        {nullptr, "", "/home/u", "/home/u/.quorrin_studio/recovery"},
        {nullptr, nullptr, "/home/u", "/home/u/.quorrin_studio/recovery"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment env{{"QUORRIN_RECOVERY_DIR", c.recovery_dir},
                              {"LOCALAPPDATA", c.local_app_data},
                              {"HOME", c.home}};
        EXPECT_EQ(default_recovery_directory(), c.expected) << c.expected;
    }
    ScopedEnvironment env{{"QUORRIN_RECOVERY_DIR", nullptr}, {"LOCALAPPDATA", nullptr},
                          {"HOME", "/h"}};
    // An application name is lowercased and each space becomes its own underscore, so the two
    // spaces in "My  App" give .my__app.
    EXPECT_EQ(default_recovery_directory("My  App"), fs::path("/h/.my__app/recovery"));
}

TEST(RecoveryFolders, UncreatableFolderFallsBackToThePrivateTemporaryFolder) {
    // A parent that is a regular file makes creation fail even for root.
    const fs::path blocker = fs::temp_directory_path() / fmt::format("recovery-blocker-{}", ::getpid());
    std::ofstream(blocker) << "x";
    RecoveryService service(blocker / "recovery");
    // The folder is chosen during construction, so the blocker can go before the checks.
    fs::remove(blocker);
    const fs::path expected = ensure_private_temp_subfolder(APP_NAME, "recovery");
    EXPECT_EQ(service.directory(), expected);
    EXPECT_EQ(service.copy_directory(), expected / "recovered_copies");
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the folder would show its own
    // mode and fail the check.
    ASSERT_EQ(::lstat(service.directory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// The predictable fall-back name taken by another user used to make the service throw.
TEST(RecoveryFolders, FallbackNameOfAnotherUserGivesAFreshPrivateFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
    const fs::path tmp = fs::temp_directory_path() / fmt::format("recovery-taken-{}", ::getpid());
    fs::remove_all(tmp);
    const std::string predictable = fmt::format("{}-{}", APP_NAME, ::geteuid());
    fs::create_directories(tmp / predictable / "recovery");
    // Only the outer folder changes owner; that is enough to make the predictable name unusable
    // for the service.
    ASSERT_EQ(::chown((tmp / predictable).c_str(), 4242, 4242), 0);
    std::ofstream(tmp / "blocker") << "x";
    {
        // temp_directory_path reads TMPDIR, which steers the fall-back into this test's folder.
        // The inner scope puts the variable back before the tree is deleted.
        ScopedEnvironment env{{"TMPDIR", tmp.c_str()}};
        RecoveryService service(tmp / "blocker" / "recovery");
        const fs::path folder = service.directory().parent_path();
        EXPECT_EQ(service.directory().filename(), "recovery");
        EXPECT_EQ(folder.parent_path(), tmp);
        // The fresh folder keeps the predictable name as a prefix and adds a dash and a suffix, so
        // it sits beside the taken one.
        EXPECT_THAT(folder.filename().string(), StartsWith(predictable + "-"));
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_TRUE(fs::exists(service.create_snapshot(project_payload(1)).path));
    }
    fs::remove_all(tmp);
}

// Runs the same parts through Python and through document_key and compares the digests. Falsy
// parts become empty strings but keep their separators: the row with true, false, 1.5, 2.0, "",
// 0.0 and an empty array is hashed as "True||1.5|2.0|||".
TEST(RecoveryDocumentKey, MatchesPythonHashlibAndTreatsFalsyPartsAsEmpty) {
    struct Case {
        std::vector<Json> parts;
        std::string python;  // the same parts as a Python list
    };
    const std::string bad_path = "/tmp/\xff\xfe" "a\xe2\x82.png";  // not UTF-8
    // Python holds such bytes of a file name as escapes, which encoding then replaces.
    const auto escaped_bytes_literal = [](const std::string& bytes) {
        // Adds the error handler to the decode call inside the generated literal. If that literal
        // had no 'utf-8' argument, replace would throw std::out_of_range instead of quietly
        // testing something else.
        std::string literal = oracle::python_literal(bytes);
        return literal.replace(literal.find("'utf-8'"), 7, "'utf-8', 'surrogateescape'");
    };
    const std::vector<Case> cases = {
        {{"workspace", "/w/set.quorws", "item-7", 0}, "['workspace', '/w/set.quorws', 'item-7', 0]"},
        {{"workspace", "/w/set.quorws", "item-7", 3}, "['workspace', '/w/set.quorws', 'item-7', 3]"},
        {{"image", nullptr, "embedded_image"}, "['image', None, 'embedded_image']"},
        {{"project", "/dätä/Blätter.quorproj", "日本.png"},
         "[" + oracle::python_literal("project") + ", " + oracle::python_literal("/dätä/Blätter.quorproj") +
             ", " + oracle::python_literal("日本.png") + "]"},
        {{true, false, 1.5, 2.0, "", 0.0, Json::array()}, "[True, False, 1.5, 2.0, '', 0.0, []]"},
        {{}, "[]"},
        {{"image", bad_path}, "['image', " + escaped_bytes_literal(bad_path) + "]"},
    };
    std::string script =
        "import hashlib\n"
        "def key(parts):\n"
        "    text = '|'.join(str(p) if p else '' for p in parts)\n"
        "    return hashlib.sha256(text.encode('utf-8', 'replace')).hexdigest()[:24]\n";
    // All cases go into one script, so Python starts once. Each print ends in a newline, which the
    // loop below adds to our keys as well.
    for (const Case& c : cases) script += "print(key(" + c.python + "))\n";
    const std::string theirs = oracle::run_python(script);
    std::string ours;
    for (const Case& c : cases) ours += document_key(c.parts) + "\n";
    EXPECT_EQ(ours, theirs);

    // Index 0 and a null index are both falsy, so they give the same key.
    EXPECT_EQ(document_key({"workspace", "/w/set.quorws", "item-7", 0}),
              document_key({"workspace", "/w/set.quorws", "item-7", nullptr}));
    EXPECT_THAT(document_key({"x"}), ::testing::MatchesRegex("[0-9a-f]{24}"));
}

TEST_F(RecoveryServiceTest, SnapshotFileIsNamedByTheLocalDateAndHoldsTheFormat) {
    // POSIX zone strings count hours west of UTC as positive, so the minus sign means east.
    ScopedEnvironment zone{{"TZ", "XST-1"}};  // one hour east of UTC
    // 00:30:05.123456 local on 1 March is still 28 February in UTC.
    now_ = sys_days{2026y / 2 / 28} + 23h + 30min + 5s + 123456us;
    auto writer = service();
    const Json source = {{"kind", "workspace"}, {"path", "/w/set.quorws"}, {"workspace_index", 4},
                         {"workspace_item_id", "item-4"}, {"display_name", "leaf 4"},
                         {"status", "todo"}, {"split", "train"}, {"tags", Json::array({"a"})},
                         {"notes", ""}, {"document_key", ""}};
    const Json input = project_payload(3);
    const RecoveryRecord record = writer->create_snapshot(input, source);

    // The date in the name is the local one, 1 March, although the clock stands at 28 February in
    // UTC.
    EXPECT_THAT(snapshot_names(),
                ElementsAre("2026-03-01_" + record.recovery_id + ".recovery.json"));
    EXPECT_EQ(record.path, (dir_ / snapshot_names()[0]).string());
    EXPECT_EQ(record.created_at, "2026-03-01T00:30:05.123456+01:00");
    EXPECT_THAT(record.recovery_id, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(writer->session_id(), ::testing::MatchesRegex("[0-9a-f]{32}"));

    const Json stored = read_json(record.path);
    // ElementsAre compares position by position, so the order of the keys is checked along with
    // their presence.
    EXPECT_THAT(testing::keys_of(stored),
                ElementsAre("format", "version", "schema_version", "app_version", "recovery_id",
                            "session_id", "created_at", "document_key", "source", "shape_count",
                            "project"));
    EXPECT_EQ(stored["format"], "QuorrinRecovery");
    EXPECT_EQ(stored["version"], 2);
    EXPECT_EQ(stored["schema_version"], 2);
    EXPECT_EQ(stored["app_version"], "2.2.0");
    EXPECT_EQ(stored["session_id"], writer->session_id());
    EXPECT_EQ(stored["created_at"], record.created_at);
    // The source is stored untouched, its empty document_key included; the derived key appears
    // only in the top-level field checked below.
    EXPECT_EQ(stored["source"], source);
    EXPECT_EQ(stored["shape_count"], 3);
    EXPECT_EQ(stored["project"], normalize_project_payload(input));
    // An empty document_key in the source is derived from the source and the image name.
    const std::string key = document_key({"workspace", "/w/set.quorws", "item-4", "leaf.png"});
    EXPECT_EQ(stored["document_key"], key);
    EXPECT_EQ(record, (RecoveryRecord{record.recovery_id, record.path, record.created_at,
                                      "workspace", "leaf 4", "/w/set.quorws", 3, key, "item-4"}));
}

TEST_F(RecoveryServiceTest, RetentionKeepsTheNewestSnapshotsOfEachDocumentAcrossSessions) {
    auto writer = service(5);
    std::vector<std::string> a_ids;
    const std::string b_id = writer->create_snapshot(project_payload(), source_for("b")).recovery_id;
    for (int i = 0; i < 6; ++i) {
        // One second between snapshots gives them distinct creation times, so which ones are
        // newest is unambiguous.
        now_ += 1s;
        a_ids.push_back(writer->create_snapshot(project_payload(), source_for("a")).recovery_id);
    }
    // A separate session does the listing, since the writer would not be shown its own snapshots.
    auto reader = service();
    // Six ids read backwards with the last step left off give the sixth down to the second; the
    // first has been pushed out. The snapshot of "b" is the oldest of all but survives, because
    // the limit counts per document.
    std::vector<std::string> expected(a_ids.rbegin(), a_ids.rend() - 1);  // newest five
    expected.push_back(b_id);
    EXPECT_EQ(ids_of(reader->list_recoveries()), expected);

    // Another session's newer snapshot pushes this session's out; retention 0 acts as 1.
    auto other = service(0);
    EXPECT_EQ(other->retention_count(), 1);
    now_ += 1s;
    const std::string newest = other->create_snapshot(project_payload(), source_for("a")).recovery_id;
    // A limit of 1 leaves just the new snapshot of "a", even though the five removed ones came
    // from another session. Document "b" was not written to and is untouched.
    EXPECT_EQ(ids_of(reader->list_recoveries()), (std::vector<std::string>{newest, b_id}));
    // Both setters raise values below 1 to 1, so a wrong setting cannot make the service delete
    // everything it writes.
    writer->set_retention_count(-4);
    writer->set_max_age_days(0);
    EXPECT_EQ(writer->retention_count(), 1);
    EXPECT_EQ(writer->max_age_days(), 1);
    EXPECT_TRUE(quarantined().empty());
}

TEST_F(RecoveryServiceTest, ListingDeletesExpiredSnapshots) {
    auto writer = service();
    const TimePoint today = now_;
    // With the limit at 14 days, 15 is too old and 13 is not. The clock goes back before each
    // write because the creation time comes from it.
    now_ = today - days(15);
    writer->create_snapshot(project_payload(), source_for("old"));
    now_ = today - days(13);
    const std::string kept = writer->create_snapshot(project_payload(), source_for("recent")).recovery_id;
    now_ = today;
    auto reader = service(5, 14);
    EXPECT_EQ(ids_of(reader->list_recoveries()), (std::vector<std::string>{kept}));
    EXPECT_EQ(snapshot_names().size(), 1u);
    // Expired files are valid, so they are deleted and not moved to quarantine.
    EXPECT_TRUE(quarantined().empty());

    // A shorter maximum age from the settings applies at the next listing.
    reader->set_max_age_days(12);
    EXPECT_TRUE(reader->list_recoveries().empty());
    EXPECT_TRUE(snapshot_names().empty());
}

// Autosave snapshots embed the user's image: with the usual umask of 022 the folders came out
// 0755 and the files 0644.
TEST_F(RecoveryServiceTest, FoldersAndFilesItMakesAreOwnerOnly) {
    // The umask belongs to the whole process. A permissive one is set so that a strict umask of
    // the test run cannot produce the right modes by accident, and it is restored before the
    // checks.
    const mode_t old_mask = ::umask(022);
    auto writer = service();
    const RecoveryRecord record = writer->create_snapshot(project_payload(1), source_for("k"));
    // A damaged file makes the listing create the quarantine folder, whose mode is checked too.
    atomic_write_bytes(dir_ / "2026-03-10_broken.recovery.json", "{");
    // A second session lists and copies, so the folders it makes are covered as well as those of
    // the writer.
    auto reader = service();
    reader->list_recoveries();
    const std::string copy = reader->materialize_copy(record.recovery_id);
    ::umask(old_mask);

    const auto mode_of = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode_of(dir_), 0700u);
    EXPECT_EQ(mode_of(record.path), 0600u);
    EXPECT_EQ(mode_of(dir_ / "quarantine"), 0700u);
    EXPECT_EQ(quarantined().size(), 1u);
    EXPECT_EQ(mode_of(reader->copy_directory()), 0700u);
    EXPECT_EQ(mode_of(copy), 0600u);
}

// Dates beyond what the clock's nanosecond count can hold used to overflow while being read:
// a file dated 1600 was listed and never expired. Such a file cannot be dated and is
// quarantined; a date near the ends of the range is still read and aged without overflow.
TEST_F(RecoveryServiceTest, DatesOutsideTheClockRangeAreQuarantined) {
    // Listed files stay, expired ones are deleted and quarantined ones are moved. The last two
    // both leave the folder, so the quarantine count is what separates them.
    enum class Outcome { listed, expired, quarantined };
    struct Case {
        std::string created_at;
        Outcome outcome;
        long long max_age_days = 14;
    };
    // A signed 64-bit nanosecond count from 1970 runs from about 00:12:43 on 21 September 1677 to
    // 23:47:16.85 on 11 April 2262, in UTC. The rows sit on either side of those ends. Midnight on
    // that day in 1677 is some twelve minutes too early, and a +01:00 offset brings 23:47:17 back
    // into range. Dates in the future do not count as expired.
    const std::vector<Case> cases = {
        {"1600-06-01T12:00:00.000000+00:00", Outcome::quarantined},
        {"1677-09-21T00:00:00", Outcome::quarantined},
        {"1700-01-01T00:00:00.000000+01:00", Outcome::expired},
        // 350 years old, but the age is still compared with the largest maximum age.
        {"1700-01-01T00:00:00.000000+01:00", Outcome::listed, 9'000'000'000'000'000'000},
        {"2262-04-11T23:47:16.854775+00:00", Outcome::listed},
        {"2262-04-11T23:47:17.000000+00:00", Outcome::quarantined},
        {"2262-04-11T23:47:17.000000+01:00", Outcome::listed},  // 22:47 UTC
        {"2300-01-01T00:00:00.000000+00:00", Outcome::quarantined},
        {"4048-02-29T08:00:00.000000-05:00", Outcome::quarantined},
    };
    auto writer = service();
    // Read into memory first, because the loop deletes the folder that holds the file.
    const Json valid = read_json(writer->create_snapshot(project_payload(1), source_for("x")).path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.created_at + " max age " + std::to_string(c.max_age_days));
        // Emptying everything, quarantine included, lets each case expect counts of 0 or 1. The
        // write below then has to make the folder again.
        fs::remove_all(dir_);
        Json payload = valid;
        payload["created_at"] = c.created_at;
        const fs::path file = dir_ / (c.created_at.substr(0, 10) + "_" +
                                      payload["recovery_id"].get<std::string>() + ".recovery.json");
        atomic_write_json(file, payload);
        // A new service for each case brings its own maximum age and has seen none of the earlier
        // files.
        auto reader = service(5, c.max_age_days);
        const std::size_t listed = reader->list_recoveries().size();
        EXPECT_EQ(listed, c.outcome == Outcome::listed ? 1u : 0u);
        EXPECT_EQ(fs::exists(file), c.outcome == Outcome::listed);
        EXPECT_EQ(quarantined().size(), c.outcome == Outcome::quarantined ? 1u : 0u);
    }
}

// Hand-made snapshot files, each a variation of a valid one written by another session.
TEST_F(RecoveryServiceTest, InvalidFilesAreQuarantinedAndOlderSchemasAreMigrated) {
    auto writer = service();
    const RecoveryRecord base = writer->create_snapshot(project_payload(1), source_for("base"));
    const Json valid = read_json(base.path);
    // The template is removed so that the folder holds nothing but the cases.
    fs::remove(base.path);
    std::string recent_utc = iso_utc_seconds(now_ - 1h);
    // Nineteen characters keep the date and time to the second, here 2026-03-10T08:15:00. One hour
    // before now_ is well inside the maximum age.
    recent_utc.resize(19);  // without the offset: read as UTC

    struct Case {
        std::string name;
        std::function<void(Json&)> change;  // nothing: the raw text below is written
        bool listed;
        std::string raw = {};
    };
    // The first group breaks the format name, schema number, id, date or project, or is not a JSON
    // object at all. The second group lacks optional fields or has an older schema, which must
    // still be listed. A missing schema_version falls back to version, and with neither present
    // the file is still accepted.
    const std::vector<Case> cases = {
        {"other-format", [](Json& p) { p["format"] = "QuorrinProject"; }, false},
        {"no-format", [](Json& p) { p.erase("format"); }, false},
        {"newer-schema", [](Json& p) { p["schema_version"] = 3; }, false},
        {"schema-0", [](Json& p) { p["schema_version"] = 0; }, false},
        {"negative-schema", [](Json& p) { p["schema_version"] = -1; }, false},
        {"text-schema", [](Json& p) { p["schema_version"] = "two"; }, false},
        {"no-id", [](Json& p) { p.erase("recovery_id"); }, false},
        {"empty-created", [](Json& p) { p["created_at"] = ""; }, false},
        {"unreadable-created", [](Json& p) { p["created_at"] = "yesterday"; }, false},
        {"no-image", [](Json& p) { p["project"].erase("image_data"); }, false},
        {"no-project", [](Json& p) { p.erase("project"); }, false},
        {"broken-json", nullptr, false, "{\"format\": \"QuorrinRecovery\", "},
        {"list-root", nullptr, false, "[1, 2]"},
        // Valid ones.
        {"schema-1", [](Json& p) { p["schema_version"] = 1; p["version"] = 1; p["app_version"] = "1.0"; }, true},
        {"version-only", [](Json& p) { p.erase("schema_version"); p["version"] = 1; }, true},
        {"no-version", [](Json& p) { p.erase("schema_version"); p.erase("version"); }, true},
        {"no-source", [](Json& p) { p.erase("source"); p.erase("shape_count"); }, true},
        {"naive-time", [&](Json& p) { p["created_at"] = recent_utc; }, true},
        {"bad-count", [](Json& p) { p["shape_count"] = "many"; }, false},  // skipped, not moved
    };
    std::map<std::string, std::string> file_of_case;
    int n = 0;
    for (const Case& c : cases) {
        // The running number as 32 hex digits gives each case an id of the usual length, so a
        // listed record can be traced back to its case.
        const std::string id = fmt::format("{:032x}", ++n);
        const std::string file = "2026-03-10_" + id + ".recovery.json";
        file_of_case[c.name] = file;
        // A std::function made from nullptr is empty and tests false, which selects the raw text.
        if (c.change) {
            Json payload = valid;
            // The id is set before the change runs, so that "no-id" can take it out again.
            payload["recovery_id"] = id;
            c.change(payload);
            atomic_write_json(dir_ / file, payload);
        } else {
            atomic_write_bytes(dir_ / file, c.raw);
        }
    }
    std::ofstream(dir_ / "notes.json") << "{}";  // not a snapshot: never touched

    auto reader = service();
    std::set<std::string> listed_ids;
    for (const RecoveryRecord& r : reader->list_recoveries()) listed_ids.insert(r.recovery_id);
    const std::vector<std::string> moved = quarantined();
    for (const Case& c : cases) {
        const std::string& file = file_of_case[c.name];
        // The date and its underscore take 11 characters, and the 32 digits of the id follow. The
        // name is used because the content may no longer hold an id.
        const std::string id = file.substr(11, 32);
        const bool in_quarantine = std::any_of(moved.begin(), moved.end(), [&](const std::string& q) {
            // The quarantined name drops ".json" (5 characters), then adds an underscore, 8 more
            // characters and ".invalid" (8). A 57-character file name therefore becomes one of 69.
            // The added part is not predictable, so only its length is checked.
            return q.starts_with(file.substr(0, file.size() - 5) + "_") && q.ends_with(".invalid") &&
                   q.size() == file.size() - 5 + 1 + 8 + 8;
        });
        // An unreadable shape count hides the snapshot from the listing but leaves the file where
        // it is, so this case expects neither outcome.
        const bool quarantine_expected = !c.listed && c.name != "bad-count";
        EXPECT_EQ(listed_ids.count(id) == 1, c.listed) << c.name;
        EXPECT_EQ(in_quarantine, quarantine_expected) << c.name;
        EXPECT_EQ(fs::exists(dir_ / file), !quarantine_expected) << c.name;
    }
    EXPECT_TRUE(fs::exists(dir_ / "notes.json"));

    // A migrated schema-1 snapshot is recovered as it was stored.
    const auto [project, source] = reader->read_project(file_of_case["schema-1"].substr(11, 32));
    EXPECT_EQ(project, valid["project"]);
    EXPECT_EQ(source, valid["source"]);
    // Without a source: the defaults of a record.
    for (const RecoveryRecord& r : reader->list_recoveries()) {
        if (r.recovery_id != file_of_case["no-source"].substr(11, 32)) continue;
        EXPECT_EQ(r.source_kind, "standalone");
        EXPECT_EQ(r.display_name, "Recovered document");
        EXPECT_EQ(r.source_path, std::nullopt);
        EXPECT_EQ(r.workspace_item_id, std::nullopt);
        EXPECT_EQ(r.shape_count, 0);
    }
    const auto [no_source_project, empty_source] =
        reader->read_project(file_of_case["no-source"].substr(11, 32));
    // A missing source comes back as an empty object, not as null, so callers can look up keys in
    // it.
    EXPECT_EQ(empty_source, Json::object());
}

TEST_F(RecoveryServiceTest, ListingShowsOtherSessionsNewestFirstAndRereadsChangedFiles) {
    auto first = service();
    auto second = service();
    const std::string a1 = first->create_snapshot(project_payload(), source_for("a")).recovery_id;
    now_ += 2s;
    const std::string b1 = second->create_snapshot(project_payload(), source_for("b")).recovery_id;
    now_ += 2s;
    const std::string a2 = first->create_snapshot(project_payload(), source_for("c")).recovery_id;

    // Each session sees only what the other wrote: the first gets b1, the second gets the two
    // snapshots of the first.
    EXPECT_EQ(ids_of(first->list_recoveries()), (std::vector<std::string>{b1}));
    const std::vector<RecoveryRecord> records = second->list_recoveries();
    // Despite its name, a2 belongs to document "c"; it is four seconds newer than a1 and so comes
    // first.
    EXPECT_EQ(ids_of(records), (std::vector<std::string>{a2, a1}));
    EXPECT_EQ(records[0].source_kind, "project");
    EXPECT_EQ(records[0].display_name, "c.quorproj");
    EXPECT_EQ(records[0].source_path, "/data/c.quorproj");
    EXPECT_EQ(records[0].document_key, "c");
    EXPECT_EQ(records[0].shape_count, 2);

    // A file that changes after it was read is judged again, not by what was seen before.
    atomic_write_bytes(records[0].path, "{not json");
    EXPECT_EQ(ids_of(second->list_recoveries()), (std::vector<std::string>{a1}));
    EXPECT_EQ(quarantined().size(), 1u);
}

TEST_F(RecoveryServiceTest, ReadDiscardAndDiscardDocument) {
    auto writer = service();
    auto other = service();
    const Json input = project_payload(4);
    const RecoveryRecord a = writer->create_snapshot(input, source_for("a"));
    now_ += 1s;
    writer->create_snapshot(project_payload(), source_for("a"));
    // Document "a" now has three snapshots from two sessions, which is below the retention limit
    // of 5, so none has been pushed out.
    other->create_snapshot(project_payload(), source_for("a"));
    const RecoveryRecord b = other->create_snapshot(project_payload(), source_for("b"));

    // Reading by id also finds the session's own snapshots, unlike a listing.
    auto [project, source] = writer->read_project(a.recovery_id);
    EXPECT_EQ(project, normalize_project_payload(input));
    EXPECT_EQ(source, source_for("a"));
    project["polygons"].clear();  // a copy: the file is untouched
    EXPECT_EQ(writer->read_project(a.recovery_id).first["polygons"].size(), 4u);

    // A well-formed id that no file carries, so the errors below come from the lookup and not from
    // the shape of the id.
    const std::string missing(32, 'f');
    // The message is checked as well as the type: it has to name the id that was not found.
    try {
        writer->read_project(missing);
        ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
        EXPECT_THAT(error.what(), HasSubstr(missing));
    }
    EXPECT_THROW(writer->materialize_copy(missing), ValueError);
    EXPECT_FALSE(writer->discard(missing));

    // One session may discard another's snapshot. The second call returns false because the file
    // has gone.
    EXPECT_TRUE(other->discard(a.recovery_id));
    EXPECT_FALSE(other->discard(a.recovery_id));
    EXPECT_THROW(writer->read_project(a.recovery_id), ValueError);

    // An invalid file claiming the key stays where it is.
    Json broken = read_json(b.path);
    broken["recovery_id"] = std::string(32, 'e');
    broken["project"].erase("image_data");
    broken["document_key"] = "a";
    const fs::path broken_path = dir_ / ("2026-03-10_" + std::string(32, 'e') + ".recovery.json");
    atomic_write_json(broken_path, broken);
    // The first snapshot of "a" was discarded above, which leaves one from each session.
    EXPECT_EQ(writer->discard_document("a"), 2u);  // both sessions' remaining ones
    EXPECT_EQ(writer->discard_document("a"), 0u);
    EXPECT_TRUE(fs::exists(broken_path));
    EXPECT_TRUE(fs::exists(b.path));
}

TEST_F(RecoveryServiceTest, CleanFinishDeletesOwnSnapshotsAndClosesTheSession) {
    auto finishing = service();
    auto crashed = service();
    finishing->create_snapshot(project_payload(), source_for("a"));
    finishing->create_snapshot(project_payload(), source_for("b"));
    const RecoveryRecord left = crashed->create_snapshot(project_payload(), source_for("a"));
    // Ours but invalid: still deleted, since only the session is looked at.
    Json foreign_format = read_json(left.path);
    foreign_format["format"] = "Other";
    foreign_format["session_id"] = finishing->session_id();
    // The name has no date or id in front, so the ending .recovery.json is enough for the file to
    // be considered.
    atomic_write_json(dir_ / "x.recovery.json", foreign_format);

    // Two snapshots of its own plus the altered file that carries its session id make three.
    EXPECT_EQ(finishing->finish_clean_session(), 3u);
    EXPECT_THAT(snapshot_names(), ElementsAre(fs::path(left.path).filename().string()));
    try {
        finishing->create_snapshot(project_payload(), source_for("a"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Recovery session is already closed");
    }
    EXPECT_EQ(snapshot_names().size(), 1u);
    // Finishing again is allowed and finds nothing left to delete. Listing also goes on working;
    // only new snapshots are refused.
    EXPECT_EQ(finishing->finish_clean_session(), 0u);
    EXPECT_EQ(ids_of(finishing->list_recoveries()), (std::vector<std::string>{left.recovery_id}));
}

TEST_F(RecoveryServiceTest, FailedSnapshotsWriteNothing) {
    auto writer = service();
    Json no_image = project_payload();
    no_image.erase("image_data");
    EXPECT_THROW(writer->create_snapshot(no_image, source_for("a")), SchemaError);
    // The source has to be a JSON object; an array is refused before a file appears.
    EXPECT_THROW(writer->create_snapshot(project_payload(), Json::array()), TypeError);
    // The hook throws from inside the atomic write, standing in for a full disk.
    set_atomic_write_fault_for_testing(
        [](const fs::path& temp) { throw OsError(temp.string(), "No space left on device"); });
    EXPECT_THROW(writer->create_snapshot(project_payload(), source_for("a")), OsError);
    set_atomic_write_fault_for_testing({});
    // The helper counts every regular file in the folder, so a temporary file left by the failed
    // write would show up here too.
    EXPECT_TRUE(snapshot_names().empty());
}

TEST_F(RecoveryServiceTest, RecoveredCopyIsAnOrdinaryProjectFile) {
    auto writer = service();
    auto reader = service();
    struct Case {
        Json display_name;
        std::string stem;
    };
    // The stem comes from the last path component without its extension. Runs of other characters
    // become one underscore, letters of other scripts stay, and dots and underscores at the ends
    // are removed. So "été  2026 (v2).final.png" becomes "été_2026_v2_.final": the double space,
    // the space with its bracket and the closing bracket each give one underscore. If nothing
    // remains, as with "...", the fixed name is used.
    const std::vector<Case> cases = {
        {"photo 01.png", "photo_01"},
        {"...", "Recovered_Project"},
        {nullptr, "Recovered_Project"},
        {"", "Recovered_Project"},
        {"/data/sets/été  2026 (v2).final.png", "été_2026_v2_.final"},
        {"_-x-_.png", "-x-"},
        {".hidden", "hidden"},
        {"Blätter/", "Blätter"},
        {"a/b/.", "b"},
        {"日本語 ★ テスト.tif", "日本語_テスト"},
    };
    for (const Case& c : cases) {
        Json source = source_for("doc");
        if (c.display_name.is_null()) source.erase("display_name");
        else source["display_name"] = c.display_name;
        SCOPED_TRACE(c.stem);
        now_ += 1s;  // the newest of the document's snapshots are kept
        const RecoveryRecord record = writer->create_snapshot(project_payload(3), source);
        const fs::path copy = reader->materialize_copy(record.recovery_id);
        EXPECT_EQ(copy.parent_path(), dir_ / "recovered_copies") << c.stem;
        // The first eight digits of the id keep copies of equally named documents apart.
        EXPECT_EQ(copy.filename().string(),
                  c.stem + "_recovered_" + record.recovery_id.substr(0, 8) + ".quorproj");
        // The copy must load through the ordinary project path and come out editable, not merely
        // hold the right bytes.
        const MigrationResult read_back = migrate_project_payload(read_json(copy));
        EXPECT_FALSE(read_back.read_only);
        EXPECT_EQ(read_back.payload["polygons"].size(), 3u);
        EXPECT_EQ(read_json(copy), reader->read_project(record.recovery_id).first);  // snapshot stays
    }
}

TEST_F(RecoveryServiceTest, WorkerWritesWhileTheInterfaceListsAndDiscards) {
    // One service is shared by both threads, while the other only supplies a snapshot of an
    // earlier session. The clock reads now_ without a lock, so the test must not move it while the
    // worker runs.
    auto shared = service(3);
    auto earlier = service();
    const std::string left = earlier->create_snapshot(project_payload(), source_for("old")).recovery_id;
    std::atomic<bool> done{false};
    std::string worker_error;
    std::thread worker([&] {
        // An exception leaving the thread function would end the whole process, so the text is
        // kept and checked after the join.
        try {
            for (int i = 0; i < 100; ++i) {
                // Odd rounds write "a" and even ones "b", 50 of each.
                shared->create_snapshot(project_payload(), source_for(i % 2 ? "a" : "b"));
            }
        } catch (const std::exception& error) {
            worker_error = error.what();
        }
        done = true;
    });
    std::size_t discarded = 0;
    while (!done) {
        // The worker's snapshots belong to the same session and stay hidden, so the listing is
        // constant however the threads interleave.
        EXPECT_EQ(ids_of(shared->list_recoveries()), (std::vector<std::string>{left}));
        discarded += shared->discard_document("b");
        try {
            shared->read_project(left);
        } catch (const ValueError& error) {
            ADD_FAILURE() << error.what();
        }
    }
    // The join comes before worker_error is read, as the string itself has no lock.
    worker.join();
    EXPECT_EQ(worker_error, "");
    // Removes what the worker wrote to "b" after the last pass of the loop, so the final file
    // count does not depend on timing.
    discarded += shared->discard_document("b");
    // An upper bound and not an equality, because the retention limit of 3 may delete some of the
    // 50 snapshots of "b" before a discard reaches them.
    EXPECT_LE(discarded, 50u);
    EXPECT_EQ(snapshot_names().size(), 4u);  // three of "a" and the earlier session's
    EXPECT_TRUE(quarantined().empty());
}

}  // namespace
}  // namespace quorrin
