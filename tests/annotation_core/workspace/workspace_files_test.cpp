/*
 * Exercises the workspace file functions on a real temporary folder: digests, replacing writes,
 * sweeping of leftovers, image search and encoding, and the plan for opening a manifest. The
 * fixture gives each test a folder of its own, and its write helper fills it. Failures are forced
 * through fault hooks that stay set until they are cleared with an empty function, so a test must
 * clear a hook before its next ordinary write. The last tests need no folder and use no fixture.
 */
#include "annotation_core/workspace/workspace_files.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "core_support/exif_fixtures.h"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

class WorkspaceFilesTest : public ::testing::Test {
protected:
    WorkspaceFilesTest() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string. The pointer it returns points into that string, and folder keeps a copy that
        // outlives it.
        std::string pattern = (fs::temp_directory_path() / "workspace-files-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~WorkspaceFilesTest() override {
        // Repeated here because a test that stops early never reaches its own reset, and the hook
        // would then fail the writes of later tests in the same process.
        set_workspace_write_fault_for_testing({});
        fs::remove_all(folder);
    }
    fs::path write(const fs::path& relative, const std::string& bytes) {
        const fs::path path = folder / relative;
        fs::create_directories(path.parent_path());
        atomic_write_bytes(path, bytes);
        return path;
    }
    fs::path folder;
};

TEST_F(WorkspaceFilesTest, DigestReadsInChunksAndMatchesTheWholeFile) {
    // Three full chunks and 17 bytes more, so the reading loop has to handle both whole reads and
    // a short last one.
    std::string bytes(3 * WORKSPACE_DIGEST_CHUNK + 17, '\0');
    // The values run 0, 131, 11 and so on, and repeat only after 251 bytes. Unless the chunk size
    // is a multiple of 251, chunks differ from each other, and a skipped or repeated one changes
    // the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    EXPECT_EQ(workspace_file_sha256(write("big.bin", bytes)), sha256_hex(bytes));
    EXPECT_EQ(workspace_file_sha256(write("empty.bin", "")), sha256_hex(""));
    EXPECT_THROW(workspace_file_sha256(folder / "absent.bin"), OsError);
}

TEST_F(WorkspaceFilesTest, WritesThroughTheTemporaryNameAndLeavesNothingOnFailure) {
    const fs::path target = folder / "images" / "a.png";
    // Nobody has made images/ yet, so this first write must create it; the second must replace an
    // existing file.
    write_workspace_file(target, "first");
    write_workspace_file(target, "second");
    EXPECT_EQ(read_file_bytes(target), "second");
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".tmp")));

    // A parent that is a regular file fails for root too; nothing is left behind.
    write("blocker", "x");
    EXPECT_THROW(write_workspace_file(folder / "blocker" / "b.png", "bytes"), OsError);
    // The hook throws in place of a full disk. The target must still read "second" afterwards, so
    // the fault has to strike before the old file is replaced.
    set_workspace_write_fault_for_testing([](const fs::path&) { throw OsError("disk", "full"); });
    EXPECT_THROW(write_workspace_json(target, Json{{"a", 1}}), OsError);
    EXPECT_EQ(read_file_bytes(target), "second");
    set_workspace_write_fault_for_testing({});
    write_workspace_json(folder / "state.json", Json{{"name", "é"}, {"n", 1.0}});
    // The exact text fixes the format: two spaces of indent, é as plain UTF-8 and not an escape,
    // 1.0 with its decimal, no final newline, and keys in insertion order, since sorting would put
    // "n" before "name".
    EXPECT_EQ(read_file_bytes(folder / "state.json"), "{\n  \"name\": \"é\",\n  \"n\": 1.0\n}");

    // A manifest of many written pieces is the same text; one that cannot be written as JSON
    // leaves the earlier file and no temporary file.
    Json manifest = {{"name", "W"}, {"items", Json::array()}};
    // The ids alone come to 40000 * 32 = 1,280,000 characters, enough to make the writer work in
    // many pieces.
    for (int i = 0; i < 40000; ++i) {
        manifest["items"].push_back({{"id", fmt::format("{:032x}", i)}, {"n", i * 0.25}});
    }
    write_workspace_json(folder / "set.json", manifest);
    EXPECT_EQ(read_file_bytes(folder / "set.json"), dump_json(manifest));
    const std::string before = read_file_bytes(folder / "set.json");
    // A binary value has no JSON form. It is the last item, so a writer working in pieces has
    // already produced nearly all of the text when it fails.
    manifest["items"].push_back(Json::binary({0x01}));
    EXPECT_THROW(write_workspace_json(folder / "set.json", manifest), TypeError);
    EXPECT_EQ(read_file_bytes(folder / "set.json"), before);
    EXPECT_FALSE(fs::exists(folder / "set.json.tmp"));
}

// A write into a folder of thousands of state files does not scan it; opening or saving the
// workspace sweeps what killed writes left beside the manifest and in images/ and states/,
// and nothing of another program's.
TEST_F(WorkspaceFilesTest, StaleTemporariesGoWhenTheWorkspaceIsSweptNotAtEachWrite) {
    std::string probe;
    // This hook records the temporary name instead of throwing, so the write succeeds and the test
    // learns the real naming scheme.
    set_atomic_write_fault_for_testing([&](const fs::path& temp) { probe = temp.filename().string(); });
    write_workspace_file(folder / "probe", "x");
    set_atomic_write_fault_for_testing({});
    fs::remove(folder / "probe");
    // Skips the five characters of ".tmp-" and takes the eight after them:
    // ".probe.tmp-1234abcd-77-x" would give "1234abcd".
    const std::string host = probe.substr(probe.rfind(".tmp-") + 5, 8);
    // Yields the id of a process that did exist and is now gone. waitpid is needed because an
    // unreaped child still holds its id, and _exit keeps the child from running the parent's exit
    // handlers or flushing its buffered output a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string stale = fmt::format(".s.json.tmp-{}-{}-Ab12Cd", host, child);
    const fs::path data = folder / "w_data";
    const std::vector<fs::path> leftovers = {folder / stale, data / "images" / stale,
                                             data / "states" / stale};
    // Each of these misses one condition for removal: a .tmp name without host and process, a
    // foreign suffix, and a stale name in a folder that is not swept.
    const std::vector<fs::path> others = {folder / "w.quorworkspace.tmp", data / "states" / ".s.json.swp",
                                          data / "other" / stale};
    for (const fs::path& path : others) write(fs::relative(path, folder), "theirs");
    // Written raw: an atomic write would sweep them at once.
    for (const fs::path& path : leftovers) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "partial";
    }

    // Same folder and same base name as the leftover .s.json.tmp-..., the likeliest case for a
    // write to remove it.
    write_workspace_json(data / "states" / "s.json", Json{{"a", 1}});
    write_workspace_file(data / "images" / "i.png", "png");
    for (const fs::path& path : leftovers) EXPECT_TRUE(fs::exists(path)) << path;

    // The manifest itself was never written; its path only tells the sweep which folder to look
    // in.
    remove_stale_workspace_temporaries(folder / "w.quorworkspace", data);
    for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path& path : others) EXPECT_EQ(read_file_bytes(path), "theirs") << path;
    EXPECT_EQ(read_file_bytes(data / "images" / "i.png"), "png");
}

TEST_F(WorkspaceFilesTest, FolderWalkFindsImagesOfAnyLetterCaseSortedAsText) {
    for (const char* name : {"b/2.JPG", "b/1.png", "a.TIFF", "a/deep/x.webp", "notes.txt", "c.gif"}) {
        write(name, "x");
    }
    fs::create_directories(folder / "folder.png");  // a folder is no image
    std::vector<std::string> found;
    for (const fs::path& path : collect_workspace_images(folder)) {
        found.push_back(fs::relative(path, folder).string());
    }
    // Text order puts "a.TIFF" first because '.' sorts before '/'. Comparing fs::path values goes
    // part by part and would put "a/deep/x.webp" first. The files hold just "x", so they are
    // chosen by name and not by content.
    EXPECT_EQ(found, (std::vector<std::string>{"a.TIFF", "a/deep/x.webp", "b/1.png", "b/2.JPG"}));
}

TEST_F(WorkspaceFilesTest, PreparedImagesAreUprightRgbPngsOrCarryTheirError) {
    // cv::Mat takes rows first, so this image is 30 wide and 20 high before the orientation is
    // applied.
    cv::Mat rgb(20, 30, CV_8UC3, cv::Scalar(10, 20, 30));
    rgb(cv::Rect(0, 0, 5, 5)).setTo(cv::Scalar(250, 0, 0));
    PreparedWorkspaceImage rotated;
    rotated.source = write("turned.jpg", fixtures::jpeg_with_orientation(rgb, 6));
    encode_workspace_image(rotated);
    ASSERT_TRUE(rotated.error.empty()) << rotated.error;
    EXPECT_EQ(rotated.width, 20);  // turned a quarter: upright it is 20 wide, 30 high
    EXPECT_EQ(rotated.height, 30);
    // The inner Mat only wraps the bytes of rotated.png without copying them. IMREAD_UNCHANGED
    // matters: the default flag converts to three channels and would hide a grey or alpha result.
    const cv::Mat decoded = cv::imdecode(
        cv::Mat(1, static_cast<int>(rotated.png.size()), CV_8UC1, rotated.png.data()),
        cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.channels(), 3);

    // Same pixels, same bytes.
    PreparedWorkspaceImage again;
    again.source = rotated.source;
    encode_workspace_image(again);
    EXPECT_EQ(again.png, rotated.png);

    PreparedWorkspaceImage broken;
    broken.source = write("broken.png", "not a png");
    encode_workspace_image(broken);
    EXPECT_FALSE(broken.error.empty());
    EXPECT_TRUE(broken.png.empty());

    // The expected size is compared with the upright image, so the stored 30 x 20 is refused and
    // 20 x 30 passes.
    EXPECT_THROW(prepare_relink_image(rotated.source, 30, 20), ValueError);
    EXPECT_EQ(prepare_relink_image(rotated.source, 20, 30).width, 20);
    EXPECT_EQ(prepare_relink_image(rotated.source, 0, 0).height, 30);  // no size: any size
}

Json files_manifest_with(int count, const Json& last_open_index) {
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        // Ids start at 1: item 0 has the id ending in 01, so the image of item i is named after i
        // + 1 throughout the test below.
        const std::string id = fmt::format("{:032x}", i + 1);
        items.push_back({{"id", id},
                         {"display_name", fmt::format("{}.png", i)},
                         {"managed_image", "set_data/images/" + id + ".png"},
                         {"state_file", "set_data/states/" + id + ".json"},
                         {"status", "New"},
                         {"split", "Unassigned"}});
    }
    Json manifest = {{"format", "QuorrinWorkspace"}, {"version", 2},
                     {"schema_version", 2},          {"name", "set"},
                     {"data_directory", "set_data"}, {"items", std::move(items)}};
    // Null means that the key is left out of the manifest, not that it is written as null.
    if (!last_open_index.is_null()) manifest["last_open_index"] = last_open_index;
    return manifest;
}

TEST_F(WorkspaceFilesTest, OpenPlanPrefersTheLastItemThatStillHasItsImage) {
    struct Case {
        const char* what;
        Json last_open_index;
        std::vector<int> present;
        std::optional<long long> opened;
    };
    // An index of 7 is cut back to the last item, 2. If that item has no image, the first item
    // that has one is taken: with 0 and 1 present the answer is 0, not the nearer 1.
    const std::vector<Case> cases = {
        {"last index beyond the items", 7, {0, 1, 2}, 2},
        {"its image missing", 7, {0, 1}, 0},
        {"no last index", nullptr, {1, 2}, 1},
        {"empty last index", "", {0, 2}, 0},
        {"every image missing", 1, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Images of the previous case would otherwise count as present in this one.
        fs::remove_all(folder / "set_data");
        for (int i : c.present) write(fmt::format("set_data/images/{:032x}.png", i + 1), "x");
        const WorkspaceOpenPlan plan =
            plan_workspace_open(folder / "set.quorworkspace", files_manifest_with(3, c.last_open_index));
        EXPECT_EQ(plan.item_to_open, c.opened);
        const Json& items = plan.migration.payload["items"];
        for (int i = 0; i < 3; ++i) {
            const bool present = std::find(c.present.begin(), c.present.end(), i) != c.present.end();
            // The plan marks each item of its payload as missing or not, whichever item it chooses
            // to open.
            EXPECT_EQ(items[i]["missing"], !present) << i;
        }
        if (c.opened) {
            EXPECT_EQ(plan.item_image.filename(), fmt::format("{:032x}.png", *c.opened + 1));
        }
    }
    EXPECT_THROW(plan_workspace_open(folder / "x.quorworkspace", Json{{"format", "Other"}}), ValueError);
}

TEST(WorkspaceManifestPath, SuffixAddedUnlessPresentInAnyCase) {
    EXPECT_EQ(workspace_manifest_path("/w/set").filename(), "set.quorworkspace");
    // A suffix in another letter case counts as present and keeps its spelling.
    EXPECT_EQ(workspace_manifest_path("/w/set.QuorWorkspace").filename(), "set.QuorWorkspace");
    EXPECT_TRUE(workspace_manifest_path("set").is_absolute());
}

TEST(WorkspaceDefaultState, EmptyDocumentWithFreshIdentity) {
    const Json first = default_workspace_state();
    const Json second = default_workspace_state();
    EXPECT_EQ(first["format"], "QuorrinWorkspaceState");
    EXPECT_EQ(first["label_classes"], Json::array());
    EXPECT_EQ(first["layer_order"], Json::array({"Default"}));
    EXPECT_EQ(first["view"], Json({{"zoom", 1.0}, {"xview", 0.0}, {"yview", 0.0}}));
    // Two states are made because a fresh identity shows only in comparison with another.
    EXPECT_NE(first["document_id"], second["document_id"]);
}

}  // namespace
}  // namespace quorrin
