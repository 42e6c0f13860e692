/*
 * Tests the stored list of recently used project folders and the sweep that clears abandoned
 * temporary files from them. Both tests note folders into one JSON file below a scratch folder,
 * then check what is read back or what survives on disk. The sweep looks only at noted folders, so
 * noting comes first. The atomic-write hook is process-wide state that the fixture clears after
 * each test.
 */
#include "runtime/recent_folders.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "annotation_core/json/json_files.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

class RecentFolders : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorrin-recent-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The recovery subfolder is not created here, so the first note has to make it.
        list = dir / "recovery" / "recent_folders.json";
    }
    void TearDown() override {
        set_atomic_write_fault_for_testing({});
        fs::remove_all(dir);
    }
    fs::path dir;
    fs::path list;
};

TEST_F(RecentFolders, NewestFirstWithoutRepeatsAndAtMostTheLimit) {
    for (int i = 0; i < 25; ++i) note_recent_folder(list, dir / fmt::format("f{}", i));
    note_recent_folder(list, dir / "f22");
    std::vector<fs::path> folders = read_recent_folders(list);
    // Of f0 to f24, noting f22 again moves it to the front instead of adding an entry. With f5
    // last, the list holds 20 folders and f0 to f4 have dropped out.
    ASSERT_EQ(folders.size(), RECENT_FOLDER_LIMIT);
    EXPECT_EQ(folders[0], dir / "f22");
    EXPECT_EQ(folders[1], dir / "f24");
    EXPECT_EQ(folders[2], dir / "f23");
    EXPECT_EQ(folders.back(), dir / "f5");
    EXPECT_EQ(fs::status(list).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A damaged list is an empty one, and the next note starts it afresh.
    std::ofstream(list) << "{\"folders\": [";
    EXPECT_TRUE(read_recent_folders(list).empty());
    note_recent_folder(list, dir / "again");
    EXPECT_EQ(read_recent_folders(list), std::vector<fs::path>{dir / "again"});
}

// A save killed mid-write left its temporary file (up to the project's size) until a later
// save into the same folder; the start now clears the program's own leftovers, and only those.
TEST_F(RecentFolders, SweepRemovesOnlyThisProgramsLeftoversOfEndedWriters) {
    const fs::path projects = dir / "projects";
    fs::create_directories(projects);
    std::string temporary;  // a real temporary name of this machine and process
    // The hook does not throw, so the write completes; it only records the name, from which the
    // eight characters identifying the host are cut.
    set_atomic_write_fault_for_testing([&](const fs::path& temp) { temporary = temp.filename().string(); });
    atomic_write_bytes(projects / "probe.quorproj", "{}");
    set_atomic_write_fault_for_testing({});
    fs::remove(projects / "probe.quorproj");
    const std::string marker = ".tmp-";
    const std::size_t host_at = temporary.rfind(marker) + marker.size();
    const std::string host = temporary.substr(host_at, 8);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Reaping matters: until then the ended child would still occupy its process id and could pass
    // for a running writer.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const std::string killed = fmt::format(".work.quorproj.tmp-{}-{}-Ab12Cd", host, child);
    const std::string running = fmt::format(".work.quorproj.tmp-{}-{}-Ab12Ce", host, ::getpid());
    // Near misses that must survive: none has both the leading dot and the full host, process and
    // suffix part.
    const std::vector<std::string> others = {"work.quorproj", "work.quorproj.tmp", ".work.quorproj.swp",
                                             ".work.quorproj.tmp-Ab12Cf"};
    for (const std::string& name : others) std::ofstream(projects / name) << "someone's";
    std::ofstream(projects / killed) << std::string(4096, 'x');
    std::ofstream(projects / running) << "still writing";

    note_recent_folder(list, projects);
    sweep_recent_folders(list);
    EXPECT_FALSE(fs::exists(projects / killed));
    EXPECT_TRUE(fs::exists(projects / running));
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(projects / name)) << name;
    // Folders that have gone are passed over quietly.
    note_recent_folder(list, dir / "gone");
    EXPECT_NO_THROW(sweep_recent_folders(list));
}

}  // namespace
}  // namespace quorrin
