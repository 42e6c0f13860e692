/*
 * Pins the hash-chained audit trail stored inside a workspace manifest, and the CSV and evidence
 * files written beside it. Tests build events with append_audit_event or by hand, alter them, and
 * check what validation, reading and export make of the result. An event's digest covers its own
 * content and the previous event's hash, so an edit shows at that event or, if its hash was
 * recomputed, at the next one. Python serves as the outside reference, once through a stored
 * digest and twice by running an interpreter.
 */
#include "annotation_core/workspace/audit_trail.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/json_fixture.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using testing::J;
namespace fs = std::filesystem;

// Several manifests below spell this key out as "quorrin.audit_trail"; if the constant changed,
// they would no longer hold a trail the code under test can find.
const std::string kTrailKey(AUDIT_KEY);

// Returns keys in iteration order, so a test can check the order in which fields are stored as
// well as their presence.
std::vector<std::string> audit_keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The same value with every object's keys in reverse order.
Json reversed_keys(const Json& value) {
    // Array items keep their places, because their order is part of the value; only the objects
    // inside them are reversed.
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(reversed_keys(item));
        return out;
    }
    if (!value.is_object()) return value;
    Json out = Json::object();
    const std::vector<std::string> keys = audit_keys(value);
    // Relies on Json keeping insertion order: adding the keys from last to first turns {"a", "b"}
    // into {"b", "a"}.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) out[*key] = reversed_keys(value[*key]);
    return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    // Lets tests name nested paths directly; folders that already exist are no error.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class AuditFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs at the same time out of each other's folder.
        dir = fs::temp_directory_path() /
              ("quorrin-audit-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// ---- Digest and chain -------------------------------------------------------------------------

TEST(AuditDigest, MatchesPythonCanonicalFormWhateverTheKeyOrder) {
    // Keys out of order at every level, non-ASCII (a key beyond the BMP sorts after U+FF5A by
    // code point, before it in UTF-16), a tab, control characters, quotes, a backslash, slashes.
    const Json event = J(R"({
        "previous_hash": "0000000000000000000000000000000000000000000000000000000000000000",
        "details": {
            "zeta": null,
            "😀": "grin",
            "ｚ": "fullwidth z",
            "alpha": {"y": 2, "b": "x", "a": [3, "é", null]},
            "path": "images/set 1/a.png",
            "note": "tab\there \"quoted\" back\\slash \u0001 unit\u001f line\nend",
            "name": "Zoë – 東京 🎯",
            "count": 3
        },
        "action": "evidence.export",
        "actor": "local-user",
        "timestamp": "2026-03-04T05:06:07+01:00",
        "id": "6f1c2d7e-3a4b-4c5d-8e9f-0a1b2c3d4e5f"
    })");
    // hashlib.sha256(json.dumps(event, sort_keys=True, separators=(",", ":"),
    // ensure_ascii=False).encode()).hexdigest() under Debian's python3.
    const std::string python_digest =
        "07b0483c26043fe3e3a9824f848e0babc387b6d7ee04cf1b6c06c0cb788b5d17";
    // The event has no "hash" field yet, so this is the digest as it is taken before the hash is
    // stored.
    EXPECT_EQ(audit_event_digest(event), python_digest);

    // Reverses the keys at each level and adds a hash; neither may change the digest.
    Json stored = reversed_keys(event);
    stored["hash"] = "anything: the stored hash is not part of the digest";
    EXPECT_EQ(audit_event_digest(stored), python_digest);

    // Trails stored by earlier runs stay valid: same start value, same digest.
    stored["hash"] = python_digest;
    // A lone event is a valid chain only if its previous_hash is the chain's start value and its
    // hash equals its digest, so this check pins both.
    const Json manifest = {{"extensions", {{kTrailKey, {{"version", 1}, {"events", {stored}}}}}}};
    EXPECT_TRUE(validate_audit_trail(manifest).valid);
}

TEST(AuditTrail, AppendCreatesTheTrailAndChainsEachEventToThePreviousOne) {
    Json manifest = J(R"({"name": "W"})");
    // The manifest has no extensions yet, so this call has to create the extensions, the trail and
    // its first event.
    const Json first = append_audit_event(manifest, "recipe.saved");

    ASSERT_TRUE(manifest["extensions"].is_object());
    const Json& trail = manifest["extensions"][kTrailKey];
    EXPECT_EQ(audit_keys(trail), (std::vector<std::string>{"version", "events"}));
    EXPECT_EQ(trail["version"], 1);
    ASSERT_EQ(trail["events"].size(), 1u);
    EXPECT_EQ(trail["events"][0], first);
    EXPECT_EQ(audit_keys(first), (std::vector<std::string>{"id", "timestamp", "actor", "action",
                                                        "details", "previous_hash", "hash"}));
    // A version 4 UUID in lower case: the third group starts with 4, the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // Whole seconds and a numeric offset; a trailing Z or fractional seconds would not match.
    EXPECT_TRUE(std::regex_match(first["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    EXPECT_EQ(first["actor"], "local-user");
    EXPECT_EQ(first["action"], "recipe.saved");
    // Details left out are stored as an empty object, not as null.
    EXPECT_EQ(first["details"], Json::object());
    EXPECT_EQ(first["previous_hash"], std::string(AUDIT_CHAIN_START));
    // Works on the finished event because the digest skips the stored hash.
    EXPECT_EQ(first["hash"], audit_event_digest(first));

    Json details = J(R"({"recipe": "Edges", "revision": 4, "note": null})");
    const Json second = append_audit_event(manifest, "recipe.run", details, "qa-lead");
    // Must not reach the stored event, which needs its own copy of the details; otherwise its hash
    // would stop matching.
    details["recipe"] = "changed by the caller afterwards";
    // Looked up again from the manifest, since appending can move the array's elements in memory
    // and leave an older reference to one dangling.
    const Json& stored = manifest["extensions"][kTrailKey]["events"][1];
    EXPECT_EQ(stored, second);
    EXPECT_EQ(stored["details"], J(R"({"recipe": "Edges", "revision": 4, "note": null})"));
    EXPECT_EQ(stored["actor"], "qa-lead");
    EXPECT_EQ(stored["previous_hash"], first["hash"]);
    EXPECT_NE(stored["id"], first["id"]);

    // The reader hands out a copy.
    Json copy = audit_trail(manifest);
    copy["events"].clear();
    EXPECT_EQ(manifest["extensions"][kTrailKey]["events"].size(), 2u);
}

TEST(AuditTrail, AppendKeepsOtherExtensionsAndTrailKeys) {
    // Version 1.0 counts as version 1. The append has to edit the trail in place: rebuilding it
    // would lose "note", and rebuilding the extensions would lose the neighbour.
    Json manifest = J(R"({"extensions": {"quorrin.other": {"version": 3, "x": [1]},
                                         "quorrin.audit_trail": {"version": 1.0, "note": "kept",
                                                                 "events": []}}})");
    append_audit_event(manifest, "profile.saved");
    const Json& extensions = manifest["extensions"];
    EXPECT_EQ(extensions["quorrin.other"], J(R"({"version": 3, "x": [1]})"));
    EXPECT_EQ(extensions[kTrailKey]["note"], "kept");
    EXPECT_EQ(extensions[kTrailKey]["events"].size(), 1u);
}

TEST(AuditTrail, ValidationReportsTheFirstBadEvent) {
    Json manifest = Json::object();
    append_audit_event(manifest, "a.one", J(R"({"n": 1, "nested": {"k": "v"}})"));
    append_audit_event(manifest, "a.two", J(R"({"n": 2, "nested": {"k": "v"}})"));
    append_audit_event(manifest, "a.three", J(R"({"n": 3})"));
    append_audit_event(manifest, "a.four");

    using Edit = std::function<void(Json& events)>;
    // The count is the number of events present, even when the chain breaks early; the index is
    // the first event whose digest or link fails, and is unset for a valid trail.
    struct Case {
        const char* name;
        Edit edit;
        bool valid;
        std::size_t count;
        std::optional<std::size_t> index;
    };
    // Swapping 0 and 1 fails at 0, where the event does not link to the chain's start. Swapping 2
    // and 3 fails at 2, where "a.four" follows "a.two" but links to the hash of "a.three".
    auto swap = [](Json& events, std::size_t a, std::size_t b) { std::swap(events[a], events[b]); };
    // With the middle event removed, "a.three" moves to index 1 and still links to the hash of
    // "a.two", while "a.one" now stands before it, so 1 is reported. With the newest removed, no
    // later event links to it, so the remaining three form a valid chain.
    const std::vector<Case> cases = {
        {"untouched", [](Json&) {}, true, 4, std::nullopt},
        {"details value changed", [](Json& e) { e[2]["details"]["n"] = 30; }, false, 4, 2},
        {"nested value changed", [](Json& e) { e[1]["details"]["nested"]["k"] = "w"; }, false, 4, 1},
        {"newest event edited", [](Json& e) { e[3]["actor"] = "someone"; }, false, 4, 3},
        {"edited and its hash recomputed",
         [](Json& e) {
             e[1]["details"]["n"] = 20;
             // Event 1 is now consistent in itself, but event 2 still carries its old hash as
             // previous_hash, so the break is reported at 2.
             e[1]["hash"] = audit_event_digest(e[1]);
         },
         false, 4, 2},
        {"first removed", [](Json& e) { e.erase(0); }, false, 3, 0},
        {"middle removed", [](Json& e) { e.erase(1); }, false, 3, 1},
        {"event inserted",
         [](Json& e) {
             // The copy's own digest is right, but at index 2 its predecessor is event 1 while its
             // previous_hash names event 0, so it fails there.
             const Json copy = e[1];
             e.insert(e.begin() + 2, copy);
         },
         false, 5, 2},
        {"first two swapped", [&](Json& e) { swap(e, 0, 1); }, false, 4, 0},
        {"last two swapped", [&](Json& e) { swap(e, 2, 3); }, false, 4, 2},
        {"hash removed", [](Json& e) { e[1].erase("hash"); }, false, 4, 1},
        {"previous hash removed", [](Json& e) { e[0].erase("previous_hash"); }, false, 4, 0},
        {"event replaced by text", [](Json& e) { e[2] = "x"; }, false, 4, 2},
        {"newest removed", [](Json& e) { e.erase(3); }, true, 3, std::nullopt},
        {"keys reordered inside events", [](Json& e) { e[1] = reversed_keys(e[1]); }, true, 4,
         std::nullopt},
        {"stored with another layout",
         [](Json& e) { e = parse_json(dump_json(e, {.indent = 4, .item_separator = " ,"})); }, true,
         4, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy, so one case's damage does not carry into the next.
        Json edited = manifest;
        c.edit(edited["extensions"][kTrailKey]["events"]);
        const AuditValidation result = validate_audit_trail(edited);
        EXPECT_EQ(result.valid, c.valid) << c.name;
        EXPECT_EQ(result.event_count, c.count) << c.name;
        EXPECT_EQ(result.invalid_index, c.index) << c.name;
    }

    Json damaged = manifest;
    // A version 1 trail whose events are not a list is reported as invalid at 0 with a count of 0,
    // unlike a trail of another version, which reads as empty and valid.
    damaged["extensions"][kTrailKey]["events"] = J(R"({"0": {}})");
    EXPECT_EQ(validate_audit_trail(damaged).to_mapping(),
              J(R"({"valid": false, "event_count": 0, "invalid_index": 0})"));
    EXPECT_EQ(validate_audit_trail(manifest).to_mapping(),
              J(R"({"valid": true, "event_count": 4, "invalid_index": null})"));
}

TEST_F(AuditFiles, OtherVersionsAndMalformedTrailsReadAsEmpty) {
    // Its hashes are made up and would fail validation, so a valid result with a count of 0 shows
    // that the event was not read.
    const Json event = J(R"({"id": "x", "action": "kept.if.newer", "previous_hash": "p", "hash": "h"})");
    struct Case {
        const char* name;
        Json stored;
        bool newer;  // appending is refused rather than losing a newer program's events
    };
    // A number above 1 counts as newer, 1.5 included. Text, a missing version, 0 and values that
    // are not objects do not, and appending replaces such a trail with a fresh one.
    const std::vector<Case> cases = {
        {"version 2", J(R"({"version": 2, "events": []})"), true},
        {"version 1.5", J(R"({"version": 1.5, "events": []})"), true},
        {"version as text", J(R"({"version": "1", "events": []})"), false},
        {"no version", J(R"({"events": []})"), false},
        {"version 0", J(R"({"version": 0, "events": []})"), false},
        {"a list", J("[]"), false},
        {"a text", J(R"("trail")"), false},
    };
    for (const Case& c : cases) {
        Json stored = c.stored;
        // The list and text cases cannot hold an "events" key; indexing them by name would throw.
        if (stored.is_object()) stored["events"].push_back(event);
        Json manifest = {{"extensions", {{kTrailKey, stored}}}};

        EXPECT_EQ(audit_trail(manifest), J(R"({"version": 1, "events": []})")) << c.name;
        EXPECT_EQ(validate_audit_trail(manifest).to_mapping(),
                  J(R"({"valid": true, "event_count": 0, "invalid_index": null})"))
            << c.name;
        const fs::path csv = dir / "audit.csv";
        // A trail that reads as empty still produces a file, holding the byte order mark and the
        // header row with its CRLF.
        EXPECT_EQ(write_audit_csv(csv, manifest), csv);
        EXPECT_EQ(read_bytes(csv),
                  "\xEF\xBB\xBFSequence,Timestamp,Actor,Action,Details JSON,Previous SHA-256,"
                  "Event SHA-256\r\n")
            << c.name;

        const Json before = manifest;
        if (c.newer) {
            try {
                append_audit_event(manifest, "x.y");
                ADD_FAILURE() << c.name;
            } catch (const ValueError& error) {
                EXPECT_STREQ(error.what(), "The workspace audit trail was written by a newer version.");
            }
            // Refusal must leave the manifest as it was, with the newer trail and its event
            // intact.
            EXPECT_EQ(manifest, before) << c.name;
        } else {
            const Json appended = append_audit_event(manifest, "x.y");
            EXPECT_EQ(appended["previous_hash"], std::string(AUDIT_CHAIN_START)) << c.name;
            // The old event is gone and the chain begins again, so the new event is the only one
            // and links to the start value.
            EXPECT_EQ(manifest["extensions"][kTrailKey]["events"], Json::array({appended})) << c.name;
        }
    }
}

TEST(AuditTrail, AppendRefusesUnusableInputWithoutChangingTheManifest) {
    Json list = Json::array();
    EXPECT_THROW(append_audit_event(list, "a.b"), ValueError);

    Json bad_extensions = J(R"({"extensions": ["x"]})");
    try {
        append_audit_event(bad_extensions, "a.b");
        ADD_FAILURE();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Workspace manifest extensions must be an object.");
    }
    EXPECT_EQ(bad_extensions, J(R"({"extensions": ["x"]})"));

    Json damaged = J(R"({"extensions": {"quorrin.audit_trail": {"version": 1, "events": {"a": 1}}}})");
    const Json before = damaged;
    EXPECT_THROW(append_audit_event(damaged, "a.b"), ValueError);
    // The trail is just as damaged as in the call above, yet the error is a TypeError: unusable
    // details are reported ahead of a damaged trail.
    EXPECT_THROW(append_audit_event(damaged, "a.b", J("[1]")), TypeError);
    EXPECT_EQ(damaged, before);

    // An empty extensions value of another kind counts as none.
    Json empty_list = J(R"({"extensions": []})");
    // Empty details of another kind also become an empty object, whereas the non-empty list above
    // was refused.
    append_audit_event(empty_list, "a.b", J("[]"));
    EXPECT_EQ(empty_list["extensions"][kTrailKey]["events"][0]["details"], Json::object());
}

// ---- Files ------------------------------------------------------------------------------------

TEST_F(AuditFiles, CsvQuotesOnlyWhereNeededAndReadsBackInPython) {
    // Hand-made events: the CSV writes what is stored without checking the chain.
    const Json manifest = J(R"({"extensions": {"quorrin.audit_trail": {"version": 1, "events": [
        {"id": "1", "timestamp": "2026-03-04T05:06:07+01:00", "actor": "Ann \"Q\" Lee",
         "action": "recipe.saved", "details": {"zeta": "a,b", "alpha": 1, "é": null},
         "previous_hash": "p1", "hash": "h1"},
        {"id": "2", "actor": "local-user", "action": "line1\nline2", "previous_hash": "h1",
         "hash": "h2"},
        {"id": "3", "timestamp": null, "actor": "x", "action": "cr\rhere", "details": {},
         "previous_hash": "h2", "hash": "h3"}
    ]}}})");
    // The folder does not exist yet; the writer has to create it.
    const fs::path csv = dir / "new folder" / "audit.csv";
    write_audit_csv(csv, manifest);
    // Fields with a comma, a quote, \n or a lone \r are quoted, with inner quotes doubled; the
    // others stay bare. Details are JSON with sorted keys and a space after each comma and colon,
    // unlike the compact form used for the digest. A missing timestamp and a null one both give an
    // empty field, and missing details give {}.
    EXPECT_EQ(read_bytes(csv),
              "\xEF\xBB\xBF"
              "Sequence,Timestamp,Actor,Action,Details JSON,Previous SHA-256,Event SHA-256\r\n"
              "1,2026-03-04T05:06:07+01:00,\"Ann \"\"Q\"\" Lee\",recipe.saved,"
              "\"{\"\"alpha\"\": 1, \"\"zeta\"\": \"\"a,b\"\", \"\"é\"\": null}\",p1,h1\r\n"
              "2,,local-user,\"line1\nline2\",{},h1,h2\r\n"
              "3,,x,\"cr\rhere\",{},h2,h3\r\n");

    // The utf-8-sig codec strips the byte order mark, which would otherwise stick to "Sequence",
    // and newline='' stops Python from translating the \r and \n inside fields.
    const std::string rows = oracle::run_python(
        "import csv, json\n"
        "with open(" + oracle::python_literal(csv.string()) +
        ", encoding='utf-8-sig', newline='') as f:\n"
        "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n");
    EXPECT_EQ(parse_json(rows), J(R"([
        ["Sequence", "Timestamp", "Actor", "Action", "Details JSON", "Previous SHA-256", "Event SHA-256"],
        ["1", "2026-03-04T05:06:07+01:00", "Ann \"Q\" Lee", "recipe.saved",
         "{\"alpha\": 1, \"zeta\": \"a,b\", \"é\": null}", "p1", "h1"],
        ["2", "", "local-user", "line1\nline2", "{}", "h1", "h2"],
        ["3", "", "x", "cr\rhere", "{}", "h2", "h3"]])"));
}

TEST_F(AuditFiles, WritersFailWithOsErrorAndLeaveExistingFiles) {
    // Nothing can be created below a regular file, even by root, whereas root could write into a
    // folder that merely lacks write permission.
    write_bytes(dir / "plain", "a regular file where a folder is needed");
    EXPECT_THROW(write_audit_csv(dir / "plain" / "audit.csv", Json::object()), OsError);
    EXPECT_THROW(write_evidence_manifest(dir / "plain" / "evidence-manifest.json", {}), OsError);

    const fs::path csv = dir / "audit.csv";
    write_bytes(csv, "old");
    set_atomic_write_fault_for_testing([](const fs::path& temp) { throw OsError(temp.string(), "disk full"); });
    EXPECT_THROW(write_audit_csv(csv, Json::object()), OsError);
    // This fixture's TearDown does not clear the hook, so the reset has to stand here. It is
    // reached even if the check above fails, because EXPECT_THROW does not leave the test.
    set_atomic_write_fault_for_testing({});
    EXPECT_EQ(read_bytes(csv), "old");
    // The two entries are "plain" and "audit.csv"; a temporary left by the failed write would make
    // three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary left";
}

TEST_F(AuditFiles, FileDigestReadsAcrossBlocksAndMatchesPython) {
    // 2,097,155 bytes: two full mebibytes and a tail of 3, so reading in blocks of a mebibyte or a
    // smaller power of two ends on a short block.
    std::string large(2 * (1 << 20) + 3, '\0');
    // The pattern repeats every 251 bytes, a prime, so it never lines up with power-of-two blocks,
    // and a block read twice or out of order changes the digest.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) % 251);
    write_bytes(dir / "large.bin", large);
    write_bytes(dir / "empty.bin", "");

    const std::string python = oracle::run_python(
        "import hashlib\n"
        "for name in ('large.bin', 'empty.bin'):\n"
        "    print(hashlib.sha256(open(" + oracle::python_literal(dir.string()) +
        " + '/' + name, 'rb').read()).hexdigest())\n");
    // Python's print ends each digest with a newline, hence the ones added here.
    EXPECT_EQ(file_sha256(dir / "large.bin") + "\n" + file_sha256(dir / "empty.bin") + "\n", python);

    EXPECT_THROW(file_sha256(dir / "missing.bin"), OsError);
    // On Linux a folder can be opened for reading and fails only at the read, so a check of the
    // open alone could take it for an empty file.
    EXPECT_THROW(file_sha256(dir), OsError);
}

TEST_F(AuditFiles, EvidenceManifestListsExistingFilesSortedAndRelative) {
    const fs::path package = dir / "package";
    const fs::path manifest_path = package / "evidence-manifest.json";
    write_bytes(package / "a.txt", "alpha");
    write_bytes(package / "b.txt", "");
    write_bytes(package / "sub" / "c.bin", std::string("c\0d", 3));
    write_bytes(dir / "outside.txt", "out");
    fs::create_directories(package / "folder");
    // An older manifest already lies at the target path; it has to be replaced and must not list
    // itself.
    write_bytes(manifest_path, "{\"stale\": true}");

    Json metadata = J(R"({"app_version": "2.2.0", "audit": {"valid": true, "event_count": 2}})");
    // Nine paths go in and six entries come out. The missing file, the folder and the manifest
    // itself drop out; a.txt is given twice and stays twice; and sub/../b.txt is normalised to a
    // second b.txt.
    const Json written = write_evidence_manifest(
        manifest_path,
        {package / "b.txt", package / "sub" / "c.bin", package / "a.txt", package / "missing.txt",
         package / "folder", package / "a.txt", manifest_path, dir / "outside.txt",
         package / "sub" / ".." / "b.txt"},
        metadata);
    metadata["app_version"] = "changed afterwards";

    EXPECT_EQ(audit_keys(written),
              (std::vector<std::string>{"format", "schema_version", "generated_at", "metadata", "files"}));
    EXPECT_EQ(written["format"], "QuorrinEvidenceManifest");
    EXPECT_EQ(written["schema_version"], 1);
    EXPECT_TRUE(std::regex_match(written["generated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    EXPECT_EQ(written["metadata"],
              J(R"({"app_version": "2.2.0", "audit": {"valid": true, "event_count": 2}})"));

    auto entry = [](const char* path, const std::string& content) {
        // Size and digest come from the content written above, so the expectation does not depend
        // on reading the files back.
        return Json{{"path", path}, {"bytes", content.size()}, {"sha256", sha256_hex(content)}};
    };
    // Paths are relative to the manifest's folder and sorted as text, which puts "../outside.txt"
    // first because '.' sorts before letters. The explicit length 3 keeps the NUL byte and the "d"
    // after it in the content.
    const Json expected_files = {entry("../outside.txt", "out"), entry("a.txt", "alpha"),
                                 entry("a.txt", "alpha"),        entry("b.txt", ""),
                                 entry("b.txt", ""),             entry("sub/c.bin", std::string("c\0d", 3))};
    EXPECT_EQ(written["files"], expected_files);
    // The returned value and the stored file must agree, so callers can use the former without
    // reading the file again.
    EXPECT_EQ(read_json(manifest_path), written);
    // The first 15 characters reach just past the quote that opens the format value, enough to
    // show the line break and the indent.
    EXPECT_EQ(read_bytes(manifest_path).substr(0, 15), "{\n  \"format\": \"") << "indented by 2";

    // Without files or metadata a manifest is still written, with an empty object as metadata; the
    // non-empty list below is refused.
    EXPECT_EQ(write_evidence_manifest(dir / "bare.json", {})["metadata"], Json::object());
    EXPECT_THROW(write_evidence_manifest(dir / "bad.json", {}, J("[1]")), TypeError);
}

}  // namespace
}  // namespace quorrin
