/*
 * Exercises JSON reading, atomic replacement and schema backups against real files. Each test
 * works in an emptied scratch folder named after itself: it puts raw bytes there, calls the
 * function under test, then reads the result back from disk. Several tests also look at the
 * folder's entries, so a leftover temporary counts as a failure just like wrong content. The write
 * fault hook is set through a free function and outlives the fixture object, so it is shared by
 * the tests of one process.
 */
#include "annotation_core/json_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "annotation_core/errors.h"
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
        // A run that was killed may have left this folder behind, and its files would upset the
        // listing and missing-file checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // A test can end early, before its own reset; a hook left in place would then fail the
        // writes of later tests.
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }
    void write_raw(const fs::path& path, const std::string& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the next read sees all
        // the bytes.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        // Directory iteration has no set order; sorting makes the result comparable with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir;
};

TEST_F(JsonFiles, ReadJsonAcceptsABomAndRequiresAnObject) {
    write_raw(dir / "bom.json", "\xEF\xBB\xBF{\"a\": NaN}");
    Json root = read_json(dir / "bom.json");
    // NaN is unequal to itself, so an equality check could not pass here.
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
    // Pins four details of the file form: "b" stays before "a", 2.0 keeps its fraction, é is
    // written raw, and -Infinity is a bare word.
    atomic_write_json(target, J(R"({"b": [1, 2.0], "a": "é", "n": -Infinity})"));
    std::ifstream in(target, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\n  \"b\": [\n    1,\n    2.0\n  ],\n  \"a\": \"é\",\n  \"n\": -Infinity\n}");
    EXPECT_EQ(fs::directory_iterator(target.parent_path())->path(), target) << "no temporary left";
}

TEST_F(JsonFiles, FailedWritesLeaveTheOldFileAndNoTemporary) {
    const fs::path target = dir / "doc.json";
    write_raw(target, "old content");

    // The hook receives the temporary's path once that file exists. ASSERT_TRUE returns only from
    // the lambda, so a missing temporary means no throw and fails the EXPECT_THROW as well.
    set_atomic_write_fault_for_testing([](const fs::path& temp) {
        ASSERT_TRUE(fs::exists(temp));
        throw OsError(temp.string(), "No space left on device");
    });
    EXPECT_THROW(atomic_write_json(target, J(R"({"a": "new content that is long enough"})")), OsError);
    EXPECT_THROW(atomic_write_bytes(target, "new bytes"), OsError);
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

TEST_F(JsonFiles, AtomicWriteKeepsTheTargetsPermissions) {
    const fs::path target = dir / "doc.json";
    write_raw(target, "{}");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // file has to take it from the old one.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    atomic_write_bytes(target, "{}");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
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
    // The second call returns the existing backup's path and leaves its content at "version one",
    // although the source has changed since.
    EXPECT_EQ(create_schema_backup(source, 2), backup);
    std::ifstream in(*backup, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "version one");
    EXPECT_EQ(create_schema_backup(dir / "missing.quorproj", 2), std::nullopt);
    EXPECT_EQ(create_schema_backup(dir, 2), std::nullopt) << "a folder is no file to back up";
}

}  // namespace
}  // namespace quorrin
