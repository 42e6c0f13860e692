// Every writer of the program's files against names planted beside its target: the fixed
// temporary name "<target>.tmp" the workspace writer used to open with O_TRUNC, taken by a link
// to another file, by a real file, a folder or a named pipe. None of them may be written,
// truncated, removed or waited on; the target is replaced whole, keeps the permission bits it
// had and nothing of the write is left beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/staged_files.h"
#include "annotation_core/formats/project_writer.h"
#include "annotation_core/workspace/workspace_files.h"
#include "runtime/command_line.h"
#include "runtime/config.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Each value needs a case in both plant and expect_unchanged. The trace line prints the value as a
// number, so 0 is the link and 3 the named pipe.
enum class Planted { link_to_victim, real_file, folder, fifo };

// One row of the table both tests run. The name labels failures and also selects the one exception
// in the permission test, which compares it with "settings".
struct Writer {
    const char* name;
    // Called twice on the same path in the first test, so it has to create a missing target as
    // well as replace an existing one.
    std::function<void(const fs::path& target)> write;
    std::function<void(const std::string& written)> check;
};

// Returns a set because directory order is unspecified. Every name directly in the folder counts,
// dot files included, so a leftover temporary shows up whatever it is called.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The callbacks outlive this function, so they capture manifest and rgb by value; a reference
// would dangle by the time a test runs them.
std::vector<Writer> writers() {
    const Json manifest = {{"name", "W"}, {"items", Json::array({{{"id", "a"}}})}};
    const cv::Mat rgb(3, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    // Builds a check for an exact byte match. The returned lambda copies the text, since the
    // parameter is gone once equals returns.
    const auto equals = [](std::string expected) {
        return [expected](const std::string& written) { EXPECT_EQ(written, expected); };
    };
    return {
        {"json", [](const fs::path& p) { atomic_write_json(p, Json{{"k", 1}}); },
         equals("{\n  \"k\": 1\n}")},
        {"bytes", [](const fs::path& p) { atomic_write_bytes(p, "bytes"); }, equals("bytes")},
        {"stream",
         [](const fs::path& p) {
             // Two sink calls show that the second piece is appended to the first: "str" and "eam"
             // must read back as "stream".
             atomic_write_stream(p, [](const ByteSink& sink) {
                 sink("str");
                 sink("eam");
             });
         },
         equals("stream")},
        {"project",
         [rgb](const fs::path& p) { write_project_file(p, Json{{"image_data", ""}}, rgb); },
         [](const std::string& written) {
             // The document goes in with empty image data, so more than 20 characters means the
             // writer filled it from rgb. The picture itself is not decoded here.
             EXPECT_GT(parse_json(written)["image_data"].get<std::string>().size(), 20u);
         }},
        {"managed image", [](const fs::path& p) { write_workspace_file(p, "png bytes"); },
         equals("png bytes")},
        {"manifest", [manifest](const fs::path& p) { write_workspace_json(p, manifest); },
         equals(dump_json(manifest))},
        {"staged report",
         [](const fs::path& p) {
             // The callback writes to the path that stage hands it, not to the target. The target
             // is read only after commit.
             StagedFiles staged;
             staged.stage(p, [](const fs::path& temporary) { write_report_json(temporary, Json{{"n", 2}}); });
             staged.commit();
         },
         equals("{\n  \"n\": 2\n}")},
        {"settings",
         [](const fs::path& p) { SettingsService(DEFAULT_SETTINGS).save(p, DEFAULT_SETTINGS); },
         [](const std::string& written) {
             // Compared after decoding, so the check holds the values of the settings and not
             // their layout in the file.
             EXPECT_EQ(SettingsService(DEFAULT_SETTINGS).decode(parse_json(written)), DEFAULT_SETTINGS);
         }},
        {"version file",
         [](const fs::path& p) {
             std::ostringstream out, err;
             EXPECT_EQ(handle_version_request({"--version-file", p.string()}, out, err).exit_status, 0)
                 << err.str();
         },
         equals(version_line() + "\n")},
    };
}

class FileWriters : public ::testing::Test {
protected:
    FileWriters() {
        // mkdtemp replaces the six X in place, so it needs a writable buffer. The pointer it
        // returns is into pattern, and folder copies the text before pattern goes away.
        std::string pattern = (fs::temp_directory_path() / "file-writers-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~FileWriters() override { fs::remove_all(folder); }

    // Expects a free path, and for the link a victim already set. A writer that followed the link
    // would change the victim.
    void plant(Planted kind, const fs::path& at) {
        switch (kind) {
            case Planted::link_to_victim: fs::create_symlink(victim, at); break;
            case Planted::real_file: atomic_write_bytes(at, "the user's own file"); break;
            case Planted::folder: fs::create_directory(at); break;
            // Opening a pipe for writing normally waits for a reader, so a writer that opened this
            // name would hang the test, not fail it.
            case Planted::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        }
    }
    void expect_unchanged(Planted kind, const fs::path& at) {
        // Looks at the name itself. A status that follows links would report the victim's regular
        // file and hide a replaced link.
        const fs::file_status status = fs::symlink_status(at);
        switch (kind) {
            case Planted::link_to_victim:
                ASSERT_TRUE(fs::is_symlink(status));
                EXPECT_EQ(fs::read_symlink(at), victim);
                break;
            case Planted::real_file:
                // Asserted before reading, because reading something else, such as a pipe, could
                // block or throw.
                ASSERT_TRUE(fs::is_regular_file(status));
                EXPECT_EQ(read_file_bytes(at), "the user's own file");
                break;
            case Planted::folder: EXPECT_TRUE(fs::is_empty(at)); break;
            // Only the type is checked, since opening the pipe to look inside would wait.
            case Planted::fifo: EXPECT_EQ(status.type(), fs::file_type::fifo); break;
        }
    }

    fs::path folder;
    fs::path victim;
};

TEST_F(FileWriters, NoWriterTouchesANamePlantedBesideItsTarget) {
    for (const Planted kind :
         {Planted::link_to_victim, Planted::real_file, Planted::folder, Planted::fifo}) {
        for (const Writer& writer : writers()) {
            SCOPED_TRACE(std::string(writer.name) + " planted " + std::to_string(static_cast<int>(kind)));
            // Each pair of planted kind and writer starts from an empty tree. The victim is
            // written before planting and lies outside data, so it never appears in the listing of
            // that folder.
            fs::remove_all(folder);
            fs::create_directories(folder / "data");
            victim = folder / "victim.txt";
            atomic_write_bytes(victim, "victim");
            const fs::path target = folder / "data" / "file.out";
            const fs::path planted = folder / "data" / "file.out.tmp";
            plant(kind, planted);
            for (int round = 0; round < 2; ++round) {  // creating the target, then replacing it
                writer.write(target);
                // The target must be a regular file in its own right. Had the planted link been
                // renamed onto it, following the link would still find a regular file.
                ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
                writer.check(read_file_bytes(target));
                EXPECT_EQ(read_file_bytes(victim), "victim");
                expect_unchanged(kind, planted);
                // An exact set catches both faults: a leftover temporary adds a third name, a
                // removed plant leaves one.
                EXPECT_EQ(entries(folder / "data"), (std::set<std::string>{"file.out", "file.out.tmp"}));
            }
        }
    }
}

// A target the user made private stays private; the settings file is private anyway.
TEST_F(FileWriters, TheTargetKeepsItsPermissionBits) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                     fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read}) {
            const fs::path target = folder / "private.out";
            atomic_write_bytes(target, "old");
            // Set after the file exists, so the starting bits don't depend on the umask or on how
            // the first write creates files.
            fs::permissions(target, mode);
            writer.write(target);
            writer.check(read_file_bytes(target));
            // With a starting mode of 0644, "json" must leave 0644 but "settings" must leave 0600.
            const fs::perms expected =
                std::string(writer.name) == "settings" ? (fs::perms::owner_read | fs::perms::owner_write) : mode;
            EXPECT_EQ(fs::status(target).permissions(), expected);
            // Removed so that the next round starts from a new file, and so that the final check
            // finds only what a writer left behind.
            fs::remove(target);
        }
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quorrin
