/*
 * Does the disk work behind a multi-image workspace: hashing, atomic writes, image scans, PNG
 * preparation and the plan for opening a manifest. The functions are independent, but each write
 * first passes through one process-wide fault hook guarded by a mutex. Importing and relinking
 * both keep the digest of the source file, not of the managed PNG, so the two can be compared.
 * Planning an open migrates the manifest, lends it to a temporary service that resolves its paths,
 * marks absent images and takes it back.
 */
#include "annotation_core/workspace/workspace_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "annotation_core/json/value_semantics.h"
#include "annotation_core/workspace/workspace_records.h"
#include "annotation_core/workspace/workspace_service.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

// The error number comes in as an argument, so the string work here cannot overwrite errno before
// strerror reads it.
[[noreturn]] void throw_errno(const fs::path& path, int error) {
    throw OsError(path.string(), std::strerror(error));
}

// Owns the OpenSSL context so that each throw in the hashing code still frees it. Freeing a null
// context does nothing, which covers a failed allocation.
struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

// Closes the descriptor on every way out, exceptions included. A failed open leaves -1, which is
// not closed.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Function-local statics are built on first use, so the lock and the hook exist whenever another
// file's static initialisation reaches them.
std::mutex& workspace_fault_lock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const fs::path&)>& workspace_fault_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

}  // namespace

bool has_workspace_image_extension(const fs::path& path) {
    const std::string extension = lower(path.extension().string());
    return std::find(WORKSPACE_IMAGE_EXTENSIONS.begin(), WORKSPACE_IMAGE_EXTENSIONS.end(),
                     extension) != WORKSPACE_IMAGE_EXTENSIONS.end();
}

std::string workspace_file_sha256(const fs::path& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    // errno has to be read before another system call can change it.
    if (file.fd < 0) throw_errno(path, errno);
    DigestContext digest;
    if (!digest.context || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1) {
        throw OsError(path.string(), "SHA-256 digest failed");
    }
    // The buffer lives on the heap, as one chunk is too large to put on a thread's stack without
    // care, and it is reused for each read.
    std::string buffer(WORKSPACE_DIGEST_CHUNK, '\0');
    while (true) {
        const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal can interrupt a read before any byte arrives; that is no failure, so the
            // read is repeated.
            if (errno == EINTR) continue;
            throw_errno(path, errno);
        }
        if (n == 0) break;
        // A read may return fewer bytes than asked for, so only the first n are hashed; the rest
        // of the buffer still holds older data.
        EVP_DigestUpdate(digest.context, buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.context, value, &length) != 1) {
        throw OsError(path.string(), "SHA-256 digest failed");
    }
    std::string hex;
    hex.reserve(2 * length);
    // Two digits per byte keep leading zeros, so byte 10 becomes "0a" and the 32 bytes of SHA-256
    // become 64 characters. Digests are compared as text, so the lower case matters too.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", value[i]);
    return hex;
}

void set_workspace_write_fault_for_testing(std::function<void(const fs::path&)> fault) {
    std::lock_guard lock(workspace_fault_lock());
    workspace_fault_hook() = std::move(fault);
}

namespace {

// The hook runs with the lock held, and the mutex is not recursive: a hook must not write through
// the functions below or replace itself.
void run_workspace_fault_hook(const fs::path& target) {
    std::lock_guard lock(workspace_fault_lock());
    if (workspace_fault_hook()) workspace_fault_hook()(target);
}

}  // namespace

void write_workspace_json(const fs::path& target, const Json& payload) {
    // Comes before the atomic writer starts, so a throwing hook leaves the target untouched and no
    // temporary file behind.
    run_workspace_fault_hook(target);
    JsonWriteOptions options;
    options.indent = 2;
    // Streamed: a manifest with a review session runs to hundreds of megabytes, and the disk
    // writes the first pieces while the rest is still being made.
    atomic_write_stream(
        target, [&](const ByteSink& sink) { dump_json_to(payload, options, sink); }, std::nullopt,
        StaleTemporaries::keep);
}

void write_workspace_file(const fs::path& target, std::string_view bytes) {
    run_workspace_fault_hook(target);
    atomic_write_bytes(target, bytes, std::nullopt, StaleTemporaries::keep);
}

void remove_stale_workspace_temporaries(const fs::path& manifest, const fs::path& data_folder) {
    // Made absolute first, because a bare file name has an empty parent path and would name no
    // folder to clean.
    remove_stale_temporary_files(fs::absolute(manifest).parent_path());
    const fs::path data = fs::absolute(data_folder);
    remove_stale_temporary_files(data / "images");
    remove_stale_temporary_files(data / "states");
}

std::vector<fs::path> collect_workspace_images(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        // Kept apart from the walk's own error code: an entry whose type cannot be read is passed
        // over without ending the loop.
        std::error_code kind;
        if (walk->is_regular_file(kind) && has_workspace_image_extension(walk->path())) {
            found.push_back(walk->path().string());
        }
    }
    // Directory order is unspecified, so sorting gives the same import order on every run.
    std::sort(found.begin(), found.end());
    return {found.begin(), found.end()};
}

Json default_workspace_state() {
    const Json data = {
        {"polygons", Json::array()},
        {"polygon_visibility", Json::array()},
        {"group_meta", {{"Default", {{"visible", true}, {"locked", false}}}}},
        {"layer_order", Json::array({"Default"})},
        {"measurement_calibration", {{"points", Json::array()}, {"ratio", 1.0}, {"unit", "px"}}},
        {"extensions", Json::object()},
        {"view", {{"zoom", 1.0}, {"xview", 0.0}, {"yview", 0.0}}}};
    return build_workspace_state_payload(data);
}

void encode_workspace_image(PreparedWorkspaceImage& image) {
    try {
        const cv::Mat rgb = read_image_rgb(image.source);
        image.png = encode_png_rgb(rgb);
        image.width = rgb.cols;
        // Catch order matters: bad_alloc derives from std::exception and would otherwise be taken
        // by the general handler. Both handlers clear the PNG so that a failed image holds no
        // bytes.
        image.height = rgb.rows;
    } catch (const std::bad_alloc&) {
        image.png.clear();
        image.error = "Not enough memory to import the image.";
    } catch (const std::exception& error) {
        image.png.clear();
        image.error = error.what();
    }
}

// Unlike the import encoder, this throws on failure instead of filling the error field. The size
// check runs only when both expected values are above zero, and comes before the costly PNG
// encoding.
PreparedWorkspaceImage prepare_relink_image(const fs::path& source, long long expected_width,
                                            long long expected_height) {
    PreparedWorkspaceImage image;
    image.source = fs::absolute(source);
    const cv::Mat rgb = read_image_rgb(image.source);
    if (expected_width > 0 && expected_height > 0 &&
        (rgb.cols != expected_width || rgb.rows != expected_height)) {
        throw ValueError("Replacement image dimensions do not match the workspace item.");
    }
    image.width = rgb.cols;
    image.height = rgb.rows;
    image.png = encode_png_rgb(rgb);
    // Digest of the source file's bytes, the same kind an import records, so later duplicate
    // checks can match it.
    image.sha256 = workspace_file_sha256(image.source);
    return image;
}

WorkspaceOpenPlan plan_workspace_open(const fs::path& path, const Json& data) {
    WorkspaceOpenPlan plan;
    plan.path = fs::absolute(path);
    plan.migration = WorkspaceService::migrate_manifest(data);
    Json& manifest = plan.migration.payload;
    // A service of its own, without events, only to resolve the stored paths.
    WorkspaceService resolver;
    // The manifest is moved into the resolver, and `items` refers to the resolver's copy; the
    // flags set through it return with the manifest at the end.
    Json& items = resolver.attach(plan.path, std::move(manifest), nullptr, false)["items"];
    const long long count = items.is_array() ? static_cast<long long>(items.size()) : 0;
    if (count > 0) {
        const Json& stored = resolver.data->contains("last_open_index")
                                 ? (*resolver.data)["last_open_index"]
                                 : Json();
        long long preferred = truthy(stored) ? try_to_int(stored).value_or(0) : 0;
        // A stored index may be stale. With 4 items, 9 becomes 3 and -2 becomes 0; a value that is
        // absent or no integer has already become 0.
        preferred = std::clamp(preferred, 0LL, count - 1);
        std::vector<bool> missing(static_cast<std::size_t>(count));
        for (long long i = 0; i < count; ++i) {
            Json& item = items[static_cast<std::size_t>(i)];
            bool absent = true;
            try {
                std::error_code ec;
                absent = !fs::exists(resolver.absolute(workspace_item_managed_image(item)), ec);
            } catch (const ValueError&) {
                absent = true;
            }
            missing[static_cast<std::size_t>(i)] = absent;
            item["missing"] = absent;
        }
        if (!missing[static_cast<std::size_t>(preferred)]) {
            plan.item_to_open = preferred;
        } else {
            // With the preferred image gone, the scan starts again from the first item. If item 3
            // is preferred and only 1 and 2 exist, item 1 is opened. When all are missing the plan
            // names no item, and its image and state paths stay empty.
            for (long long i = 0; i < count; ++i) {
                if (!missing[static_cast<std::size_t>(i)]) {
                    plan.item_to_open = i;
                    break;
                }
            }
        }
        if (plan.item_to_open) {
            const Json& item = items[static_cast<std::size_t>(*plan.item_to_open)];
            plan.item_image = resolver.absolute(workspace_item_managed_image(item));
            plan.item_state = resolver.absolute(workspace_item_state_file(item));
        }
    }
    // Takes the manifest back, flags included. `items` must not be used after this.
    manifest = std::move(*resolver.data);
    resolver.data.reset();
    return plan;
}

WorkspaceOpenPlan plan_workspace_open(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    return plan_workspace_open(absolute, read_json(absolute));
}

fs::path workspace_manifest_path(const fs::path& chosen) {
    fs::path path = fs::absolute(chosen);
    const std::string name = path.filename().string();
    // The length test comes first, since the subtraction below would wrap around for a name
    // shorter than the suffix. The suffix is appended, not swapped in: "set.json" becomes
    // "set.json.quorworkspace".
    if (name.size() < WORKSPACE_SUFFIX.size() ||
        lower(name.substr(name.size() - WORKSPACE_SUFFIX.size())) != WORKSPACE_SUFFIX) {
        path += std::string(WORKSPACE_SUFFIX);
    }
    return path;
}

}  // namespace quorrin
