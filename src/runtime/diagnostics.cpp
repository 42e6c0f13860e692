/*
 * Keeps the application's log file and builds crash reports from an exception, a snapshot of
 * application state and the latest events. The constructor opens a rotating file sink, in a
 * temporary folder if the preferred one fails, and write sends entries to it through a private
 * spdlog logger. report_exception gathers the exception text, context and events, logs them as one
 * entry and returns them to the caller. One mutex guards the events, provider, snapshot and logger
 * pointer; the sink has its own for the file. Once close has taken the logger away, a new write
 * does nothing.
 */
#include "runtime/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "annotation_core/base/errors.h"
#include "annotation_core/base/identifiers.h"
#include "annotation_core/base/timestamps.h"
#include "annotation_core/json/value_semantics.h"
#include "runtime/call_stacks.h"
#include "runtime/private_folders.h"

namespace quorrin {
namespace {

// Each thread has its own copy, so no lock is needed. A thread that never sets a name is logged as
// "unknown".
thread_local std::string thread_name;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, so counting the
    // others counts characters: "é" is C3 A9, and only C3 is counted.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// The first `n` code points of UTF-8 text.
std::string_view log_code_point_prefix(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stops in front of the byte that starts character n + 1, so a character is never
            // split. For "aéb" and n = 2 that is byte 3, which gives "aé".
            if (seen == n) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

// The dots count towards the limit: at a limit of 10, a text of 12 characters keeps 7 and gains
// "...". The test on 3 keeps the unsigned subtraction from wrapping; for such small limits only
// the dots remain.
std::string cut_to(std::string text, std::size_t limit) {
    if (code_point_count(text) <= limit) return text;
    std::size_t keep = limit > 3 ? limit - 3 : 0;
    return std::string(log_code_point_prefix(text, keep)) + "...";
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it must be released with free, not
    // delete. If it fails, the raw name is returned.
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::trace: return "TRACE";
        default: return "INFO";
    }
}

// Writes the level's name where the pattern has its flag. spdlog copies a formatter by cloning its
// custom flags, and as this one has no state, a new object is a full copy.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

// The logger is synchronous, so formatting runs on the thread that logs.
class ThreadNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = thread_name.empty() ? std::string_view("unknown") : thread_name;
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<ThreadNameFlag>();
    }
};

std::unique_ptr<spdlog::formatter> entry_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flags must be added before set_pattern, which compiles the pattern and looks up custom
    // flags while doing so.
    formatter->add_flag<LevelNameFlag>('*').add_flag<ThreadNameFlag>('&');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e | %* | %& | %v");
    return formatter;
}

// Appends whole entries to the file and rotates before an entry would make it reach
// max_bytes: .4 -> .5, ..., file -> .1. Each entry is one write under the sink's lock.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogSink(std::filesystem::path path, std::uint64_t max_bytes, int backup_count)
        : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
        open();
        // open signals failure by a null file_ with errno set. Throwing here means that a
        // constructed sink starts with an open file.
        if (!file_) throw OsError(path_.string(), std::strerror(errno));
    }
    ~RotatingLogSink() override {
        if (file_) std::fclose(file_);
    }

    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_) return;
        std::FILE* file = file_;
        // Cleared before fclose, because the stream is gone even when fclose fails, and the
        // destructor must not close it a second time.
        file_ = nullptr;
        if (std::fclose(file) != 0) throw OsError(path_.string(), std::strerror(errno));
    }

protected:
    // The base class calls this with its mutex held. The entry is formatted first because its size
    // decides on rotation.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t entry;
        formatter_->format(msg, entry);
        if (!file_) return;
        // With max_bytes_ 1000 and 900 bytes in the file, an entry of 100 rotates and one of 99
        // does not. A max_bytes_ of 0 turns rotation off, and the test on size_ keeps an oversized
        // entry from rotating an empty file.
        if (max_bytes_ > 0 && size_ > 0 && size_ + entry.size() >= max_bytes_) rotate();
        // Tested again because rotate leaves file_ null when the log cannot be reopened.
        if (!file_) return;
        size_ += std::fwrite(entry.data(), 1, entry.size(), file_);
        // Flushing after each entry hands it to the system, so that it is not lost in the stream's
        // buffer if the process crashes.
        std::fflush(file_);
    }
    void flush_() override {
        if (file_ && std::fflush(file_) != 0) throw OsError(path_.string(), std::strerror(errno));
    }

private:
    // Opens the log for appending, readable by this user only. A symbolic link or anything
    // but a regular file at the log's name is refused (errno set), so that what someone
    // planted there is never written through; O_NONBLOCK keeps a planted pipe from hanging.
    void open() {
        const int fd = ::open(path_.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                              0600);
        if (fd < 0) return;
        struct stat info {};
        // The check is made on the opened descriptor, not on the path, so the file examined is the
        // very one that will be written.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return;
        }
        ::fcntl(fd, F_SETFL, O_APPEND);
        // The mask picks the permissions of group and others: mode 0644 leaves 044 and is
        // tightened, while 0600 leaves 0 and is left alone.
        if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);  // a log of an older version
        file_ = ::fdopen(fd, "ab");
        if (!file_) {
            // Saved because ::close may change errno, which the constructor reports.
            const int error = errno;
            ::close(fd);
            errno = error;
            return;
        }
        // Starts from the existing length, so entries from earlier runs count towards the limit.
        size_ = static_cast<std::uint64_t>(info.st_size);
    }

    std::filesystem::path numbered(int n) const { return path_.string() + "." + std::to_string(n); }

    // Works from the highest number down so that no rename overwrites a file still to be moved.
    // With three backups, .2 becomes .3, .1 becomes .2 and the log becomes .1; the old .3 is
    // replaced, which drops the oldest entries. With no backups the log is emptied in place. The
    // error codes are ignored, so a failed rename does not throw, and open then takes size_ from
    // whatever file is there.
    void rotate() {
        std::fclose(file_);
        file_ = nullptr;
        if (backup_count_ > 0) {
            std::error_code ec;
            for (int i = backup_count_ - 1; i >= 1; --i) {
                if (std::filesystem::exists(numbered(i), ec))
                    std::filesystem::rename(numbered(i), numbered(i + 1), ec);
            }
            std::filesystem::rename(path_, numbered(1), ec);
        } else {
            std::error_code ec;
            std::filesystem::resize_file(path_, 0, ec);
        }
        open();
    }

    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int backup_count_;
    // Null after close or a failed open.
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr sink) {
    sink->set_formatter(entry_formatter());
    // Not registered with spdlog's registry: nothing reaches or comes from process-wide logging.
    auto logger = std::make_shared<spdlog::logger>("quorrin.diagnostics", std::move(sink));
    logger->set_level(spdlog::level::info);
    // spdlog catches what a sink throws while logging and passes the message here, so a failed log
    // write does not disturb the code that was logging.
    logger->set_error_handler([](const std::string& message) {
        std::fprintf(stderr, "log write failed: %s\n", message.c_str());
    });
    return logger;
}

std::string platform_line() {
    struct utsname info {};
    if (::uname(&info) != 0) return "unknown";
    return fmt::format("{} {} {} {}", info.sysname, info.release, info.version, info.machine);
}

std::string runtime_line() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The bracket opened here is closed by the format string below, after the optional library
    // version.
    std::string runtime = "C++ (GCC " __VERSION__;
#ifdef __GLIBCXX__
    runtime += fmt::format(", libstdc++ {}", __GLIBCXX__);
#endif
    return fmt::format("Runtime: {}) ({})", runtime, ec ? "unknown" : executable.string());
}

}  // namespace

void set_current_thread_name(std::string name) { thread_name = std::move(name); }
const std::string& current_thread_name() { return thread_name; }

// The first variable that is set and not empty wins. Otherwise the folder is built from HOME, or
// from the working folder without it: "My App" gives .my_app/logs.
std::filesystem::path default_log_directory(std::string_view app_name) {
    if (std::string dir = env_text("QUORRIN_LOG_DIR"); !dir.empty()) return dir;
    if (std::string base = env_text("LOCALAPPDATA"); !base.empty())
        return std::filesystem::path(base) / std::string(app_name) / "logs";
    std::string dot_name = "." + lower(app_name);
    for (char& c : dot_name)
        if (c == ' ') c = '_';
    std::string home = env_text("HOME");
    return std::filesystem::path(home.empty() ? "." : home) / dot_name / "logs";
}

std::string safe_value(std::string_view key, const Json& value, std::size_t limit) {
    const std::string lowered = lower(key);
    // The key is lowered and searched for each marker, so a marker inside a longer key hides the
    // value too. This comes before the conversion, so a hidden value is never turned into text.
    for (std::string_view marker : SENSITIVE_MARKERS) {
        if (lowered.find(marker) != std::string::npos) return "<redacted>";
    }
    std::string text;
    try {
        text = repr_of(value);
    } catch (...) {
        // A value that cannot be converted is shown by its kind, such as <object>, so that one bad
        // value does not stop a log line or report.
        text = std::string("<") + value.type_name() + ">";
    }
    return cut_to(std::move(text), limit);
}

std::string event_line(std::string_view topic, const Json& payload) {
    std::string line(topic);
    if (!payload.is_object() || payload.empty()) return line;
    std::vector<std::pair<std::string, const Json*>> members;
    for (auto it = payload.begin(); it != payload.end(); ++it) members.emplace_back(it.key(), &*it);
    // Sorted so that equal payloads give equal lines, whatever order their keys were added in. The
    // pointers stay valid because `payload` outlives the vector.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    line += " (";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) line += ", ";
        line += members[i].first + "=" + safe_value(members[i].first, *members[i].second,
                                                    EVENT_VALUE_LIMIT);
    }
    return line + ")";
}

// Only %s and %% are understood: "%s: 50%% %d" with the argument "x" gives "x: 50% %d". A %s
// without an argument left stays as it is, surplus arguments are ignored, and inserted text is not
// scanned again.
std::string fill_placeholders(std::string_view message, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(message.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size()) {
            if (message[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (message[i + 1] == 's' && next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
        }
        out += message[i];
    }
    return out;
}

std::string log_text(const Json& value) { return str_of(value); }

std::string exception_type_name(const std::exception_ptr& error) {
    if (!error) return "None";
    try {
        // Rethrown because the runtime tells the type only of the exception being handled.
        std::rethrow_exception(error);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type) return "unknown";
        // std::throw_with_nested wraps the thrown type; name the type that was thrown.
        std::string name = demangle(type->name());
        constexpr std::string_view NESTED_WRAPPER = "std::_Nested_exception<";
        // Cuts the prefix and the closing bracket, so std::_Nested_exception<Failure> becomes
        // Failure.
        if (name.starts_with(NESTED_WRAPPER) && name.ends_with('>'))
            name = name.substr(NESTED_WRAPPER.size(), name.size() - NESTED_WRAPPER.size() - 1);
        return name;
    }
}

std::string exception_message(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

std::string exception_text(const std::exception_ptr& error) {
    if (!error) return "None";
    std::string message;
    std::exception_ptr cause;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
        try {
            // Throws the nested exception if `e` carries one, which the handler keeps as the
            // cause; otherwise it returns and `cause` stays null.
            std::rethrow_if_nested(e);
        } catch (...) {
            cause = std::current_exception();
        }
    } catch (...) {
    }
    std::string text;
    if (const std::vector<std::string> calls = call_stack_lines(error); !calls.empty()) {
        text = "Call stack (most recent call last):\n";
        for (const std::string& call : calls) text += call + "\n";
    }
    text += exception_type_name(error) + ": " + message;
    if (!cause) return text;
    // Recursion puts the deepest cause first and the exception that was caught last, each joined
    // to the next by the sentence below.
    return exception_text(cause) +
           "\n\nThe above exception was the direct cause of the following exception:\n\n" + text;
}

DiagnosticsService::DiagnosticsService(std::optional<std::filesystem::path> log_directory,
                                       DiagnosticsOptions options)
    : options_(std::move(options)) {
    std::filesystem::path preferred =
        log_directory ? *log_directory : default_log_directory(options_.app_name);
    // Only an OsError leads to the fallback. open_logger sets the members after the sink has
    // opened, so a failed first attempt leaves none of them set, and a failure of the fallback
    // leaves the constructor.
    try {
        create_private_directories(preferred);
        open_logger(preferred);
        return;
    } catch (const OsError&) {
    }
    open_logger(ensure_private_temp_subfolder(options_.app_name, "logs"));
}

DiagnosticsService::~DiagnosticsService() {
    // An exception leaving a destructor would end the program; a caller who needs to know of a
    // failed flush calls close first.
    try {
        close();
    } catch (...) {
    }
}

void DiagnosticsService::open_logger(const std::filesystem::path& folder) {
    auto path = folder / std::string(LOG_FILE_NAME);
    auto sink = std::make_shared<RotatingLogSink>(path, options_.max_bytes, options_.backup_count);
    logger_ = make_logger(std::move(sink));
    log_directory_ = folder;
    log_path_ = path;
}

std::vector<std::string> DiagnosticsService::recent_events() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return {recent_events_.begin(), recent_events_.end()};
}

void DiagnosticsService::record_event(std::string_view topic, const Json& payload) {
    std::string line = event_line(topic, payload);
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        recent_events_.push_back(std::move(line));
        while (recent_events_.size() > RECENT_EVENT_LIMIT) recent_events_.pop_front();
    }
    // Called after the block because refresh_context locks the same mutex, which is not recursive.
    refresh_context();
}

void DiagnosticsService::set_context_provider(ContextProvider provider) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        provider_ = std::move(provider);
        // The thread that sets the provider becomes the only one refresh_context will run it on.
        provider_thread_ = std::this_thread::get_id();
    }
    refresh_context();
}

// Failures become a "context_error" entry, so a broken provider still leaves a usable report. An
// absent context, or one that is not a mapping, counts as empty.
Json DiagnosticsService::call_provider(const ContextProvider& provider) {
    try {
        std::optional<Json> context = provider();
        if (!context || !context->is_object()) return Json::object();
        return std::move(*context);
    } catch (const std::exception& e) {
        return Json{{"context_error", e.what()}};
    } catch (...) {
        return Json{{"context_error", exception_type_name(std::current_exception())}};
    }
}

void DiagnosticsService::refresh_context() {
    ContextProvider provider;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (!provider_ || provider_thread_ != std::this_thread::get_id()) return;
        provider = provider_;
    }
    // The provider reads application state, so it runs outside the lock.
    Json context = call_provider(provider);
    std::lock_guard<std::mutex> lock(state_mutex_);
    context_snapshot_ = std::move(context);
}

// An empty result, as without a provider, appears in the report as <unavailable>.
Json DiagnosticsService::context_for_report() {
    bool has_provider = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        has_provider = static_cast<bool>(provider_);
        if (!has_provider) return Json::object();
    }
    refresh_context();  // a no-op off the provider's thread: workers read the last snapshot
    std::lock_guard<std::mutex> lock(state_mutex_);
    return context_snapshot_;
}

ExceptionReport DiagnosticsService::report_exception(const std::exception_ptr& error,
                                                     std::string_view source) {
    ExceptionReport report;
    report.timestamp = iso_local_seconds_offset();
    report.report_id = crash_reference();
    report.source = std::string(source);
    const std::string text = exception_text(error);

    Json context = context_for_report();
    std::vector<std::string> events = recent_events();

    std::vector<std::string> lines = {
        "Report ID: " + report.report_id,
        "Time: " + report.timestamp,
        "Application: " + options_.app_name + " " + options_.app_version,
        "Source: " + report.source,
        "Platform: " + platform_line(),
        runtime_line(),
        "",
        "Application context:"};
    if (context.empty()) {
        lines.push_back("<unavailable>");
    } else {
        std::vector<std::string> keys;
        for (auto it = context.begin(); it != context.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        for (const auto& key : keys)
            lines.push_back(key + ": " + safe_value(key, context[key], CONTEXT_VALUE_LIMIT));
    }
    lines.push_back("");
    lines.push_back("Recent operations:");
    if (events.empty()) lines.push_back("<none>");
    for (auto& line : events) lines.push_back(std::move(line));
    lines.push_back("");
    lines.push_back("Exception:");
    lines.push_back(text);

    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) report.details += '\n';
        report.details += lines[i];
    }
    report.summary = exception_type_name(error) + ": " + exception_message(error);
    // The same ID goes into the log and the returned report, so the two can be matched. After
    // close this logs nothing, but the report is still returned in full.
    write(Level::error, "CRASH REPORT " + report.report_id + "\n" + report.details);
    report.log_path = log_path_.string();
    return report;
}

void DiagnosticsService::write(Level level, const std::string& text) {
    // Callers may log from workers while close() runs on the UI thread; hold our own copy.
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        logger = logger_;
    }
    if (!logger) return;
    auto spd_level = level == Level::info      ? spdlog::level::info
                     : level == Level::warning ? spdlog::level::warn
                                               : spdlog::level::err;
    // Passed as a plain view and not as a format string, so braces in the text are logged
    // unchanged.
    logger->log(spd_level, spdlog::string_view_t(text.data(), text.size()));
}

void DiagnosticsService::close() {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Taking the pointer out under the lock makes a second close find nothing and return.
        logger.swap(logger_);
    }
    if (!logger) return;
    std::exception_ptr first_error;
    for (auto& sink : logger->sinks()) {
        try {
            sink->flush();
            // Closing waits for the sink's lock, so an entry being written is finished first.
            if (auto* file_sink = dynamic_cast<RotatingLogSink*>(sink.get())) file_sink->close();
        } catch (...) {
            // The first error is kept until the loop has tried the remaining sinks, and is then
            // thrown.
            if (!first_error) first_error = std::current_exception();
        }
    }
    logger->sinks().clear();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace quorrin
