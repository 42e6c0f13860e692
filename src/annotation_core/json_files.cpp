/*
 * Replaces files so that a reader of the target path sees either the old content or the complete
 * new one, and reads files whole, as bytes or as a JSON object. The JSON, byte and backup writers
 * all go through one routine, which fills a temporary file in the target's folder, flushes it and
 * renames it over the target. Failed system calls on that path become OsError, and the temporary
 * file is removed before the error leaves. The only shared mutable state is a mutex-guarded hook
 * that runs halfway through each write.
 */
#include "annotation_core/json_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "annotation_core/errors.h"
#include "annotation_core/json_io.h"
#include "annotation_core/large_buffers.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

std::mutex& fault_lock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const fs::path&)>& fault_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

[[noreturn]] void throw_os_error(const fs::path& path, int error) {
    throw OsError(path.string(), std::strerror(error));
}

mode_t default_file_mode() {
    // The process umask, read without changing it for other threads for longer than needed.
    static const mode_t mask = [] {
        // The umask can only be read by setting it, so it is briefly 0 for the whole process; the
        // static initialiser limits this to one time.
        mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    // With a umask of 022 this gives 0644.
    return 0666 & ~mask;
}

void write_range(int fd, const char* data, size_t size, const fs::path& temp_path) {
    while (size > 0) {
        // One call may write fewer bytes than asked, so the loop advances by the count returned
        // until nothing is left.
        ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t{1} << 26));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(temp_path, errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void write_all(int fd, std::string_view bytes, const fs::path& temp_path) {
    // The split lets the hook see a partly written file: 5 bytes go out as 2, then 3.
    const size_t half = bytes.size() / 2;
    write_range(fd, bytes.data(), half, temp_path);
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(fault_lock());
        // The hook is copied under the lock but called after its release, so it may itself install
        // another hook without deadlock. If it throws, the caller's cleanup runs.
        hook = fault_hook();
    }
    if (hook) hook(temp_path);
    write_range(fd, bytes.data() + half, bytes.size() - half, temp_path);
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename itself already happened
        ::close(fd);
    }
}

// Writes `bytes` to a fresh temporary file beside `target` and renames it over the target.
// `mode` (or, when absent, the existing target's or the umask default) is given to the file;
// `times`, when set, become its access and modification times.
void replace_atomically(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode,
                        const struct timespec* times) {
    const fs::path absolute = fs::absolute(target);
    const fs::path folder = absolute.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());

    // The temporary file must share the target's folder, because a rename cannot cross file
    // systems. For "a.json" the pattern is ".a.json.tmp-XXXXXX", and mkostemp overwrites the X's
    // in place with the name it chose.
    std::string name = absolute.filename().string();
    name.insert(0, 1, '.');
    name += ".tmp-XXXXXX";
    std::string pattern = (folder / name).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw_os_error(folder, errno);
    const fs::path temp_path = pattern;
    try {
        if (!mode) {
            struct stat existing {};
            mode = ::stat(absolute.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                            : default_file_mode();
        }
        // mkostemp creates the file readable and writable by its owner alone, so the wanted mode
        // has to be set explicitly.
        if (::fchmod(fd, *mode) != 0) throw_os_error(temp_path, errno);
        write_all(fd, bytes, temp_path);
        // Data must reach the disk before the rename, or a crash could leave the target name
        // pointing at incomplete content.
        if (::fsync(fd) != 0) throw_os_error(temp_path, errno);
        // Times are set after the last write, which would otherwise change the modification time
        // again.
        if (times && ::futimens(fd, times) != 0) throw_os_error(temp_path, errno);
        const int closing = fd;
        // Cleared before closing, so that the handler does not close the descriptor twice when
        // close reports an error.
        fd = -1;
        if (::close(closing) != 0) throw_os_error(temp_path, errno);
        if (::rename(temp_path.c_str(), absolute.c_str()) != 0) throw_os_error(absolute, errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp_path.c_str());
        throw;
    }
    sync_folder(folder);
}

}  // namespace

void set_atomic_write_fault_for_testing(std::function<void(const fs::path&)> fault) {
    std::lock_guard lock(fault_lock());
    fault_hook() = std::move(fault);
}

std::string read_file_bytes(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_os_error(path, errno);
    std::string bytes;
    struct stat info {};
    size_t expected = 0;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) expected = static_cast<size_t>(info.st_size);
    reserve_large(bytes, expected);
    // Read straight into the buffer; a file that grows meanwhile is read to its new end.
    size_t used = 0;
    bytes.resize(expected);
    char overflow[1 << 16];
    while (true) {
        // Once the expected size is filled, reads go to the overflow block, and appending keeps
        // the string's size equal to `used`. A 10-byte file normally takes one read of 10 and one
        // of 0 to detect the end.
        char* target = used < bytes.size() ? bytes.data() + used : overflow;
        const size_t room = used < bytes.size() ? bytes.size() - used : sizeof overflow;
        ssize_t n = ::read(fd, target, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            const int error = errno;
            ::close(fd);
            throw_os_error(path, error);
        }
        if (n == 0) break;
        if (target == overflow) {
            bytes.append(overflow, static_cast<size_t>(n));
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    // Drops the unread tail when the file turned out shorter than expected.
    bytes.resize(used);
    return bytes;
}

Json read_json(const fs::path& path) {
    Json root = parse_json(read_file_bytes(path));
    if (!root.is_object()) throw ValueError("Annotation file root must be a JSON object.");
    return root;
}

void atomic_write_json(const fs::path& path, const Json& payload, int indent) {
    JsonWriteOptions options;
    options.indent = indent;
    // Serialise first: a value JSON cannot hold fails before any file is touched.
    const std::string text = dump_json(payload, options);
    replace_atomically(path, text, std::nullopt, nullptr);
}

void atomic_write_bytes(const fs::path& path, std::string_view payload) {
    replace_atomically(path, payload, std::nullopt, nullptr);
}

std::optional<fs::path> create_schema_backup(const fs::path& path, long long source_version) {
    const fs::path absolute = fs::absolute(path);
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    fs::path backup = absolute;
    backup += ".pre-v" + std::to_string(source_version) + ".bak";
    std::error_code ec;
    // An existing backup is kept untouched, so repeated calls for one version preserve the first
    // copy. For "a.json" and version 3 the name is "a.json.pre-v3.bak".
    if (fs::exists(backup, ec)) return backup;
    const std::string bytes = read_file_bytes(absolute);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    replace_atomically(backup, bytes, info.st_mode & 07777, times);
    return backup;
}

}  // namespace quorrin
