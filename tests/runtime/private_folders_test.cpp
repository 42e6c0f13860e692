/*
 * Exercises the creation of owner-only folders against a real file system, inside a temporary
 * folder that stands in for TMPDIR. The fixture swaps that variable before each test and puts it
 * back afterwards, so the calls under test resolve to paths the test can plant things in. Tests
 * put a folder, link or file at the expected name, make the call, then read type, mode and owner
 * back from the disk. The variable and the umask belong to the whole process, so these tests must
 * not run on parallel threads.
 */
#include "runtime/private_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "annotation_core/base/errors.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// The defaults describe a path that could not be read: no directory, mode 0.
struct Status {
    bool directory = false;
    unsigned mode = 0;
    unsigned owner = 0;
};

// Uses lstat, so a link is reported as itself and not as the folder it points to. The mask 07777
// keeps the sticky, setuid and setgid bits, so a mode equal to 0700 also means none of these is
// set.
Status status_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {S_ISDIR(info.st_mode), static_cast<unsigned>(info.st_mode & 07777),
            static_cast<unsigned>(info.st_uid)};
}

// A temporary folder of the test's own, as TMPDIR, so the real one is never touched.
class PrivateFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before TMPDIR is replaced, so the folder lies under the real temporary folder. The
        // process id and test name keep parallel runs apart.
        tmp_ = fs::temp_directory_path() /
               ("private-folders-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp_);
        fs::create_directories(tmp_);
        // Copied into a string, since the pointer from getenv may not survive the setenv that
        // follows. An unset variable leaves the optional empty, and TearDown then unsets it again.
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        fs::remove_all(tmp_);
    }

    // Must match the name the code under test builds: for "App" and user id 1000 it is App-1000.
    fs::path predictable() const { return tmp_ / ("App-" + std::to_string(::geteuid())); }

    fs::path tmp_;
    std::optional<std::string> old_tmpdir_;
};

// What may already lie at the predictable name, and whether it is used.
TEST_F(PrivateFolders, PredictableFolderIsUsedOnlyWhenNobodyElseCouldHaveWrittenToIt) {
    enum class Plant {
        nothing, own_private, own_readable, own_world_writable, own_group_writable,
        own_sticky_world_writable, foreign_owner, link_to_own_folder, regular_file
    };
    struct Case {
        Plant plant;
        bool used;
    };
    // Write access for group or others rules a folder out, even with the sticky bit. Read access
    // does not: the 0755 folder is used, and must come back as 0700.
    const Case cases[] = {
        {Plant::nothing, true},           {Plant::own_private, true},
        {Plant::own_readable, true},      {Plant::own_world_writable, false},
        {Plant::own_group_writable, false}, {Plant::own_sticky_world_writable, false},
        {Plant::foreign_owner, false},    {Plant::link_to_own_folder, false},
        {Plant::regular_file, false},
    };
    // Target of the planted link. The checks after the loop show that nothing was created in it.
    const fs::path elsewhere = tmp_ / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.plant));
        // Clears the previous case's plant. For a link this removes the link and leaves its target
        // alone.
        fs::remove_all(predictable());
        // The mode is set by chmod because the umask would trim one given at creation. A failed
        // ASSERT here leaves the lambda, not the test.
        const auto make = [&](mode_t mode) {
            fs::create_directory(predictable());
            ASSERT_EQ(::chmod(predictable().c_str(), mode), 0);
        };
        switch (c.plant) {
            case Plant::nothing: break;
            case Plant::own_private: make(0700); break;
            case Plant::own_readable: make(0755); break;
            case Plant::own_world_writable: make(0777); break;
            case Plant::own_group_writable: make(0770); break;
            case Plant::own_sticky_world_writable: make(01777); break;
            case Plant::foreign_owner:
                // Inside the switch, continue moves the enclosing loop on, so without root this
                // case is skipped with no check made.
                if (::geteuid() != 0) continue;  // only root can hand a folder to someone else
                make(0700);
                ASSERT_EQ(::chown(predictable().c_str(), 4242, 4242), 0);
                break;
            case Plant::link_to_own_folder: fs::create_directory_symlink(elsewhere, predictable()); break;
            case Plant::regular_file: std::ofstream(predictable()) << "x"; break;
        }
        const fs::path folder = ensure_private_temp_folder("App");
        const Status status = status_of(folder);
        EXPECT_TRUE(status.directory);
        EXPECT_EQ(status.mode, 0700u);
        EXPECT_EQ(status.owner, ::geteuid());
        if (c.used) {
            EXPECT_EQ(folder, predictable());
        } else {
            EXPECT_EQ(folder.parent_path(), tmp_);
            // The replacement lies beside the refused name and extends it, as in App-1000-
            // followed by more characters.
            EXPECT_THAT(folder.filename().string(), StartsWith(predictable().filename().string() + "-"));
            // One fresh folder per process: the next caller gets the same one.
            EXPECT_EQ(ensure_private_temp_folder("App"), folder);
        }
    }
    EXPECT_EQ(status_of(elsewhere).mode, 0700u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(PrivateFolders, RefusedLeafMovesToTheFreshFolder) {
    const fs::path elsewhere = tmp_ / "elsewhere";
    fs::create_directories(predictable());
    ::chmod(predictable().c_str(), 0700);
    fs::create_directories(elsewhere);
    // The parent folder is acceptable and the leaf alone is a link, yet the result is expected
    // under a fresh parent instead of a fresh leaf in the old one.
    fs::create_directory_symlink(elsewhere, predictable() / "logs");
    const fs::path logs = ensure_private_temp_subfolder("App", "logs");
    EXPECT_EQ(logs.filename(), "logs");
    EXPECT_NE(logs.parent_path(), predictable());
    EXPECT_THAT(logs.parent_path().filename().string(), StartsWith(predictable().filename().string() + "-"));
    EXPECT_EQ(status_of(logs).mode, 0700u);
    // A sound leaf beside it is still used where it is.
    EXPECT_EQ(ensure_private_temp_subfolder("App", "recovery"), predictable() / "recovery");
}

TEST_F(PrivateFolders, CreatedFoldersAreOwnerOnlyAndExistingOnesKeepTheirMode) {
    // With mask 022 a plain creation would give 0755, so the 0700 seen below must come from the
    // function itself.
    const mode_t old_mask = ::umask(022);
    fs::create_directories(tmp_ / "home");
    ::chmod((tmp_ / "home").c_str(), 0755);
    create_private_directories(tmp_ / "home" / ".app" / "recovery");
    ::umask(old_mask);
    EXPECT_EQ(status_of(tmp_ / "home").mode, 0755u);
    // The intermediate folder is as private as the last one, because both were created by the
    // call.
    EXPECT_EQ(status_of(tmp_ / "home" / ".app").mode, 0700u);
    EXPECT_EQ(status_of(tmp_ / "home" / ".app" / "recovery").mode, 0700u);
    EXPECT_NO_THROW(create_private_directories(tmp_ / "home" / ".app" / "recovery"));

    std::ofstream(tmp_ / "file") << "x";
    // A regular file is an error both as a parent on the way and as the target itself.
    EXPECT_THROW(create_private_directories(tmp_ / "file" / "below"), OsError);
    EXPECT_THROW(create_private_directories(tmp_ / "file"), OsError);
}

TEST_F(PrivateFolders, NameTooLongForTheSystemIsAnError) {
    // Common file systems limit a name to 255 bytes, so 300 letters cannot be created. The failure
    // is reported rather than answered with some other folder.
    EXPECT_THROW(ensure_private_temp_folder(std::string(300, 'n')), OsError);
}

}  // namespace
}  // namespace quorrin
