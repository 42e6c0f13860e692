#include "annotation_core/json/json_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/json/staged_files.h"
#include "core_support/json_fixture.h"

namespace quorrin {
namespace {

using testing::J;
namespace fs = std::filesystem;

class JsonFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorrin-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }
    void write_raw(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

TEST_F(JsonFiles, ReadJsonAcceptsABomAndRequiresAnObject) {
    write_raw(dir / "bom.json", "\xEF\xBB\xBF{\"a\": NaN}");
    Json root = read_json(dir / "bom.json");
    EXPECT_TRUE(std::isnan(root["a"].get<double>()));
    write_raw(dir / "list.json", "[1]");
    try {
        read_json(dir / "list.json");
        FAIL();
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Annotation file root must be a JSON object.");
    }
    EXPECT_THROW(read_json(dir / "missing.json"), OsError);
    write_raw(dir / "bad.json", "{\"a\": }");
    EXPECT_THROW(read_json(dir / "bad.json"), ValueError);
}

TEST_F(JsonFiles, AtomicWriteCreatesFoldersAndWritesTheFileForm) {
    const fs::path target = dir / "new" / "deeper" / "doc.json";
    atomic_write_json(target, J(R"({"b": [1, 2.0], "a": "é", "n": -Infinity})"));
    std::ifstream in(target, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\n  \"b\": [\n    1,\n    2.0\n  ],\n  \"a\": \"é\",\n  \"n\": -Infinity\n}");
    EXPECT_EQ(fs::directory_iterator(target.parent_path())->path(), target) << "no temporary left";
}

TEST_F(JsonFiles, ReportJsonWritesNonFiniteNumbersAsNullForStrictReaders) {
    const fs::path target = dir / "report" / "results.json";
    write_report_json(target, J(R"({"ratio": Infinity, "rows": [{"low": -Infinity, "x": NaN,
        "n": 1.5, "i": 2}], "name": "Maße"})"));
    std::ifstream in(target, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\n  \"ratio\": null,\n  \"rows\": [\n    {\n      \"low\": null,\n"
                    "      \"x\": null,\n      \"n\": 1.5,\n      \"i\": 2\n    }\n  ],\n"
                    "  \"name\": \"Maße\"\n}");
}

TEST_F(JsonFiles, FailedWritesLeaveTheOldFileAndNoTemporary) {
    const fs::path target = dir / "doc.json";
    write_raw(target, "old content");

    set_atomic_write_fault_for_testing([](const fs::path& temp) {
        ASSERT_TRUE(fs::exists(temp));
        throw OsError(temp.string(), "No space left on device");
    });
    EXPECT_THROW(atomic_write_json(target, J(R"({"a": "new content that is long enough"})")), OsError);
    // A full disk is reported for the file being saved, not for the hidden temporary file.
    try {
        atomic_write_bytes(target, "new bytes");
        ADD_FAILURE() << "the write succeeded";
    } catch (const OsError& error) {
        EXPECT_EQ(error.path, target.string());
        EXPECT_EQ(std::string(error.what()), "No space left on device: " + target.string());
    }
    set_atomic_write_fault_for_testing({});

    // A value JSON cannot hold fails before anything is written.
    Json binary = Json::binary({1, 2, 3});
    EXPECT_ANY_THROW(atomic_write_json(target, Json{{"blob", binary}}));

    // A parent that is a regular file fails for root too.
    EXPECT_THROW(atomic_write_bytes(target / "child.json", "x"), OsError);

    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old content");
    EXPECT_EQ(listing(), std::vector<std::string>{"doc.json"});
}

// Saving through a symbolic link used to replace the link with a new file and leave the file
// it led to with the old content.
TEST_F(JsonFiles, WritesThroughSymbolicLinksReplaceTheFileTheyLeadTo) {
    fs::create_directories(dir / "real" / "deeper");
    fs::create_directories(dir / "links");
    const fs::path real = dir / "real" / "deeper" / "project.quorproj";
    struct Case {
        const char* name;
        fs::path link;
        std::vector<fs::path> chain;  // links made in order, each to the next (last to `real`)
        std::vector<fs::path> targets;
    };
    const std::vector<Case> cases = {
        {"absolute link", dir / "links" / "a.quorproj", {dir / "links" / "a.quorproj"}, {real}},
        {"relative link", dir / "links" / "r.quorproj", {dir / "links" / "r.quorproj"},
         {fs::path("../real/deeper/project.quorproj")}},
        {"link to a link", dir / "links" / "c.quorproj",
         {dir / "links" / "c.quorproj", dir / "real" / "hop.quorproj"},
         {fs::path("../real/hop.quorproj"), fs::path("deeper/project.quorproj")}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_raw(real, "old");
        for (std::size_t i = 0; i < c.chain.size(); ++i) {
            fs::remove(c.chain[i]);
            fs::create_symlink(c.targets[i], c.chain[i]);
        }
        const std::string content = fmt::format("{{\"round\": {}}}", ++round);
        atomic_write_bytes(c.link, content);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.link)));
        EXPECT_EQ(read_file_bytes(real), content);
        EXPECT_EQ(read_file_bytes(c.link), content);
    }
    // Nothing but the links beside them, and no temporary file left anywhere.
    std::vector<std::string> links;
    for (const auto& entry : fs::directory_iterator(dir / "links")) {
        EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
        links.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(links.size(), 3u);
    std::vector<std::string> beside_real;
    for (const auto& entry : fs::directory_iterator(dir / "real" / "deeper")) {
        beside_real.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside_real, std::vector<std::string>{"project.quorproj"});
    // A loop of links is refused and leaves nothing behind.
    fs::create_symlink(dir / "links" / "loop2", dir / "links" / "loop1");
    fs::create_symlink(dir / "links" / "loop1", dir / "links" / "loop2");
    EXPECT_THROW(atomic_write_bytes(dir / "links" / "loop1", "x"), OsError);
}

TEST_F(JsonFiles, AtomicWriteKeepsTheTargetsPermissions) {
    const fs::path target = dir / "doc.json";
    write_raw(target, "{}");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    atomic_write_bytes(target, "{}");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Staged files replace nothing until committed: dropped, they leave the targets as they were
// and no file of their own; committed, they replace their targets with the targets' permissions.
TEST_F(JsonFiles, StagedFilesReplaceTheirTargetsOnlyWhenCommitted) {
    const fs::path kept = dir / "results.json";
    write_raw(kept, "earlier");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto stage_both = [&](StagedFiles& staged) {
        staged.stage(kept, [](const fs::path& path) { atomic_write_bytes(path, "new results"); });
        staged.stage(dir / "sub" / "report.csv", [](const fs::path& path) { atomic_write_bytes(path, "new report"); });
        EXPECT_EQ(read_file_bytes(kept), "earlier");
        EXPECT_FALSE(fs::exists(dir / "sub" / "report.csv"));
    };
    {
        StagedFiles dropped;
        stage_both(dropped);
        // A writer that fails leaves no temporary file either, and its error names the target.
        try {
            dropped.stage(dir / "other.pdf", [](const fs::path& path) { throw OsError(path.string(), "disk full"); });
            ADD_FAILURE() << "the writer's error was not passed on";
        } catch (const OsError& error) {
            EXPECT_EQ(error.path, (dir / "other.pdf").string());
            EXPECT_EQ(error.system_message, "disk full");
        }
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"results.json", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    EXPECT_EQ(read_file_bytes(kept), "earlier");

    StagedFiles committed;
    stage_both(committed);
    committed.commit();
    EXPECT_EQ(read_file_bytes(kept), "new results");
    EXPECT_EQ(read_file_bytes(dir / "sub" / "report.csv"), "new report");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(), (std::vector<std::string>{"results.json", "sub"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);
}

// A save killed between writing its temporary file and renaming it used to leave the file for
// good. The next write to the folder removes such leftovers once their writer is gone.
TEST_F(JsonFiles, NextWriteRemovesTemporariesOfWritersThatNoLongerRun) {
    // This machine's tag, as the writer puts it into its temporary names.
    std::string temporary;
    set_atomic_write_fault_for_testing([&](const fs::path& temp) { temporary = temp.filename().string(); });
    atomic_write_bytes(dir / "probe.json", "{}");
    set_atomic_write_fault_for_testing({});
    const std::string marker = ".tmp-";
    const std::string host = temporary.substr(temporary.rfind(marker) + marker.size(), 8);
    const std::string other_host = host == "00000000" ? "11111111" : "00000000";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const pid_t dead = child;

    struct Leftover {
        std::string name;
        bool removed;
        bool two_days_old = false;
        bool directory = false;
        bool foreign_user = false;
    };
    const auto name = [](std::string_view head, std::string_view host, pid_t pid, std::string_view random) {
        return fmt::format(".{}.tmp-{}-{}-{}", head, host, pid, random);
    };
    const std::vector<Leftover> leftovers = {
        {name("doc.json", host, dead, "a1B2c3"), true},
        {name("doc.json", host, dead, "a1B2c4"), true, /*two_days_old=*/true},
        {name("", host, dead, "zzzzzz"), true},  // a target name cut to nothing
        {name("doc.json", host, 1, "a1B2c5"), false, true},  // pid 1 always runs
        {name("doc.json", host, ::getpid(), "a1B2c6"), false, true},
        // Another machine's pid means nothing here: only its old leftovers go.
        {name("doc.json", other_host, dead, "a1B2c7"), false},
        {name("doc.json", other_host, 1, "a1B2c8"), true, true},
        // Not of this form, or not this user's file.
        {".doc.json.tmp-a1B2c9", false, true},
        {fmt::format("doc.json.tmp-{}-{}-a1B2d0", host, dead), false, true},
        {name("doc.json", host, dead, "a1B2d"), false, true},
        {name("doc.json", host.substr(1), dead, "a1B2d1"), false, true},
        {name("doc.json", host, dead, "a1B2d2"), false, true, /*directory=*/true},
        {name("doc.json", host, dead, "a1B2d3"), false, true, false, /*foreign_user=*/true},
    };
    const std::time_t two_days_ago = std::time(nullptr) - 2 * 24 * 3600;
    const struct timespec old_times[2] = {{two_days_ago, 0}, {two_days_ago, 0}};
    for (const Leftover& leftover : leftovers) {
        const fs::path path = dir / leftover.name;
        if (leftover.directory) fs::create_directory(path);
        else write_raw(path, "partial");
        if (leftover.foreign_user) {
            if (::geteuid() != 0) continue;  // only root can hand a file to another user
            ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
        }
        if (leftover.two_days_old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
        }
    }

    atomic_write_bytes(dir / "other.json", "{}");
    for (const Leftover& leftover : leftovers) {
        if (leftover.foreign_user && ::geteuid() != 0) continue;
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / leftover.name)), !leftover.removed)
            << leftover.name;
    }
    EXPECT_TRUE(fs::exists(dir / "other.json"));
}

// The temporary name used to add 12 bytes to the target's, so targets of 244 to 255 bytes
// could not be saved. Its part of the target's name is cut, at a character boundary.
TEST_F(JsonFiles, TemporaryNameFitsTheFolderLimitForLongTargetNames) {
    const std::string accented = "\xC3\xA9";  // two bytes
    std::string wide;
    for (int i = 0; i < 125; ++i) wide += accented;
    const std::vector<std::string> names = {
        std::string(250, 'a') + ".json",  // 255 bytes, the longest a folder takes
        std::string(243, 'b') + ".json",
        // 255 bytes of two-byte characters, the second shifted by one byte: whatever the
        // pid's length, the cut of one of them lands inside a character.
        wide + ".json",
        "c" + wide + ".quo",
        "doc.json",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::string temporary;
        set_atomic_write_fault_for_testing(
            [&](const fs::path& temp) { temporary = temp.filename().string(); });
        atomic_write_bytes(dir / name, "{\"n\": 1}");
        set_atomic_write_fault_for_testing({});
        std::ifstream in(dir / name, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "{\"n\": 1}");

        ASSERT_LE(temporary.size(), 255u);
        const std::size_t marker = temporary.rfind(".tmp-");
        ASSERT_NE(marker, std::string::npos) << temporary;
        const std::string suffix = temporary.substr(marker);  // .tmp-<host>-<pid>-<random>
        EXPECT_EQ(suffix.size(), 5 + 8 + 1 + std::to_string(::getpid()).size() + 1 + 6) << suffix;
        const std::string head = temporary.substr(1, marker - 1);
        EXPECT_EQ(name.compare(0, head.size(), head), 0);
        if (head.size() < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[head.size()]) & 0xC0, 0x80) << "split character";
            EXPECT_GE(head.size() + 1, 255u - 1 - suffix.size()) << "cut no more than needed";
        }
        fs::remove(dir / name);
    }
    EXPECT_TRUE(listing().empty());
}

TEST_F(JsonFiles, SchemaBackupIsMadeOnceAndNeverOverwritten) {
    const fs::path source = dir / "project.quorproj";
    write_raw(source, "version one");
    struct stat before {};
    ::stat(source.c_str(), &before);
    auto backup = create_schema_backup(source, 2);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->filename(), "project.quorproj.pre-v2.bak");
    struct stat copied {};
    ::stat(backup->c_str(), &copied);
    EXPECT_EQ(copied.st_mtim.tv_sec, before.st_mtim.tv_sec);

    write_raw(source, "version two");
    EXPECT_EQ(create_schema_backup(source, 2), backup);
    std::ifstream in(*backup, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "version one");
    EXPECT_EQ(create_schema_backup(dir / "missing.quorproj", 2), std::nullopt);
    EXPECT_EQ(create_schema_backup(dir, 2), std::nullopt) << "a folder is no file to back up";
}

}  // namespace
}  // namespace quorrin
