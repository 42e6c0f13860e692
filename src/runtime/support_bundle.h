// The support bundle: one ZIP a user reviews and hands to support, holding the newest log
// files with user names masked, a record of the application and platform, a fixed
// explanation and a manifest of the other members' sizes and digests. It never holds
// projects, images, annotations, recovery snapshots or settings. Toolkit-free; nothing is sent.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "annotation_core/base/timestamps.h"
#include "annotation_core/base/version_info.h"
#include "annotation_core/json/json_types.h"

namespace quorrin {

inline constexpr std::string_view SUPPORT_BUNDLE_FORMAT = "QuorrinSupportBundle";
inline constexpr int SUPPORT_BUNDLE_VERSION = 1;
inline constexpr std::string_view SUPPORT_BUNDLE_README =
    "Quorrin Studio support bundle\n"
    "\n"
    "This bundle was created only after explicit user confirmation. Windows user-profile "
    "segments in copied logs were replaced with <USER>. Review before sharing. The bundle does "
    "not include projects, images, annotations, recovery snapshots, or preferences.\n";
inline constexpr std::string_view SUPPORT_BUNDLE_PRIVACY =
    "No project, image, annotation, recovery, or preference file is included.";
// Log files whose names begin with this are bundled.
inline constexpr std::string_view SUPPORT_LOG_PREFIX = "application.log";
// The current log and its five rotations.
inline constexpr std::size_t SUPPORT_BUNDLE_MAXIMUM_LOGS = 6;

// The text with user names masked: in every Windows profile segment "X:\Users\<name>" (letter
// case free) the name, up to the next backslash or line end, becomes "<USER>"; then every
// occurrence of the home folder (without a final "/", and also in its canonical form, the
// longer first) becomes "<HOME>" ("C:\Users\<USER>" on Windows). A home of "/" or "" masks
// nothing. Without `home`, the current user's (HOME, else the user database).
std::string anonymize_diagnostic_text(std::string_view text);
std::string anonymize_diagnostic_text(std::string_view text, std::string_view home);

struct SupportBundleOptions {
    std::size_t maximum_logs = SUPPORT_BUNDLE_MAXIMUM_LOGS;
    std::optional<std::string> home;  // the folder to mask; nothing: the current user's
    std::string application{APP_NAME};
    TimePoint created_at = std::chrono::system_clock::now();
};

// system.json: application, version, created_at (UTC, "+00:00"), platform (the system's
// name, release and version, never the host name), cpp (compiler and standard library),
// frozen (running as installed) and privacy, in that order.
Json support_system_record(const SupportBundleOptions& options = {});

// Writes the bundle at `destination` and returns it. Members, deflated, in code-point order
// of their names: "README.txt", "logs/application-<i>.log" (i from 0, newest first by
// modification time, at most `maximum_logs`; regular files directly in `log_directory`
// whose names begin with "application.log", links not followed; read as UTF-8 with every
// ill-formed subpart as U+FFFD, then anonymised), "manifest.json" (format, version and the
// other members' path, bytes and sha256) and "system.json"; both JSON members indented by 2,
// ASCII only, without a final line feed. A `log_directory` that is no folder gives no logs.
// The ZIP is built in memory and written atomically (missing folders created): on OsError an
// earlier file at `destination` is left as it was.
std::filesystem::path create_support_bundle(const std::filesystem::path& destination,
                                            const std::filesystem::path& log_directory,
                                            std::size_t maximum_logs = SUPPORT_BUNDLE_MAXIMUM_LOGS);
std::filesystem::path create_support_bundle(const std::filesystem::path& destination,
                                            const std::filesystem::path& log_directory,
                                            const SupportBundleOptions& options);

}  // namespace quorrin
