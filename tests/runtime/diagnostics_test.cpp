/*
 * Tests of the diagnostics code: where the log folder goes, how values, events and exceptions
 * become text, and what DiagnosticsService writes, reports and falls back to. The plain TESTs call
 * free functions, while the TEST_F cases build a service below root_, a folder that SetUp empties
 * and TearDown deletes. Those cases log, record events or report an exception, then inspect the
 * returned report, the log read back from disk, or the mode and owner of what was created. Tests
 * of the fall-back point TMPDIR at root_ through ScopedEnv, so whatever the service creates there
 * is removed as well.
 */
#include "runtime/diagnostics.h"

#include "annotation_core/base/errors.h"

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid after the environment changes. A null value means the
        // variable is to be absent, which is different from an empty one.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that did not exist before is removed again instead of being left as an empty
        // string.
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable was not set at construction; an optional holding "" means it was set
    // to an empty value.
    std::optional<std::string> old_;
};

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel processes apart. The path
        // is fixed here, before a test body redirects TMPDIR, so a later change of the variable
        // does not move root_.
        root_ = fs::temp_directory_path() / ("diag-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an aborted run may still be there and would
        // upset tests that count or look for files.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A file that cannot be opened gives an empty string and no error, so a missing log shows up
    // as a failed text match in the caller.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    fs::path root_;
};

TEST(DiagnosticsFolders, DefaultLogDirectoryFollowsTheEnvironment) {
    struct Case {
        const char* log_dir;
        const char* local_app_data;
        const char* app_name;
        fs::path expected;
    };
    // The rows show the order of choice: QUORRIN_LOG_DIR as it stands, then LOCALAPPDATA with the
    // application name and "logs", then a hidden folder under HOME. An empty variable counts as
    // unset, as rows two and four show. Only the HOME form changes the name: "My Big App" becomes
    // ".my_big_app".
    const Case cases[] = {
        {"/srv/logs", "/lad", "Quorrin Studio", "/srv/logs"},
        {"", "/lad", "Quorrin Studio", "/lad/Quorrin Studio/logs"},
        {nullptr, "/lad", "Quorrin Studio", "/lad/Quorrin Studio/logs"},
        {nullptr, "", "Quorrin Studio", "/home/u/.quorrin_studio/logs"},
        {nullptr, nullptr, "My Big App", "/home/u/.my_big_app/logs"},
    };
    // HOME is pinned for the whole loop, since the last two rows are built from it and would
    // otherwise depend on the account running the test.
    ScopedEnv home("HOME", "/home/u");
    for (const auto& c : cases) {
        ScopedEnv log_dir("QUORRIN_LOG_DIR", c.log_dir);
        ScopedEnv lad("LOCALAPPDATA", c.local_app_data);
        EXPECT_EQ(default_log_directory(c.app_name), c.expected)
            << (c.log_dir ? c.log_dir : "(unset)") << " / "
            << (c.local_app_data ? c.local_app_data : "(unset)");
    }
}

TEST(DiagnosticsValues, SafeValueRedactsAndCuts) {
    struct Case {
        std::string key;
        Json value;
        std::size_t limit;
        std::string expected;
    };
    // With its quotes this text has 302 characters, over the limit of 240. The cut keeps the first
    // 237, that is the opening quote and 236 letters, and adds three dots, which makes exactly
    // 240; the closing quote is lost.
    const std::string long_text(300, 'x');
    // A key is redacted when it contains a sensitive word anywhere and in any case, whatever the
    // value is, even null or a number. Other values are written as True, None or quoted text, with
    // double quotes when the text holds a single one. 238 letters plus two quotes are exactly 240
    // characters, so that row is not cut.
    const std::vector<Case> cases = {
        {"api_key_hint", "visible?", 240, "<redacted>"},
        {"Authorization", "Bearer abc", 240, "<redacted>"},
        {"tokens_count", 12, 240, "<redacted>"},
        {"user_PassWord", nullptr, 240, "<redacted>"},
        {"dirty", true, 240, "True"},
        {"path", nullptr, 240, "None"},
        {"name", "it's", 240, "\"it's\""},
        {"count", 3, 240, "3"},
        {"text", long_text, 240, "'" + std::string(236, 'x') + "..."},
        {"text", std::string(238, 'x'), 240, "'" + std::string(238, 'x') + "'"},
        // Cut by characters, not bytes: the result is 10 characters of which 6 are two-byte.
        {"umlauts", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4",
         10, "'\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_value(c.key, c.value, c.limit), c.expected) << c.key;
    }
    // The text is plain ASCII, so bytes and characters agree here and size() can check that the
    // dots count towards the limit.
    EXPECT_EQ(safe_value("text", long_text, 240).size(), 240u);
}

TEST(DiagnosticsValues, EventLineSortsKeysAndOmitsEmptyPayload) {
    // The payload is given with shape_count first, so the expected text proves that the keys are
    // sorted and not merely printed in the order given.
    EXPECT_EQ(event_line("document.changed", Json{{"shape_count", 3}, {"dirty", true}}),
              "document.changed (dirty=True, shape_count=3)");
    EXPECT_EQ(event_line("document.reset", Json::object()), "document.reset");
    // Payload values pass through the same redaction and quoting as safe_value.
    EXPECT_EQ(event_line("x", Json{{"secret", "s3"}, {"b", "t"}}), "x (b='t', secret=<redacted>)");
}

TEST(DiagnosticsValues, FillPlaceholders) {
    using Args = std::vector<std::string>;
    // Arguments are used from left to right, one for each %s, and "%%" gives a single percent sign
    // without using one.
    EXPECT_EQ(fill_placeholders("Autosave completed: %s (%s shapes)", Args{"a.json", "3"}),
              "Autosave completed: a.json (3 shapes)");
    EXPECT_EQ(fill_placeholders("100%% of %s", Args{"it"}), "100% of it");
    // A mismatch is no error: a %s without an argument stays in the text, and a surplus argument
    // is dropped, as the next line shows. Other forms such as %d are plain text.
    EXPECT_EQ(fill_placeholders("%s and %s", Args{"one"}), "one and %s");
    EXPECT_EQ(fill_placeholders("no placeholder", Args{"dropped"}), "no placeholder");
    EXPECT_EQ(fill_placeholders("%d stays", Args{}), "%d stays");
}

TEST(DiagnosticsValues, ExceptionTextNamesTypeMessageAndCauses) {
    std::exception_ptr error;
    try {
        try {
            throw std::out_of_range("index 7");
        } catch (...) {
            // throw_with_nested stores the exception being handled, so it has to be called inside
            // this catch block. The object it throws has a type derived from both runtime_error
            // and nested_exception, yet the report must name std::runtime_error.
            std::throw_with_nested(std::runtime_error("loading failed"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const std::string text = exception_text(error);
    EXPECT_THAT(text, StartsWith("Call stack (most recent call last):\n"));
    // The line breaks in the search texts make sure that the type starts a line of its own and is
    // not found inside a stack frame.
    const std::size_t cause = text.find("\nstd::out_of_range: index 7\n");
    const std::size_t link = text.find("direct cause");
    const std::size_t outer = text.find("\nstd::runtime_error: loading failed");
    // find gives npos, the largest value, when nothing is found. The two comparisons therefore
    // fail if the cause or the link is missing, but a missing outer error would pass them, which
    // is why it is checked separately.
    EXPECT_LT(cause, link);
    EXPECT_LT(link, outer);
    EXPECT_NE(outer, std::string::npos);
    EXPECT_TRUE(text.ends_with("std::runtime_error: loading failed")) << text;
    // A thrown value need not derive from std::exception; its type name is still available.
    EXPECT_EQ(exception_type_name(std::make_exception_ptr(42)), "int");
}

// Crash reports used to give the type and message alone; they now name the calls that led to
// the throw, taken where it was thrown, so the function that raised the error is named even
// when the report is made elsewhere (here: in the test body, or on another thread).
[[gnu::noinline]] void read_the_known_file(volatile bool fail) {
    if (fail) throw ValueError("The known file cannot be read.");
}
// Not inlined, so that the function has a frame of its own and its name can be found in the
// recorded stack.
[[gnu::noinline]] void open_through_a_caller() {
    // The volatile flag hides from the compiler that the call below will throw, so it cannot treat
    // the code after it as unreachable.
    volatile bool fail = true;
    read_the_known_file(fail);
    asm volatile("");  // keeps this frame: no tail call
}

TEST_F(DiagnosticsTest, ACrashReportNamesTheFunctionThatRaisedTheError) {
    DiagnosticsService service(root_);
    // Both errors are caught first and reported later from the test body, so the stack in the
    // report has to come from the throw and not from the place of the report.
    std::exception_ptr here, elsewhere;
    try {
        open_through_a_caller();
    } catch (...) {
        here = std::current_exception();
    }
    std::thread worker([&] {
        try {
            open_through_a_caller();
        } catch (...) {
            elsewhere = std::current_exception();
        }
    });
    // The join makes the worker's write to elsewhere visible before the loop reads it.
    worker.join();
    for (const std::exception_ptr& error : {here, elsewhere}) {
        const std::string details = service.report_exception(error).details;
        // The searches for the two functions start at the exception section, so a match elsewhere
        // in the report does not count. If the section is missing they start at npos and find
        // nothing.
        const std::size_t stack = details.find("\nException:\nCall stack (most recent call last):\n");
        const std::size_t caller = details.find("open_through_a_caller", stack);
        const std::size_t raiser = details.find("read_the_known_file", stack);
        const std::size_t message = details.find("\nquorrin::ValueError: The known file cannot be read.");
        ASSERT_NE(stack, std::string::npos) << details;
        // The most recent call comes last, so the caller must stand above the function that threw,
        // and both above the message.
        EXPECT_LT(caller, raiser) << details;
        EXPECT_LT(raiser, message) << details;
        EXPECT_TRUE(details.ends_with("quorrin::ValueError: The known file cannot be read."));
    }
    // An exception made without a throw shows the calls that led to the report instead.
    const std::string made = exception_text(std::make_exception_ptr(std::logic_error("made")));
    // The test framework builds a class name from the test's name, so the frame of the running
    // test body contains this text.
    EXPECT_THAT(made, HasSubstr("ACrashReportNamesTheFunctionThatRaisedTheError"));
    EXPECT_TRUE(made.ends_with("\nstd::logic_error: made"));
}

TEST_F(DiagnosticsTest, EntriesHaveTimeLevelThreadAndMessage) {
    // SetUp creates root_ alone, so the service has to create both missing levels itself.
    DiagnosticsService service(root_ / "a" / "b");
    EXPECT_EQ(service.log_directory(), root_ / "a" / "b");
    EXPECT_EQ(service.log_path(), root_ / "a" / "b" / "application.log");
    set_current_thread_name("MainThread");
    service.info("Application startup: %s %s", service.app_name(), service.app_version());
    std::thread worker([&] {
        set_current_thread_name("quorrin-task_0");
        // A path argument is written as plain text, without the quotes that a stream would put
        // around it.
        service.warning("Autosave failed: %s", fs::path("/x/y.json"));
    });
    worker.join();
    // An event goes to the ring used by crash reports. The exact list of lines expected below
    // shows that it is not written to the log.
    service.record_event("document.changed", Json{{"dirty", true}});
    service.close();
    service.info("after close");  // dropped

    const std::string log = read(service.log_path());
    const std::regex entry(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \| (INFO|WARNING|ERROR) \| [^|]+ \| .*$)");
    std::istringstream lines(log);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
        // The time takes 23 characters, such as "2024-01-02 03:04:05,678", and the separator " | "
        // three more, so position 26 is where the level begins.
        all.push_back(line.substr(26));
    }
    EXPECT_THAT(all, ElementsAre("INFO | MainThread | Application startup: Quorrin Studio 2.2.0",
                                 "WARNING | quorrin-task_0 | Autosave failed: /x/y.json"));
    service.close();  // a second close finds nothing to do
}

TEST_F(DiagnosticsTest, RingKeepsTheLastThirtyEventsForTheReport) {
    DiagnosticsService service(root_);
    // One event more than the ring holds, so event.1 is pushed out and event.2 becomes the oldest.
    for (int i = 1; i <= 31; ++i) service.record_event("event." + std::to_string(i), Json{{"n", i}});
    auto events = service.recent_events();
    // An assertion that stops the test, because front() and back() must not be called on an empty
    // container.
    ASSERT_EQ(events.size(), 30u);
    EXPECT_EQ(events.front(), "event.2 (n=2)");
    EXPECT_EQ(events.back(), "event.31 (n=31)");

    const auto report = service.report_exception(std::make_exception_ptr(std::logic_error("x")));
    const std::string details = report.details;
    const auto ops = details.find("Recent operations:\nevent.2 (n=2)\nevent.3 (n=3)\n");
    EXPECT_NE(ops, std::string::npos);
    EXPECT_THAT(details, HasSubstr("event.31 (n=31)\n\nException:\n"));
    // The space after the number matters: without it the search would also find event.10 to
    // event.19, which are still in the ring.
    EXPECT_EQ(details.find("event.1 "), std::string::npos);
}

TEST_F(DiagnosticsTest, CrashReportLayoutAndLogEntry) {
    DiagnosticsService service(root_);
    std::exception_ptr error = std::make_exception_ptr(std::runtime_error("disk on fire"));
    const auto bare = service.report_exception(error);
    EXPECT_EQ(bare.source, "Unhandled");
    EXPECT_EQ(bare.summary, "std::runtime_error: disk on fire");
    EXPECT_EQ(bare.log_path, service.log_path().string());
    EXPECT_TRUE(std::regex_match(bare.report_id, std::regex("[0-9A-F]{12}")));
    EXPECT_TRUE(std::regex_match(bare.timestamp,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    EXPECT_THAT(bare.details, HasSubstr("\n\nApplication context:\n<unavailable>\n\n"
                                        "Recent operations:\n<none>\n\nException:\n"
                                        "Call stack (most recent call last):\n"));
    EXPECT_TRUE(bare.details.ends_with("\nstd::runtime_error: disk on fire"));

    service.set_context_provider([] {
        // The keys are deliberately out of order and one holds a sensitive word, to show that the
        // context is sorted and redacted like an event payload.
        return Json{{"shape_count", 2}, {"api_token", "abc"}, {"image_path", std::string(600, 'p')}};
    });
    service.record_event("document.changed");
    const auto full = service.report_exception(error, "Tk callback");
    // The same exception reported twice gives two reports, each with its own id.
    EXPECT_NE(full.report_id, bare.report_id);
    std::vector<std::string> lines;
    std::istringstream in(full.details);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Stops the test before the fixed line numbers below could reach past the end of the vector.
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Report ID: " + full.report_id);
    EXPECT_EQ(lines[1], "Time: " + full.timestamp);
    EXPECT_EQ(lines[2], "Application: Quorrin Studio 2.2.0");
    EXPECT_EQ(lines[3], "Source: Tk callback");
    EXPECT_THAT(lines[4], StartsWith("Platform: Linux "));
    EXPECT_THAT(lines[5], StartsWith("Runtime: "));
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "Application context:");
    EXPECT_EQ(lines[8], "api_token: <redacted>");
    // One quote, 496 letters and three dots are 500 characters, so context values are cut at a
    // higher limit than the 240 used in the safe_value cases.
    EXPECT_EQ(lines[9], "image_path: '" + std::string(496, 'p') + "...");
    EXPECT_EQ(lines[10], "shape_count: 2");
    EXPECT_EQ(lines[12], "Recent operations:");
    EXPECT_EQ(lines[13], "document.changed");

    const std::string log = read(service.log_path());
    EXPECT_THAT(log, HasSubstr(" | ERROR | "));
    // The details are logged word for word under one header line, so the lines of a crash entry
    // after the first carry no time, level or thread.
    EXPECT_THAT(log, HasSubstr("CRASH REPORT " + full.report_id + "\n" + full.details + "\n"));
}

TEST_F(DiagnosticsTest, ContextProviderFailuresDoNotStopTheReport) {
    DiagnosticsService service(root_);
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // to return void, which does not fit the provider.
    service.set_context_provider([]() -> std::optional<Json> { throw std::runtime_error("gone"); });
    auto report = service.report_exception(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_THAT(report.details, HasSubstr("Application context:\ncontext_error: 'gone'\n"));

    // A context that is valid JSON but not an object has no keys to list and is treated as if
    // there were none.
    service.set_context_provider([]() -> std::optional<Json> { return Json::array({1, 2}); });
    report = service.report_exception(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_THAT(report.details, HasSubstr("Application context:\n<unavailable>\n"));
}

TEST_F(DiagnosticsTest, WorkerReportsReadTheSnapshotNotLiveState) {
    DiagnosticsService service(root_);
    int live_value = 1;
    // Atomic because a provider call from the worker would change it there while the test body
    // owns the variable.
    std::atomic<int> calls_off_thread{0};
    const auto ui_thread = std::this_thread::get_id();
    service.set_context_provider([&]() -> std::optional<Json> {
        if (std::this_thread::get_id() != ui_thread) ++calls_off_thread;
        return Json{{"shape_count", live_value}};
    });
    // Recording an event runs the provider on the calling thread and keeps the result, which a
    // report from another thread then uses.
    service.record_event("document.changed");  // snapshot: 1
    live_value = 5;                           // changed without an event
    ExceptionReport report;
    std::thread worker([&] {
        set_current_thread_name("quorrin-task_1");
        report = service.report_exception(std::make_exception_ptr(std::runtime_error("w")),
                                          "Thread: quorrin-task_1");
    });
    worker.join();
    EXPECT_EQ(calls_off_thread.load(), 0);
    // The worker's report must show 1, the value at the last event; 5 would mean that the provider
    // ran again for the report.
    EXPECT_THAT(report.details, HasSubstr("shape_count: 1\n"));
    EXPECT_THAT(read(service.log_path()), HasSubstr(" | ERROR | quorrin-task_1 | CRASH REPORT "));
}

TEST_F(DiagnosticsTest, RotationKeepsFiveBackups) {
    const std::uint64_t max_bytes = 1000;
    DiagnosticsService service(root_, {.max_bytes = max_bytes, .backup_count = 5});
    const std::string message(100, 'm');  // about 140 bytes per entry: 7 entries per file
    // 56 entries of about 140 bytes are roughly 7800 bytes, while the live file and five backups
    // hold at most 6000, so the oldest backups have to be dropped along the way.
    for (int i = 0; i < 7 * 8; ++i) service.info("%s", message);
    service.close();
    for (int i = 1; i <= 5; ++i) {
        const fs::path backup = root_ / ("application.log." + std::to_string(i));
        ASSERT_TRUE(fs::exists(backup)) << backup;
        EXPECT_LT(fs::file_size(backup), max_bytes);
        // A file is rotated when the next entry would not fit. An entry is shorter than 200 bytes,
        // so a full backup ends less than that below the limit.
        EXPECT_GT(fs::file_size(backup), max_bytes - 200);
    }
    EXPECT_FALSE(fs::exists(root_ / "application.log.6"));
    EXPECT_LT(fs::file_size(root_ / "application.log"), max_bytes);
}

TEST_F(DiagnosticsTest, UncreatableFolderFallsBackToAPrivateTemporaryFolder) {
    ScopedEnv tmp("TMPDIR", root_.c_str());
    // A folder cannot be created below a regular file, not even by root, so the requested path
    // fails whoever runs the test.
    std::ofstream(root_ / "plain_file") << "x";
    DiagnosticsService service(root_ / "plain_file" / "logs");
    const fs::path private_folder = root_ / ("Quorrin Studio-" + std::to_string(::geteuid()));
    EXPECT_EQ(service.log_directory(), private_folder / "logs");
    struct stat info {};
    ASSERT_EQ(::stat(private_folder.c_str(), &info), 0);
    // Compared exactly, so that a permission bit for the group or others fails as well as a
    // missing one for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    service.info("kept");
    EXPECT_THAT(read(service.log_path()), HasSubstr("| kept\n"));
}

TEST_F(DiagnosticsTest, UnopenableLogFileFallsBackToo) {
    ScopedEnv tmp("TMPDIR", root_.c_str());
    fs::create_directories(root_ / "logs" / "application.log");  // a folder where the file goes
    DiagnosticsService service(root_ / "logs");
    // The folder itself could be used, but its log file cannot be opened, so the whole log
    // directory moves to the fall-back.
    EXPECT_EQ(service.log_directory(),
              root_ / ("Quorrin Studio-" + std::to_string(::geteuid())) / "logs");
}

// The predictable fall-back name taken by another user used to send the log to standard
// error; an own world-writable one was trusted with what had been planted in it.
TEST_F(DiagnosticsTest, UnsafeFallbackFolderGivesWayToAFreshPrivateOne) {
    ScopedEnv tmp("TMPDIR", root_.c_str());
    std::ofstream(root_ / "plain_file") << "x";
    const std::string predictable = "Quorrin Studio-" + std::to_string(::geteuid());
    const fs::path victim = root_ / "victim.txt";

    enum class Plant { foreign_owner, world_writable_with_link };
    for (Plant plant : {Plant::foreign_owner, Plant::world_writable_with_link}) {
        SCOPED_TRACE(static_cast<int>(plant));
        // Each round starts with a newly planted folder, without the owner, mode or link left by
        // the round before.
        fs::remove_all(root_ / predictable);
        fs::create_directories(root_ / predictable / "logs");
        if (plant == Plant::foreign_owner) {
            if (::geteuid() != 0) continue;  // only root can hand a folder to someone else
            ASSERT_EQ(::chown((root_ / predictable).c_str(), 4242, 4242), 0);
        } else {
            // The link points to a file that does not exist. Opening the log through it would
            // create victim.txt, which the last check of the loop looks for.
            fs::create_symlink(victim, root_ / predictable / "logs" / "application.log");
            fs::permissions(root_ / predictable, fs::perms::all);
        }
        DiagnosticsService service(root_ / "plain_file" / "logs");
        // The log directory is the "logs" folder inside the private one, so its parent is the
        // folder to check. Its name is the predictable one plus a dash and a further part.
        const fs::path folder = service.log_directory().parent_path();
        EXPECT_EQ(folder.parent_path(), root_);
        EXPECT_THAT(folder.filename().string(), StartsWith(predictable + "-"));
        EXPECT_EQ(service.log_directory().filename(), "logs");
        struct stat info {};
        // lstat looks at the name itself, so a link to a folder would not pass as a folder.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        service.info("kept");
        const auto report = service.report_exception(std::make_exception_ptr(std::runtime_error("e")));
        EXPECT_EQ(report.log_path, service.log_path().string());
        EXPECT_THAT(read(service.log_path()), HasSubstr("| kept\n"));
        EXPECT_FALSE(fs::exists(victim));
    }
}

// A planted application.log link used to make the program append to another file.
TEST_F(DiagnosticsTest, LogIsNeverOpenedThroughALinkOrAPipe) {
    ScopedEnv tmp("TMPDIR", root_.c_str());
    const fs::path logs = root_ / "logs";
    const fs::path victim = root_ / "victim.txt";
    enum class Plant { link_to_file, dangling_link, pipe };
    for (Plant plant : {Plant::link_to_file, Plant::dangling_link, Plant::pipe}) {
        SCOPED_TRACE(static_cast<int>(plant));
        fs::remove_all(logs);
        fs::remove(victim);
        fs::create_directories(logs);
        if (plant == Plant::link_to_file) std::ofstream(victim) << "precious";
        if (plant == Plant::pipe) {
            // Opening a pipe for writing normally waits until someone reads from it, so a plain
            // open here would hang the test instead of failing.
            ASSERT_EQ(::mkfifo((logs / "application.log").c_str(), 0600), 0);
        } else {
            fs::create_symlink(victim, logs / "application.log");
        }
        DiagnosticsService service(logs);
        // The fall-back folder made in the first round is still there in the later ones. It
        // belongs to this user and is private, so it is used again under the same name without a
        // suffix.
        EXPECT_EQ(service.log_directory(),
                  root_ / ("Quorrin Studio-" + std::to_string(::geteuid())) / "logs");
        service.info("entry");
        service.close();
        if (plant == Plant::link_to_file) EXPECT_EQ(read(victim), "precious");
        else EXPECT_FALSE(fs::exists(victim));
    }
}

TEST_F(DiagnosticsTest, NewLogFoldersAndFilesAreOwnerOnly) {
    // With this mask, default modes would give 0755 folders and 0644 files, so the stricter modes
    // expected below must come from the service. The mask applies to the whole process and is put
    // back after the block.
    const mode_t old_mask = ::umask(022);
    const fs::path logs = root_ / "home" / ".quorrin_studio" / "logs";
    {
        DiagnosticsService service(logs, {.max_bytes = 400, .backup_count = 2});
        // Each entry takes at least 137 bytes, so two fit into 400 and three do not. Six entries
        // fill the log and both backups, which lets the modes of rotated files be checked too.
        for (int i = 0; i < 6; ++i) service.info("%s", std::string(100, 'r'));
    }
    ::umask(old_mask);
    const auto mode_of = [](const fs::path& path) {
        struct stat info {};
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode_of(root_ / "home"), 0700u);
    EXPECT_EQ(mode_of(logs.parent_path()), 0700u);
    EXPECT_EQ(mode_of(logs), 0700u);
    for (const char* name : {"application.log", "application.log.1", "application.log.2"}) {
        EXPECT_EQ(mode_of(logs / name), 0600u) << name;
    }
    // A log an older version left readable to others is made private when opened.
    fs::permissions(logs / "application.log", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    DiagnosticsService again(logs);
    EXPECT_EQ(mode_of(logs / "application.log"), 0600u);
    // An existing folder is the user's choice and keeps its permissions.
    fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    DiagnosticsService third(logs);
    EXPECT_EQ(mode_of(logs), 0750u);
}

TEST_F(DiagnosticsTest, FallbackThatCannotBeCreatedStopsConstruction) {
    ScopedEnv tmp("TMPDIR", root_.c_str());
    std::ofstream(root_ / "plain_file") << "x";
    // A folder name longer than the system allows fails for root as well.
    DiagnosticsOptions options;
    // The fall-back folder's name starts with the application name, so it exceeds the 255 bytes
    // that Linux file systems commonly allow for one name.
    options.app_name = std::string(300, 'n');
    EXPECT_THROW(DiagnosticsService(root_ / "plain_file" / "logs", options), OsError);
}

}  // namespace
}  // namespace quorrin
