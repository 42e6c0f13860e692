// The support bundle: the anonymiser, the chosen logs, and the ZIP read back by Python's
// zipfile, hashlib and json.
#include "runtime/support_bundle.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Runs the anonymiser directly on short texts and has the bundle writer produce real ZIP files in
// a temporary folder made afresh for each test. The fixture fixes the home folder and the creation
// time, so expected contents can be written as literals. A test sets up logs with known ages and
// adjusts the options first, then creates the bundle, and read_back turns the archive into one
// JSON document to compare. The write fault is set through a function outside the fixture, so it
// has to be cleared before another bundle can be written.
void bundle_write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string rather than an error, so comparing the result
// with non-empty text still fails the test.
std::string bundle_read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns one temporary folder per test. The logs folder inside it is only a path until a test
// creates it, which lets a test choose between a missing, an empty and a filled folder.
class SupportBundle : public ::testing::Test {
protected:
    SupportBundle() {
        options.home = "/home/user1";
        // Gives 2026-03-04T05:06:07 in UTC; the system record test expects exactly this time with
        // the offset +00:00.
        options.created_at = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                             std::chrono::hours{5} + std::chrono::minutes{6} +
                             std::chrono::seconds{7};
    }
    ~SupportBundle() override {
        // Cleared here as well as in the test that sets it, because a failed ASSERT or an
        // exception can end a test early and the fault would then hit the next one.
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }

    // A log modified `age` seconds before the others' reference time.
    void write_log(const std::string& name, std::string_view text, int age) {
        const fs::path path = logs / name;
        // The file is closed when this call returns. The time has to be set afterwards, since
        // writing the text would replace it with the current time.
        bundle_write_bytes(path, text);
        fs::last_write_time(path, reference - std::chrono::seconds(age));
    }

    // What Python reads from the bundle, as one JSON document.
    Json read_back(const fs::path& bundle) {
        // The script keeps orders as lists: member names in archive order and JSON keys in file
        // order, so neither is lost when the result is parsed here. The digests are computed from
        // the stored bytes, sorted by path and without the manifest, which is the form the
        // manifest's own file list must have.
        return parse_json(oracle::run_python(
            "import hashlib, json, zipfile\n"
            "z = zipfile.ZipFile(" + oracle::python_literal(bundle.string()) + ")\n"
            "infos = z.infolist()\n"
            "data = {i.filename: z.read(i) for i in infos}\n"
            "manifest = json.loads(data['manifest.json'], object_pairs_hook=lambda p: dict(p))\n"
            "system = json.loads(data['system.json'])\n"
            "print(json.dumps({\n"
            "  'testzip': z.testzip(),\n"
            "  'names': [i.filename for i in infos],\n"
            "  'all_deflated': all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos),\n"
            "  'manifest_keys': list(manifest.keys()),\n"
            "  'manifest': manifest,\n"
            "  'digests': [{'path': n, 'bytes': len(data[n]), 'sha256': hashlib.sha256(data[n]).hexdigest()}\n"
            "              for n in sorted(data) if n != 'manifest.json'],\n"
            "  'system_keys': list(system.keys()),\n"
            "  'system': system,\n"
            "  'json_ascii': all(b < 128 for n in ('manifest.json', 'system.json') for b in data[n]),\n"
            "  'json_final_newline': [data[n].endswith(b'\\n') for n in ('manifest.json', 'system.json')],\n"
            "  'readme': data['README.txt'].decode('utf-8'),\n"
            "  'logs': {n: data[n].decode('utf-8') for n in data if n.startswith('logs/')},\n"
            "}))\n"));
    }

    static fs::path make_folder() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "quorrin-bundle-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // The members are initialised in the order they are declared, so dir has to stand before logs,
    // which is built from it.
    fs::path dir = make_folder();
    fs::path logs = dir / "logs";
    // Taken once per test, so the differences between log ages are exact however long the writing
    // takes.
    fs::file_time_type reference = fs::file_time_type::clock::now();
    SupportBundleOptions options;
};

TEST(SupportAnonymizer, WindowsProfilesAreMaskedAsThePatternDoesInPython) {
    // A profile name runs to the next backslash or line end, so spaces belong to it and text after
    // an unfinished path is masked too. In the case with an empty name, the first match takes "
    // and C:" as the name and gives C:\Users\<USER>\Users\\double; the second drive letter is
    // already consumed and cannot start a match of its own.
    const std::vector<std::string> texts = {
        "open C:\\Users\\user1\\AppData\\Local\\x",
        "c:\\users\\user2",
        "C:\\Users\\user1 was not found",
        "a D:\\USERS\\Bob Smith\\x\r\nE:\\uSeRs\\eve\nnext",
        "C:/Users/user1 stays",
        "C:\\Users\\ and C:\\Users\\\\double",
        "1:\\Users\\x and :\\Users\\y",
        "C:\\Users\\a:\\Users\\b",
        "x C:\\Users\\\xC3\xA9l\xC3\xA8ve\\doc",
        "no profile here",
    };
    std::string script = "import re, sys\ncases = [\n";
    for (const std::string& text : texts) script += "    " + oracle::python_literal(text) + ",\n";
    script +=
        "]\n"
        "p = re.compile(r'([A-Z]:\\\\Users\\\\)[^\\\\\\r\\n]+', re.IGNORECASE)\n"
        "for c in cases:\n"
        "    sys.stdout.write(p.sub(lambda m: m.group(1) + '<USER>', c).encode('utf-8').hex() + '\\n')\n";
    std::string ours;
    for (const std::string& text : texts) {
        // Written as hex with one line per text, because the cases contain line breaks and
        // non-ASCII bytes that would blur where one result ends. The empty home leaves only the
        // Windows masking at work.
        for (unsigned char b : anonymize_diagnostic_text(text, "")) ours += fmt::format("{:02x}", b);
        ours += "\n";
    }
    EXPECT_EQ(ours, oracle::run_python(script));
    EXPECT_EQ(anonymize_diagnostic_text("C:\\Users\\user1\\AppData\\Local\\x", ""),
              "C:\\Users\\<USER>\\AppData\\Local\\x");
    EXPECT_EQ(anonymize_diagnostic_text("C:\\Users\\user1 was not found", ""), "C:\\Users\\<USER>");
}

TEST(SupportAnonymizer, HomeFolderIsMaskedWithoutFinalSlashAndNeverAsTheRoot) {
    struct Case {
        std::string home;
        std::string text;
        std::string expected;
    };
    // Final slashes are dropped before the search, and a home that is then empty masks nothing;
    // otherwise "/" would turn every slash of /var/log/x into <HOME>. In the last case no
    // backslash follows user1, so the Windows name reaches to the end of the text and takes the
    // home path with it.
    const std::vector<Case> cases = {
        {"/home/user1", "/home/user1/projects", "<HOME>/projects"},
        {"/home/user1/", "read /home/user1/projects and /home/user1", "read <HOME>/projects and <HOME>"},
        {"/home/user1//", "/home/user1/a", "<HOME>/a"},
        {"/", "/var/log/x", "/var/log/x"},
        {"//", "/var/log/x", "/var/log/x"},
        {"", "/var/log/x", "/var/log/x"},
        {"/home/user1", "C:\\Users\\user1 at /home/user1", "C:\\Users\\<USER>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(anonymize_diagnostic_text(c.text, c.home), c.expected) << "home " << c.home;
    }
}

TEST_F(SupportBundle, HomeReachedThroughALinkIsMaskedInBothForms) {
    const fs::path real = dir / "disks" / "real" / "user1";
    fs::create_directories(real);
    const fs::path link = dir / "h";
    fs::create_directory_symlink(real, link);
    // The real path is made canonical because the temporary folder may itself be reached through a
    // link, and the text must hold the fully resolved form.
    const std::string text = fmt::format("{}/a.png and {}/b.png", fs::canonical(real).string(),
                                         link.string());
    EXPECT_EQ(anonymize_diagnostic_text(text, link.string() + "/"), "<HOME>/a.png and <HOME>/b.png");
}

TEST_F(SupportBundle, SixNewestRegularLogsAreBundledNewestFirstAndPythonReadsItAllBack) {
    for (int i = 0; i < 7; ++i) {
        // Ages run from 0 to 60 seconds in steps of 10, so the number in a name is also its rank
        // by age. With the default limit, application.log.6 is the one left out.
        write_log(i == 0 ? "application.log" : fmt::format("application.log.{}", i),
                  fmt::format("log {} from /home/user1/data\nC:\\Users\\user1\\x\n", i), 10 * i);
    }
    // Not bundled: another name, a folder, a link to a file, a log in a sub-folder.
    write_log("other.log", "other", 0);
    fs::create_directory(logs / "application.log.d");
    bundle_write_bytes(dir / "outside.txt", "outside");
    // The target was written a moment ago, so a link that was followed would rank among the newest
    // and push out a real log.
    fs::create_symlink(dir / "outside.txt", logs / "application.log.link");
    write_log("application.log.d/application.log", "nested", 0);
    // Ill-formed UTF-8 in the newest log becomes replacement characters.
    const std::string bad = std::string("bad \xFF\xC3 and \xE2\x82 end C:\\Users\\user1\\") + "\n";
    // Replaces the text written by the loop but keeps age 0, so this log remains the newest and
    // becomes application-0.log.
    write_log("application.log", bad, 0);

    // Neither new nor folder exists yet, so creating the bundle must also create its parent
    // folders.
    const fs::path bundle = dir / "new" / "folder" / "bundle.zip";
    EXPECT_EQ(create_support_bundle(bundle, logs, options), bundle);
    const Json read = read_back(bundle);

    // testzip returns None, read here as null, when every member's checksum matches.
    EXPECT_TRUE(read["testzip"].is_null());
    EXPECT_EQ(read["names"], Json({"README.txt", "logs/application-0.log", "logs/application-1.log",
                                   "logs/application-2.log", "logs/application-3.log",
                                   "logs/application-4.log", "logs/application-5.log",
                                   "manifest.json", "system.json"}));
    EXPECT_TRUE(read["all_deflated"].get<bool>());
    // FF gives one replacement character, C3 without a continuation byte gives one, and the
    // cut-off pair E2 82 gives one for both bytes. The masking still works on the repaired text.
    EXPECT_EQ(read["logs"]["logs/application-0.log"],
              "bad \xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD end C:\\Users\\<USER>\\\n");
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(read["logs"][fmt::format("logs/application-{}.log", i)],
                  fmt::format("log {} from <HOME>/data\nC:\\Users\\<USER>\\x\n", i));
    }
    EXPECT_EQ(read["manifest_keys"], Json({"format", "version", "files"}));
    EXPECT_EQ(read["manifest"]["format"], "QuorrinSupportBundle");
    EXPECT_EQ(read["manifest"]["version"], 1);
    // Compares paths, sizes, hashes and order at once. The manifest does not list itself, as it
    // could not contain its own hash.
    EXPECT_EQ(read["manifest"]["files"], read["digests"]);
    EXPECT_TRUE(read["json_ascii"].get<bool>());
    EXPECT_EQ(read["json_final_newline"], Json({false, false}));
    EXPECT_EQ(read["readme"],
              "Quorrin Studio support bundle\n\nThis bundle was created only after explicit user "
              "confirmation. Windows user-profile segments in copied logs were replaced with "
              "<USER>. Review before sharing. The bundle does not include projects, images, "
              "annotations, recovery snapshots, or preferences.\n");
}

TEST_F(SupportBundle, SystemRecordNamesTheApplicationEscapedAndThePlatformWithoutTheHost) {
    // The ö must be stored as an escape for json_ascii to hold, and must still parse back to the
    // same two UTF-8 bytes.
    options.application = "Qu\xC3\xB6rrin Studio";
    const fs::path bundle = dir / "bundle.zip";
    // A log folder that does not exist is no error; the bundle simply has no logs.
    create_support_bundle(bundle, dir / "no-such-folder", options);
    const Json read = read_back(bundle);
    EXPECT_EQ(read["names"], Json({"README.txt", "manifest.json", "system.json"}));
    EXPECT_EQ(read["manifest"]["files"].size(), 2u);
    EXPECT_EQ(read["manifest"]["files"], read["digests"]);
    EXPECT_TRUE(read["json_ascii"].get<bool>());

    EXPECT_EQ(read["system_keys"],
              Json({"application", "version", "created_at", "platform", "cpp", "frozen", "privacy"}));
    const Json& system = read["system"];
    EXPECT_EQ(system["application"], "Qu\xC3\xB6rrin Studio");
    EXPECT_EQ(system["version"], "2.2.0");
    EXPECT_EQ(system["created_at"], "2026-03-04T05:06:07+00:00");
    EXPECT_FALSE(system["frozen"].get<bool>());  // the test runs from the build tree
    EXPECT_EQ(system["privacy"],
              "No project, image, annotation, recovery, or preference file is included.");
    EXPECT_THAT(system["cpp"].get<std::string>(), ::testing::HasSubstr("libstdc++"));
    // Joins the system name, release and version from uname but leaves out the node name, which
    // would reveal the host. The host name follows on a second line, split off below.
    const std::string platform = oracle::run_python(
        "import os, socket, sys\n"
        "u = os.uname()\n"
        "sys.stdout.write(' '.join((u.sysname, u.release, u.version)) + '\\n' + socket.gethostname())\n");
    const std::string expected_platform = platform.substr(0, platform.find('\n'));
    const std::string host = platform.substr(platform.find('\n') + 1);
    EXPECT_EQ(system["platform"], expected_platform);
    // An empty string is found at position 0 of any text, so without this check the last
    // expectation would fail for the wrong reason.
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(system["platform"].get<std::string>().find(host), std::string::npos);
}

TEST_F(SupportBundle, AnEmptyLogFolderOrNoLogsAllowedGiveTheThreeFixedMembers) {
    fs::create_directories(logs);
    const Json empty = read_back(create_support_bundle(dir / "a.zip", logs, options));
    EXPECT_EQ(empty["names"], Json({"README.txt", "manifest.json", "system.json"}));
    EXPECT_EQ(empty["manifest"]["files"][0]["path"], "README.txt");
    EXPECT_EQ(empty["manifest"]["files"][1]["path"], "system.json");

    write_log("application.log", "one", 0);
    // A log is present now, so it is the limit of 0 and not an empty folder that keeps logs out.
    options.maximum_logs = 0;
    const Json none = read_back(create_support_bundle(dir / "b.zip", logs, options));
    EXPECT_EQ(none["names"].size(), 3u);
    options.maximum_logs = 1;
    // Five seconds older than application.log, so with a limit of 1 it is the one dropped.
    write_log("application.log.1", "older", 5);
    const Json one = read_back(create_support_bundle(dir / "c.zip", logs, options));
    EXPECT_EQ(one["logs"], Json({{"logs/application-0.log", "one"}}));
}

// A failed write must not leave a truncated bundle that looks complete, nor lose the last one.
TEST_F(SupportBundle, AFailedWriteKeepsTheEarlierBundleAndLeavesNoTemporaryFile) {
    const fs::path bundle = dir / "out" / "bundle.zip";
    bundle_write_bytes(bundle, "earlier bundle");
    // Throws when the writer reports its temporary file, standing in for a full disk.
    set_atomic_write_fault_for_testing(
        [](const fs::path& temp) { throw OsError(temp.string(), "No space left on device"); });
    EXPECT_THROW(create_support_bundle(bundle, logs, options), OsError);
    // Cleared before the last case, so that the error there comes from the path and not from this
    // fault.
    set_atomic_write_fault_for_testing({});
    EXPECT_EQ(bundle_read_bytes(bundle), "earlier bundle");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ElementsAre("bundle.zip"));

    // A regular file cannot serve as the parent folder, and that failure must also reach the
    // caller as OsError.
    bundle_write_bytes(dir / "plain", "a regular file where a folder is needed");
    EXPECT_THROW(create_support_bundle(dir / "plain" / "bundle.zip", logs, options), OsError);
}

}  // namespace
}  // namespace quorrin
