/*
 * Gathers a fixed readme, a system description and the newest logs as in-memory members, then
 * packs them into one ZIP. Log bytes pass through read_log, UTF-8 decoding and
 * anonymize_diagnostic_text before they become a member, so the manifest's sizes and digests
 * describe the masked text. The manifest is computed from the finished members and so has to come
 * after them. zip_bytes borrows the members' bytes and returns the whole archive as a string,
 * which is written to the destination in one last step.
 */
#include "runtime/support_bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/utf8_text.h"
#include "annotation_core/json/json_files.h"
#include "annotation_core/json/json_io.h"
#include "runtime/product_documents.h"

namespace quorrin {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The same text mask_windows_profiles leaves for a profile on C:, so both masking passes agree.
constexpr std::string_view HOME_MASK = "C:\\Users\\<USER>";
#else
constexpr std::string_view HOME_MASK = "<HOME>";
#endif
constexpr std::string_view USER_MASK = "<USER>";

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `lower` must already be lower case, because only `text` is folded. Bytes outside A-Z are
// compared as they are, so neither the locale nor UTF-8 sequences matter.
bool iequals_ascii(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Replaces the profile name of each "X:\Users\<name>" segment, keeping the rest as written.
std::string mask_windows_profiles(std::string_view text) {
    constexpr std::string_view USERS = "\\users\\";  // after the drive's colon
    std::string out;
    std::size_t copied = 0;
    std::size_t colon = text.find(':');
    while (colon != std::string_view::npos) {
        // For "C:\Users\ann\log" the colon is at 1 and kept_end is 1 + 1 + 7 = 9, the start of
        // "ann"; the name ends at 12, and the result is "C:\Users\<USER>\log".
        const std::size_t kept_end = colon + 1 + USERS.size();
        if (colon > 0 && ascii_letter(text[colon - 1]) && kept_end < text.size() &&
            iequals_ascii(text.substr(colon + 1, USERS.size()), USERS)) {
            std::size_t name_end = kept_end;
            // Spaces do not end a name, since profile names may contain them; without a further
            // backslash the rest of the line is masked as well.
            while (name_end < text.size() && text[name_end] != '\\' && text[name_end] != '\r' &&
                   text[name_end] != '\n') {
                ++name_end;
            }
            // An empty name, as in "C:\Users\\x", is left alone and the search goes on after the
            // colon.
            if (name_end > kept_end) {
                if (out.empty()) out.reserve(text.size());
                out.append(text.substr(copied, kept_end - copied));
                out.append(USER_MASK);
                copied = name_end;
                colon = text.find(':', name_end);
                continue;
            }
        }
        colon = text.find(':', colon + 1);
    }
    // A replacement always sets `copied` past the drive's colon, so 0 means that nothing matched.
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// Collects the result in one pass and never searches the replacement again. `needle` must not be
// empty: it would match at the same place forever.
void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
    std::size_t at = text.find(needle);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (at != std::string::npos) {
        out.append(text, copied, at - copied);
        out.append(replacement);
        copied = at + needle.size();
        at = text.find(needle, copied);
    }
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

// Keeps a lone "/" but turns "/home/ann//" into "/home/ann", so the form also matches where no
// separator follows it.
std::string without_final_separator(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The home folder's texts worth masking, longest first: as given and canonical.
std::vector<std::string> home_forms(std::string_view home) {
    std::vector<std::string> forms;
    const auto add = [&forms](std::string form) {
        form = without_final_separator(std::move(form));
        // A form of "/" would replace every path separator in the log, and an empty one would
        // never let replace_all finish.
        if (form.empty() || form == "/") return;
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
    };
    add(std::string(home));
    if (!home.empty()) {
        std::error_code ec;
        // A home reached through a symbolic link can appear in logs under its resolved path too.
        // If it cannot be resolved, only the given form is masked.
        const fs::path canonical = fs::canonical(fs::path(std::string(home)), ec);
        if (!ec) add(canonical.string());
    }
    // With "/home/ann" and "/srv/home/ann", replacing the shorter form first would leave
    // "/srv<HOME>" and the longer one would no longer match.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return forms;
}

// An unset or empty HOME falls through to the user database; if that has no entry either, the
// empty result masks no home folder.
std::string current_home() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null. The
    // pw_dir text lies in `buffer`, so it is copied into the returned string before the buffer
    // goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

// "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)".
std::string platform_description() {
    struct utsname names {};
    if (::uname(&names) != 0) return "unknown";
    return fmt::format("{} {} {}", names.sysname, names.release, names.version);
}

// Decided at compile time. Clang defines __GNUC__ as well, so it has to be tested first.
std::string runtime_description() {
#if defined(__clang__)
    std::string compiler = fmt::format("clang {}", __clang_version__);
#elif defined(__GNUC__)
    std::string compiler = fmt::format("g++ {}", __VERSION__);
#else
    std::string compiler = "unknown compiler";
#endif
#if defined(__GLIBCXX__)
    return fmt::format("{}, libstdc++ {} ({})", compiler, _GLIBCXX_RELEASE, __GLIBCXX__);
#else
    return compiler;
#endif
}

// One ZIP entry: its path inside the archive and its uncompressed content.
struct BundleMember {
    std::string name;
    std::string bytes;
};

std::string bundle_json(const Json& value) {
    JsonWriteOptions options;
    options.indent = 2;
    options.ensure_ascii = true;
    return dump_json(value, options);
}

[[noreturn]] void bundle_throw_os_error(const fs::path& path, int error) {
    throw OsError(path.string(), std::strerror(error));
}

// Closes the listing on every way out of log_members, exceptions included. The descriptor from
// dirfd belongs to the listing, so this must live until the last read_log.
struct Folder {
    DIR* listing = nullptr;
    ~Folder() {
        if (listing) ::closedir(listing);
    }
};

// Opens the file by its name relative to the listed folder, so a folder renamed meanwhile does not
// matter; the rest of `path` serves error messages. O_NOFOLLOW makes the open fail if a symbolic
// link has taken the file's place since the listing.
std::string read_log(int folder_fd, const fs::path& path) {
    const int fd = ::openat(folder_fd, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) bundle_throw_os_error(path, errno);
    std::string bytes;
    struct stat info {};
    // The size is only a reservation hint: a log may grow while it is read, so the loop goes on
    // until read returns 0.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char block[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the error of the read is saved first.
            const int error = errno;
            ::close(fd);
            bundle_throw_os_error(path, error);
        }
        if (n == 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The newest logs of `folder` as bundle members, anonymised.
std::vector<BundleMember> log_members(const fs::path& folder, const SupportBundleOptions& options) {
    std::vector<BundleMember> members;
    std::error_code ec;
    if (options.maximum_logs == 0 || !fs::is_directory(folder, ec)) return members;
    Folder opened{::opendir(folder.c_str())};
    // A folder that exists but cannot be opened is an error, unlike a missing one, which just
    // gives no logs.
    if (!opened.listing) bundle_throw_os_error(folder, errno);
    const int folder_fd = ::dirfd(opened.listing);

    struct Found {
        std::string name;
        struct timespec modified;
    };
    std::vector<Found> found;
    errno = 0;
    while (const dirent* entry = ::readdir(opened.listing)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, SUPPORT_LOG_PREFIX.size()) != SUPPORT_LOG_PREFIX) continue;
        struct stat info {};
        // A file that vanished since readdir, for instance by log rotation, is skipped. Links are
        // not followed here, so they fail the regular-file test below.
        if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        found.push_back({std::string(name), info.st_mtim});
    }
    // Newest first; equal times by name, so the current log comes before its rotations.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
        return a.name < b.name;
    });
    // Cut only after sorting, so that the oldest logs are the ones dropped.
    if (found.size() > options.maximum_logs) found.resize(options.maximum_logs);

    // An `options.home` that is set but empty masks no home folder; only an unset one falls back
    // to the current user's.
    const std::string home = options.home ? *options.home : current_home();
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A log that cannot be read fails the whole bundle rather than being left out silently.
        const std::string raw = read_log(folder_fd, folder / found[i].name);
        // The number is the rank by age, not the rotation suffix: if application.log.1 is the
        // second newest, it becomes logs/application-1.log.
        members.push_back({fmt::format("logs/application-{}.log", i),
                           anonymize_diagnostic_text(decode_utf8_replacing(raw), home)});
    }
    return members;
}

// Has to run before manifest.json joins `members`, since a file cannot contain its own digest.
// Sizes are those of the uncompressed bytes.
Json manifest_record(const std::vector<BundleMember>& members) {
    Json files = Json::array();
    for (const BundleMember& member : members) {
        files.push_back(Json{{"path", member.name},
                             {"bytes", static_cast<std::uint64_t>(member.bytes.size())},
                             {"sha256", sha256_hex(member.bytes)}});
    }
    return Json{{"format", SUPPORT_BUNDLE_FORMAT}, {"version", SUPPORT_BUNDLE_VERSION},
                {"files", std::move(files)}};
}

// Releases what libzip attached to the error on every way out of zip_bytes, exceptions included.
struct ArchiveError {
    zip_error_t error;
    ArchiveError() { zip_error_init(&error); }
    ~ArchiveError() { zip_error_fini(&error); }
};

// The ZIP of `members` (already in name order), every member deflated, built in memory.
std::string zip_bytes(const std::vector<BundleMember>& members, const fs::path& destination,
                      std::time_t modified) {
    // Always throws, so the code after a call to it is not reached.
    const auto fail = [&destination](const char* what) -> void {
        throw OsError(destination.string(), fmt::format("Could not build the ZIP archive ({})", what));
    };
    ArchiveError error;
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error.error);
    if (!buffer) fail(zip_error_strerror(&error.error));
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error.error);
    if (!archive) {
        // A failed open leaves the source with the caller; after a successful one it belongs to
        // the archive.
        zip_source_free(buffer);
        fail(zip_error_strerror(&error.error));
    }
    // The buffer outlives the archive: it holds the result.
    zip_source_keep(buffer);
    // zip_close and zip_discard each drop the archive's reference to the buffer; this second one
    // is dropped when the function returns or throws.
    const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> result(buffer, zip_source_free);
    for (const BundleMember& member : members) {
        // libzip neither copies nor frees these bytes (the final 0) and reads them only in
        // zip_close, so `members` must stay unchanged until then.
        zip_source_t* source =
            zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // The archive takes over the source only when zip_file_add succeeds; until then it has
            // to be freed here.
            if (source) zip_source_free(source);
            // The message belongs to the archive, so it is copied before zip_discard frees it.
            const std::string what = zip_strerror(archive);
            zip_discard(archive);
            fail(what.c_str());
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(archive, entry, modified, 0) != 0) {
            const std::string what = zip_strerror(archive);
            zip_discard(archive);
            fail(what.c_str());
        }
    }
    // The members are compressed and written to the buffer here. A failed close leaves the archive
    // open, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        const std::string what = zip_strerror(archive);
        zip_discard(archive);
        fail(what.c_str());
    }

    zip_stat_t info;
    zip_stat_init(&info);
    // The size may be used only if its bit in `valid` is set, and the source must be open before
    // it can be read.
    if (zip_source_stat(buffer, &info) != 0 || !(info.valid & ZIP_STAT_SIZE) ||
        zip_source_open(buffer) != 0) {
        fail(zip_error_strerror(zip_source_error(buffer)));
    }
    std::string bytes(static_cast<std::size_t>(info.size), '\0');
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), info.size);
    zip_source_close(buffer);
    if (read < 0 || static_cast<zip_uint64_t>(read) != info.size) fail("short read");
    return bytes;
}

}  // namespace

std::string anonymize_diagnostic_text(std::string_view text) {
    return anonymize_diagnostic_text(text, current_home());
}

// With the home "/home/ann/", the text "C:\Users\ann\a and /home/ann/b" becomes "C:\Users\<USER>\a
// and <HOME>/b".
std::string anonymize_diagnostic_text(std::string_view text, std::string_view home) {
    std::string result = mask_windows_profiles(text);
    for (const std::string& form : home_forms(home)) replace_all(result, form, HOME_MASK);
    return result;
}

// Takes the time from the options rather than the clock, so system.json agrees with the dates of
// the ZIP entries.
Json support_system_record(const SupportBundleOptions& options) {
    return Json{{"application", options.application},
                {"version", APP_VERSION},
                {"created_at", iso_utc_seconds(options.created_at)},
                {"platform", platform_description()},
                {"cpp", runtime_description()},
                {"frozen", running_as_installed()},
                {"privacy", SUPPORT_BUNDLE_PRIVACY}};
}

// Everything but the log limit keeps its default: the present time and the current user's home.
fs::path create_support_bundle(const fs::path& destination, const fs::path& log_directory,
                               std::size_t maximum_logs) {
    SupportBundleOptions options;
    options.maximum_logs = maximum_logs;
    return create_support_bundle(destination, log_directory, options);
}

fs::path create_support_bundle(const fs::path& destination, const fs::path& log_directory,
                               const SupportBundleOptions& options) {
    std::error_code ec;
    // A bare "bundle.zip" has an empty parent path; made absolute, it has the current folder.
    const fs::path folder = fs::absolute(destination, ec).parent_path();
    fs::create_directories(folder, ec);
    if (ec) throw OsError(folder.string(), ec.message());

    std::vector<BundleMember> members;
    members.push_back({"README.txt", std::string(SUPPORT_BUNDLE_README)});
    members.push_back({"system.json", bundle_json(support_system_record(options))});
    for (BundleMember& log : log_members(log_directory, options)) members.push_back(std::move(log));
    // Sorted before the manifest is made, because the manifest lists the files in this order.
    // Names compare as text, so with more than ten logs application-10 comes before application-2.
    std::sort(members.begin(), members.end(),
              [](const BundleMember& a, const BundleMember& b) { return a.name < b.name; });
    const Json manifest = manifest_record(members);
    members.push_back({"manifest.json", bundle_json(manifest)});
    // Moves manifest.json to its place: README.txt, logs/..., manifest.json, system.json, as
    // capitals sort before small letters.
    std::sort(members.begin(), members.end(),
              [](const BundleMember& a, const BundleMember& b) { return a.name < b.name; });

    const std::time_t modified = std::chrono::system_clock::to_time_t(options.created_at);
    atomic_write_bytes(destination, zip_bytes(members, destination, modified));
    return destination;
}

}  // namespace quorrin
