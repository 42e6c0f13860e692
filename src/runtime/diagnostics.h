// The program's diagnostic log and crash reports. One DiagnosticsService owns the rotating
// "application.log"; it also keeps the last domain events in memory (never in the log) so a
// crash report can say what the user was doing. Toolkit-free; safe to call from workers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "annotation_core/base/version_info.h"
#include "annotation_core/json/json_types.h"

namespace spdlog {
class logger;
}

namespace quorrin {

// Key fragments (compared in lower case) whose values are never shown.
inline constexpr std::array<std::string_view, 6> SENSITIVE_MARKERS = {
    "password", "passwd", "secret", "token", "authorization", "api_key"};
inline constexpr std::size_t RECENT_EVENT_LIMIT = 30;
inline constexpr std::size_t EVENT_VALUE_LIMIT = 240;
inline constexpr std::size_t CONTEXT_VALUE_LIMIT = 500;
inline constexpr std::string_view LOG_FILE_NAME = "application.log";

// One crash report, as logged and as shown in the error window.
struct ExceptionReport {
    std::string report_id;  // 12 upper-case hex digits
    std::string timestamp;  // local ISO 8601 to the second with offset
    std::string source;     // "Tk callback", "Main thread", "Thread: <name>", "Unhandled"
    std::string summary;    // "<type>: <message>"
    std::string details;    // the full report text
    std::string log_path;   // the file the report went to
};

// The name log entries and crash reports give the calling thread. The task runner and main
// set it; an unnamed thread gives the empty text.
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

// The preferred log folder: QUORRIN_LOG_DIR when set and not empty, else
// LOCALAPPDATA/<app_name>/logs, else ~/.<app_name lower case, blanks as "_">/logs.
// Nothing is created.
std::filesystem::path default_log_directory(std::string_view app_name = APP_NAME);

// `value` shown for a report: "<redacted>" when the key contains a sensitive marker, else its
// quoted form ("<type>" when that fails), cut to `limit` characters (code points) ending "...".
std::string safe_value(std::string_view key, const Json& value, std::size_t limit);
// "topic (a=1, b='x')" with keys in ascending order, or the bare topic for an empty payload.
std::string event_line(std::string_view topic, const Json& payload);
// Fills the "%s" placeholders of a log message in order; "%%" gives "%". A placeholder
// without an argument stays as it is; surplus arguments are dropped.
std::string fill_placeholders(std::string_view message, const std::vector<std::string>& args);
// The demangled type name of the exception held by `error` ("std::runtime_error").
std::string exception_type_name(const std::exception_ptr& error);
// The exception's own message (what()), empty for one that is no std::exception.
std::string exception_message(const std::exception_ptr& error);
// The calls that led to the throw (call_stack_lines) under "Call stack (most recent call
// last):", then "<type>: <message>"; causes nested with std::throw_with_nested first.
std::string exception_text(const std::exception_ptr& error);

// A log argument as text, as "%s" would show it.
inline std::string log_text(std::string_view text) { return std::string(text); }
inline std::string log_text(const std::string& text) { return text; }
inline std::string log_text(const char* text) { return text ? text : "None"; }
inline std::string log_text(const std::filesystem::path& path) { return path.string(); }
std::string log_text(const Json& value);
inline std::string log_text(bool value) { return value ? "True" : "False"; }
template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::string log_text(T value) {
    if constexpr (std::is_floating_point_v<T>) return log_text(Json(static_cast<double>(value)));
    else return std::to_string(value);
}

struct DiagnosticsOptions {
    std::string app_name{APP_NAME};
    std::string app_version{APP_VERSION};
    std::uint64_t max_bytes = 2097152;  // rotate before an entry would make the file reach it
    int backup_count = 5;                // application.log.1 .. .5
};

// Returns the application's state for crash reports; nothing, or a non-mapping, counts as
// empty. Called on the thread that set it (the user-interface thread) only.
using ContextProvider = std::function<std::optional<Json>()>;

class DiagnosticsService {
public:
    // Opens (creating) the log in `log_directory`, else default_log_directory(app_name); new
    // folders get mode 0700 and the log file 0600, and a symbolic link or other non-file at
    // the log's name is never opened. When that folder cannot be created or the file cannot
    // be opened there, the private folder "logs" under the system's temporary folder is used
    // (ensure_private_temp_subfolder). Throws OsError when the fall-back cannot be created or
    // opened.
    explicit DiagnosticsService(std::optional<std::filesystem::path> log_directory = std::nullopt,
                                DiagnosticsOptions options = {});
    ~DiagnosticsService();
    DiagnosticsService(const DiagnosticsService&) = delete;
    DiagnosticsService& operator=(const DiagnosticsService&) = delete;

    const std::string& app_name() const { return options_.app_name; }
    const std::string& app_version() const { return options_.app_version; }
    // The folder really used and the file in it.
    const std::filesystem::path& log_directory() const { return log_directory_; }
    const std::filesystem::path& log_path() const { return log_path_; }

    // Event lines, oldest first (at most RECENT_EVENT_LIMIT).
    std::vector<std::string> recent_events() const;
    // Appends the event line of `topic` and `payload` to the ring, then refreshes the context
    // snapshot that worker-thread reports read. Never written to the log.
    void record_event(std::string_view topic, const Json& payload = Json::object());

    // Stores the provider; later calls of record_event and refresh_context, and reports on
    // this thread, call it on this thread; reports on other threads read the last snapshot.
    void set_context_provider(ContextProvider provider);
    void refresh_context();

    template <class... Args>
    void info(std::string_view message, const Args&... args) {
        write(Level::info, fill_placeholders(message, {log_text(args)...}));
    }
    template <class... Args>
    void warning(std::string_view message, const Args&... args) {
        write(Level::warning, fill_placeholders(message, {log_text(args)...}));
    }
    template <class... Args>
    void error(std::string_view message, const Args&... args) {
        write(Level::error, fill_placeholders(message, {log_text(args)...}));
    }

    // Builds the crash report of `error`, writes it as one error entry beginning
    // "CRASH REPORT <id>" and returns it. Safe on any thread.
    ExceptionReport report_exception(const std::exception_ptr& error,
                                     std::string_view source = "Unhandled");

    // Flushes, closes and detaches the log handlers; later entries are dropped (the event
    // ring stays). Errors pass on after every handler is detached; a second call does nothing.
    void close();

private:
    enum class Level { info, warning, error };
    void write(Level level, const std::string& text);
    void open_logger(const std::filesystem::path& folder);
    Json context_for_report();
    static Json call_provider(const ContextProvider& provider);

    DiagnosticsOptions options_;
    std::filesystem::path log_directory_;
    std::filesystem::path log_path_;
    std::shared_ptr<spdlog::logger> logger_;

    mutable std::mutex state_mutex_;  // guards the ring, the provider and the snapshot
    std::deque<std::string> recent_events_;
    ContextProvider provider_;
    std::thread::id provider_thread_;
    Json context_snapshot_ = Json::object();
};

}  // namespace quorrin
