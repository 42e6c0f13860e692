/*
 * Turns a list of source paths, plus an optional folder, into managed image and state files, in
 * four passes. A serial pass picks the candidates, a parallel one hashes them, a serial one drops
 * duplicates and assigns ids, and a parallel one writes the copies. The passes share a list of
 * entries sized once at the start, and each worker touches only the entries of its own range.
 * Cancellation is polled between files and checked after each parallel pass.
 */
#include "annotation_core/workspace/workspace_import.h"

#include <atomic>

#include <fmt/format.h>

#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/parallel.h"
#include "annotation_core/workspace/workspace_files.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// Cleanup ignores errors, so a file that was never written or cannot be removed does not hide the
// failure that led here.
void remove_quietly(const fs::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

WorkspaceImportBatch prepare_workspace_import(const WorkspaceImportRequest& request,
                                              const WorkspaceImportCallbacks& callbacks) {
    // Both callbacks are optional, and both are also called from inside the parallel passes, so
    // they must cope with calls from several threads.
    const auto cancelled = [&] { return callbacks.cancelled && callbacks.cancelled(); };
    const auto report = [&](long long done, long long total, const std::string& text) {
        if (callbacks.progress) callbacks.progress(done, total, text);
    };
    WorkspaceImportBatch batch;
    std::vector<fs::path> paths = request.paths;
    if (request.folder) {
        report(0, 0, "Finding images...");
        for (fs::path& found : collect_workspace_images(*request.folder)) paths.push_back(std::move(found));
    }
    const auto total = static_cast<long long>(paths.size());
    batch.entries.resize(paths.size());
    // Chars rather than vector<bool>, which packs several flags into one byte: workers clear
    // neighbouring flags at the same time.
    std::vector<char> candidate(paths.size(), 0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        WorkspaceImportEntry& entry = batch.entries[i];
        entry.source = fs::absolute(paths[i]);
        std::error_code ec;
        candidate[i] = fs::is_regular_file(entry.source, ec) && has_workspace_image_extension(entry.source);
    }

    // Digests on every core; duplicates are found by digest alone, before any decode.
    report(0, total, "Checking images...");
    std::atomic<long long> hashed{0};
    parallel_for(paths.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (cancelled()) return;
            WorkspaceImportEntry& entry = batch.entries[i];
            if (candidate[i]) {
                try {
                    entry.sha256 = workspace_file_sha256(entry.source);
                } catch (const std::exception& error) {
                    entry.error = error.what();
                    candidate[i] = 0;
                }
            }
            // Files that are no candidates are counted too, so the count reaches the total.
            // Reports from different threads may arrive out of order.
            const long long done = ++hashed;
            report(done, total, fmt::format("Checking image {} of {}...", done, total));
        }
    });
    // Nothing has been written yet, so there is nothing to discard.
    if (cancelled()) {
        batch.cancelled = true;
        return batch;
    }
    std::unordered_set<std::string> known = request.known_digests;
    std::vector<std::size_t> importing;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        WorkspaceImportEntry& entry = batch.entries[i];
        // Serial, so the first of several equal files in request order wins: if entries 0 and 2
        // share a digest, 2 gets no id and its error stays empty. The set also holds the digests
        // already in the workspace.
        if (!candidate[i] || !known.insert(entry.sha256).second) continue;
        entry.id = uuid4_hex();
        entry.image_path = request.images_folder / (entry.id + ".png");
        entry.state_path = request.states_folder / (entry.id + ".json");
        importing.push_back(i);
    }

    // Decoding, encoding and writing the copies, on every core; each thread holds one image.
    const auto count = static_cast<long long>(importing.size());
    report(0, count, "Copying images...");
    std::atomic<long long> copied{0};
    parallel_for(importing.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if (cancelled()) return;
            WorkspaceImportEntry& entry = batch.entries[importing[k]];
            PreparedWorkspaceImage image;
            image.source = entry.source;
            encode_workspace_image(image);
            if (image.error.empty()) {
                try {
                    write_workspace_file(entry.image_path, image.png);
                    write_workspace_json(entry.state_path, default_workspace_state());
                    // Set only once both files are written, since the discard step below relies on
                    // this flag to find what to remove.
                    entry.imported = true;
                    entry.width = image.width;
                    entry.height = image.height;
                } catch (const std::exception& failure) {
                    image.error = failure.what();
                }
            }
            // Reached after a failed decode or a failed write. The image may already be on disk
            // when the state write fails, so both paths are removed.
            if (!entry.imported) {
                entry.error = image.error;
                remove_quietly(entry.image_path);
                remove_quietly(entry.state_path);
            }
            const long long done = ++copied;
            report(done, count, fmt::format("Copying image {} of {}...", done, count));
        }
    });
    // Asked again after all workers are done, so a cancellation that arrives during the last copy
    // still removes the whole batch.
    if (cancelled()) {
        discard_workspace_import(batch);
        batch.cancelled = true;
    }
    return batch;
}

void discard_workspace_import(WorkspaceImportBatch& batch) {
    for (WorkspaceImportEntry& entry : batch.entries) {
        if (!entry.imported) continue;
        remove_quietly(entry.image_path);
        remove_quietly(entry.state_path);
        // Clearing the flag makes a second call harmless and keeps the entry from being committed
        // as imported.
        entry.imported = false;
    }
}

}  // namespace quorrin
