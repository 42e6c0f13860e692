#include "annotation_core/json/json_files.h"
#include "annotation_core/json/staged_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/large_buffers.h"
#include "annotation_core/json/json_io.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

std::mutex& json_fault_lock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const fs::path&)>& json_fault_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

[[noreturn]] void json_throw_os_error(const fs::path& path, int error) {
    throw OsError(path.string(), std::strerror(error));
}

mode_t default_file_mode() {
    // The process umask, read without changing it for other threads for longer than needed.
    static const mode_t mask = [] {
        mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return 0666 & ~mask;
}

void write_range(int fd, const char* data, size_t size, const fs::path& temp_path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, std::min<size_t>(size, size_t{1} << 26));
        if (n < 0) {
            if (errno == EINTR) continue;
            json_throw_os_error(temp_path, errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void write_all(int fd, std::string_view bytes, const fs::path& temp_path) {
    const size_t half = bytes.size() / 2;
    write_range(fd, bytes.data(), half, temp_path);
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(json_fault_lock());
        hook = json_fault_hook();
    }
    if (hook) hook(temp_path);
    write_range(fd, bytes.data() + half, bytes.size() - half, temp_path);
}

// How much a streamed write lets pile up before it asks the disk to start writing.
constexpr off_t JSON_WRITEBACK_STEP = off_t{8} << 20;

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename itself already happened
        ::close(fd);
    }
}

// Temporary files are named ".<start of the target's name>.tmp-<host>-<pid>-<6 random>", the
// host being 8 hex digits of a hash of the machine's name: with them a later write tells the
// leftovers of a killed save from a save still running, also when machines share the folder.
constexpr std::string_view TEMPORARY_MARKER = ".tmp-";
constexpr std::size_t HOST_LENGTH = 8;
constexpr std::size_t RANDOM_LENGTH = 6;
// Another machine's pids cannot be checked from here: its leftovers go once this old.
constexpr std::time_t FOREIGN_STALE_SECONDS = 24 * 60 * 60;

const std::string& host_tag() {
    static const std::string tag = [] {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (const char* c = name; *c != '\0'; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
        }
        return fmt::format("{:08x}", hash);
    }();
    return tag;
}

// The mkostemp pattern of a temporary name for `target_name` that fits the folder's limit on
// name length: the target's name is cut (at a UTF-8 character boundary) to make room.
std::string temporary_pattern(std::string_view target_name, const fs::path& folder) {
    const std::string suffix = fmt::format("{}{}-{}-{}", TEMPORARY_MARKER, host_tag(), ::getpid(),
                                           std::string(RANDOM_LENGTH, 'X'));
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const std::size_t room = name_max > suffix.size() + 1 ? name_max - suffix.size() - 1 : 0;
    std::size_t head = std::min(target_name.size(), room);
    if (head < target_name.size()) {
        while (head > 0 && (static_cast<unsigned char>(target_name[head]) & 0xC0) == 0x80) --head;
    }
    return fmt::format(".{}{}", target_name.substr(0, head), suffix);
}

struct TemporaryWriter {
    std::string_view host;
    pid_t pid = 0;
};

// Who wrote `name`, when it has the form of this module's temporary files.
std::optional<TemporaryWriter> temporary_writer(std::string_view name) {
    const auto all = [](std::string_view text, int (*test)(int)) {
        return std::all_of(text.begin(), text.end(),
                           [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    if (name.size() < 1 + TEMPORARY_MARKER.size() + HOST_LENGTH + 3 + RANDOM_LENGTH ||
        name[0] != '.') {
        return std::nullopt;
    }
    std::size_t end = name.size() - RANDOM_LENGTH;
    if (!all(name.substr(end), std::isalnum) || name[end - 1] != '-') return std::nullopt;
    const std::size_t pid_end = end - 1;
    std::size_t pid_start = pid_end;
    while (pid_start > 0 && std::isdigit(static_cast<unsigned char>(name[pid_start - 1]))) --pid_start;
    const std::size_t digits = pid_end - pid_start;
    const std::size_t prefix = 1 + TEMPORARY_MARKER.size() + HOST_LENGTH + 1;
    if (digits == 0 || digits > 9 || pid_start < prefix || name[pid_start - 1] != '-') {
        return std::nullopt;
    }
    const std::string_view host = name.substr(pid_start - 1 - HOST_LENGTH, HOST_LENGTH);
    const std::size_t marker = pid_start - 1 - HOST_LENGTH - TEMPORARY_MARKER.size();
    if (!all(host, std::isxdigit) ||
        name.substr(marker, TEMPORARY_MARKER.size()) != TEMPORARY_MARKER) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (std::size_t i = pid_start; i < pid_end; ++i) pid = pid * 10 + (name[i] - '0');
    if (pid <= 0) return std::nullopt;
    return TemporaryWriter{host, pid};
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary files in `folder` that this user's earlier writers left behind when
// they were killed between writing and renaming. Best effort: errors leave files in place.
void sweep_stale_temporaries(const fs::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int folder_fd = ::dirfd(listing);
    const uid_t user = ::geteuid();
    const pid_t self = ::getpid();
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const auto writer = temporary_writer(entry->d_name);
        if (!writer) continue;
        const bool here = writer->host == host_tag();
        if (here && (writer->pid == self || process_exists(writer->pid))) continue;
        struct stat info {};
        if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != user) continue;
        if (!here && now - info.st_mtim.tv_sec < FOREIGN_STALE_SECONDS) continue;
        ::unlinkat(folder_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

// The file a write to `path` must replace: a symbolic link is followed (through any chain of
// links) to the file it names, so that the rename replaces that file and not the link.
fs::path write_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        current = (next.is_absolute() ? next : current.parent_path() / next).lexically_normal();
    }
    throw OsError(path.string(), std::strerror(ELOOP));
}

// Writes a fresh temporary file beside the file `target` names (write_target) through
// `write_body` and renames it over that file.
// `mode` (or, when absent, the existing target's or the umask default) is given to the file;
// `times`, when set, become its access and modification times.
void replace_atomically(const fs::path& target,
                        const std::function<void(int fd, const fs::path& temp_path)>& write_body,
                        std::optional<mode_t> mode, const struct timespec* times,
                        StaleTemporaries stale = StaleTemporaries::sweep) {
    const fs::path named = fs::absolute(target);
    const fs::path absolute = write_target(named);
    const fs::path folder = absolute.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());
    if (stale == StaleTemporaries::sweep) sweep_stale_temporaries(folder);

    std::string pattern = (folder / temporary_pattern(absolute.filename().string(), folder)).string();
    // mkostemp adds O_CREAT|O_EXCL and mode 0600 until the fchmod below.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) json_throw_os_error(named, errno);
    const fs::path temp_path = pattern;
    try {
        if (!mode) {
            struct stat existing {};
            mode = ::stat(absolute.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                            : default_file_mode();
        }
        if (::fchmod(fd, *mode) != 0) json_throw_os_error(temp_path, errno);
        write_body(fd, temp_path);
        if (::fsync(fd) != 0) json_throw_os_error(temp_path, errno);
        if (times && ::futimens(fd, times) != 0) json_throw_os_error(temp_path, errno);
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) json_throw_os_error(temp_path, errno);
        if (::rename(temp_path.c_str(), absolute.c_str()) != 0) json_throw_os_error(absolute, errno);
    } catch (const OsError& error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp_path.c_str());
        // The hidden temporary file means nothing to the user: name the file being saved.
        if (error.path == temp_path.string()) throw OsError(named.string(), error.system_message);
        throw;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp_path.c_str());
        throw;
    }
    sync_folder(folder);
}

}  // namespace

void remove_stale_temporary_files(const fs::path& folder) { sweep_stale_temporaries(folder); }

void set_atomic_write_fault_for_testing(std::function<void(const fs::path&)> fault) {
    std::lock_guard lock(json_fault_lock());
    json_fault_hook() = std::move(fault);
}

std::string read_file_bytes(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) json_throw_os_error(path, errno);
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
        char* target = used < bytes.size() ? bytes.data() + used : overflow;
        const size_t room = used < bytes.size() ? bytes.size() - used : sizeof overflow;
        ssize_t n = ::read(fd, target, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            json_throw_os_error(path, error);
        }
        if (n == 0) break;
        if (target == overflow) {
            bytes.append(overflow, static_cast<size_t>(n));
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

Json read_json(const fs::path& path) {
    Json root = parse_json(read_file_bytes(path));
    if (!root.is_object()) throw ValueError("Annotation file root must be a JSON object.");
    return root;
}

void atomic_write_json(const fs::path& path, const Json& payload, int indent,
                       std::optional<unsigned> mode) {
    JsonWriteOptions options;
    options.indent = indent;
    // Serialise first: a value JSON cannot hold fails before any file is touched.
    const std::string text = dump_json(payload, options);
    atomic_write_bytes(path, text, mode);
}

void write_report_json(const fs::path& path, const Json& mapping, const std::function<void()>& checkpoint) {
    JsonWriteOptions options;
    options.non_finite_as_null = true;
    // Streamed: a report of a few hundred megabytes is never held whole as text, and a stop
    // request is seen within one piece.
    atomic_write_stream(path, [&](const ByteSink& sink) {
        dump_json_to(mapping, options, [&](std::string_view text) {
            if (checkpoint) checkpoint();
            sink(text);
        });
    });
}

void atomic_write_bytes(const fs::path& path, std::string_view payload,
                        std::optional<unsigned> mode, StaleTemporaries stale) {
    std::optional<mode_t> bits;
    if (mode) bits = static_cast<mode_t>(*mode & 07777);
    replace_atomically(
        path, [payload](int fd, const fs::path& temp_path) { write_all(fd, payload, temp_path); },
        bits, nullptr, stale);
}

void atomic_write_stream(const fs::path& path,
                         const std::function<void(const ByteSink& sink)>& produce,
                         std::optional<unsigned> mode, StaleTemporaries stale) {
    std::optional<mode_t> bits;
    if (mode) bits = static_cast<mode_t>(*mode & 07777);
    replace_atomically(
        path,
        [&produce](int fd, const fs::path& temp_path) {
            off_t written = 0, flushed = 0;
            bool first = true;
            const ByteSink sink = [&](std::string_view bytes) {
                write_range(fd, bytes.data(), bytes.size(), temp_path);
                written += static_cast<off_t>(bytes.size());
                if (first) {
                    first = false;
                    std::function<void(const fs::path&)> hook;
                    {
                        std::lock_guard lock(json_fault_lock());
                        hook = json_fault_hook();
                    }
                    if (hook) hook(temp_path);
                }
                // The disk starts on what is written while the rest is still being made, so
                // the closing fsync has little left to wait for.
                if (written - flushed >= JSON_WRITEBACK_STEP) {
                    ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
                    flushed = written;
                }
            };
            produce(sink);
        },
        bits, nullptr, stale);
}

StagedFiles::~StagedFiles() {
    for (const auto& [temporary, target] : staged_) ::unlink(temporary.c_str());
}

void StagedFiles::stage(const fs::path& target, const std::function<void(const fs::path&)>& write) {
    const fs::path named = fs::absolute(target);
    const fs::path absolute = write_target(named);
    const fs::path folder = absolute.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());
    std::string pattern = (folder / temporary_pattern(absolute.filename().string(), folder)).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) json_throw_os_error(named, errno);
    const fs::path temporary = pattern;
    // The writer replaces the temporary file keeping its permissions: those of the target.
    struct stat existing {};
    const mode_t mode = ::stat(absolute.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                                  : default_file_mode();
    const bool chmodded = ::fchmod(fd, mode) == 0;
    const int error = errno;
    ::close(fd);
    try {
        if (!chmodded) json_throw_os_error(named, error);
        write(temporary);
    } catch (const OsError& failure) {
        ::unlink(temporary.c_str());
        // The hidden temporary file means nothing to the user: name the file being written.
        if (failure.path == temporary.string()) throw OsError(named.string(), failure.system_message);
        throw;
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    staged_.emplace_back(temporary, absolute);
}

void StagedFiles::commit() {
    std::vector<std::pair<fs::path, fs::path>> staged;
    staged.swap(staged_);
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        const auto& [temporary, target] = staged[i];
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            const int error = errno;
            for (std::size_t rest = i; rest < staged.size(); ++rest) ::unlink(staged[rest].first.c_str());
            json_throw_os_error(target, error);
        }
        if (std::find(folders.begin(), folders.end(), target.parent_path()) == folders.end()) {
            folders.push_back(target.parent_path());
        }
    }
    for (const fs::path& folder : folders) sync_folder(folder);
}

std::optional<fs::path> create_schema_backup(const fs::path& path, long long source_version) {
    const fs::path absolute = fs::absolute(path);
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    fs::path backup = absolute;
    backup += ".pre-v" + std::to_string(source_version) + ".bak";
    std::error_code ec;
    if (fs::exists(backup, ec)) return backup;
    const std::string bytes = read_file_bytes(absolute);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    replace_atomically(
        backup, [&bytes](int fd, const fs::path& temp_path) { write_all(fd, bytes, temp_path); },
        info.st_mode & 07777, times);
    return backup;
}

}  // namespace quorrin
