/*
 * Checks how handle_version_request answers the version flags through its result, the two streams
 * and a written file, and which argument command_line_document takes as the project to open. The
 * fixture gives each of its tests a scratch folder, and run empties both streams before the call,
 * so out and err hold the text of the latest run only. The document test needs no fixture but
 * depends on the process's working folder.
 */
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorrin {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the trailing newline exact. A file that cannot be opened gives an empty
// string, so a missing file fails the comparison with the expected text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VersionRequest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quorrin-cli-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same seed and test name give the same folder again, so leftovers of an aborted run
        // must go first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    VersionRequestResult run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return handle_version_request(args, out, err);
    }
    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(VersionRequest, VersionPrintsNameAndVersion) {
    auto result = run({"--version"});
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(out.str(), "Quorrin Studio 2.2.0\n");
}

TEST_F(VersionRequest, VersionFileTakesPrecedenceAndPrintsNothing) {
    auto path = (dir / "out.txt").string();
    auto result = run({"--version", "--version-file", path});
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(read_file(path), "Quorrin Studio 2.2.0\n");
}

TEST_F(VersionRequest, ArgumentAfterVersionFileIsThePathWhateverItLooksLike) {
    // The working folder belongs to the whole process. It must leave dir before TearDown deletes
    // it, or later calls of fs::current_path() would fail.
    fs::current_path(dir);
    auto result = run({"--version-file", "--version"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(read_file(dir / "--version"), "Quorrin Studio 2.2.0\n");
    fs::current_path(fs::temp_directory_path());
}

TEST_F(VersionRequest, VersionFileWithoutPathFails) {
    auto result = run({"--version-file"});
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(err.str(), "--version-file requires an output path\n");
}

TEST_F(VersionRequest, UnwritableVersionFileFailsWithTheSystemMessage) {
    // A parent that is a regular file fails for root too.
    std::ofstream(dir / "plain") << "x";
    auto result = run({"--version-file", (dir / "plain" / "v.txt").string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(err.str().find("Not a directory"), std::string::npos) << err.str();
}

TEST_F(VersionRequest, OtherArgumentsAreNoVersionRequest) {
    auto result = run({"--smoke-test", "a.quorproj"});
    EXPECT_FALSE(result.handled);
    EXPECT_EQ(out.str() + err.str(), "");
}

TEST(CommandLineDocument, PicksFirstProjectArgumentMadeAbsolute) {
    auto cwd = fs::current_path();
    EXPECT_EQ(command_line_document({"-x.quorproj", "notes.txt"}), std::nullopt);
    // The flag is skipped, the ending matches in capitals too, and the first match wins over
    // b.quorproj. No such file is created here, so the choice rests on the text alone.
    EXPECT_EQ(command_line_document({"--smoke-test", "a.QUORPROJ", "b.quorproj"}),
              (cwd / "a.QUORPROJ").string());
    EXPECT_EQ(command_line_document({"/data/p.quorproj"}), "/data/p.quorproj");
    EXPECT_EQ(command_line_document({}), std::nullopt);
}

}  // namespace
}  // namespace quorrin
