// Start-up as a user meets it: the real program started as a process on a virtual X display
// (Xvfb), timed from the moment it is started until its main window is mapped with the title
// that names the opened file, against labelme (Debian's package) opening the same image, as a
// JPEG with its labelme JSON beside it, and the same 500 shapes. An empty start is timed the
// same way, until the mapped main window carries the program's own title.
//
// Runs alternate between the two programs (ours, labelme, ours, ...) so that both see the same
// load on a shared machine; each figure is the median of its runs, reported with the load
// average before and after. At the title, the process's peak memory (VmHWM) and the number of
// shared libraries it has mapped are read from /proc. A start of `quorrin-studio --version`
// (the libraries and nothing else) gives the part before `main`.
//
//   startup_process_bench [--runs=N] [Google Benchmark flags]
//
// The figures are collected first and then reported through Google Benchmark as manual times.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "annotation_core/base/version_info.h"
#include "annotation_core/document/annotation_state.h"
#include "annotation_core/formats/image_files.h"
#include "annotation_core/formats/project_payloads.h"
#include "annotation_core/json/json_files.h"
#include "big_project_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorrin::Json;

// posix_spawn searches no PATH, so both programs are named by their full path; main also tests
// this one for existence and leaves labelme out when it is absent.
constexpr const char* kLabelme = "/usr/bin/labelme";
constexpr const char* kXvfb = "/usr/bin/Xvfb";
// The limit for one start, counted from just before the process is spawned: two minutes.
constexpr int kRunTimeoutMs = 120000;

// The floating-point duration keeps the part below a millisecond, so 1500 microseconds give 1.5.
double milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// The first three fields are the averages over 1, 5 and 15 minutes; the process counts after them
// are left unread.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The one-minute average alone, as a number that can go through a median. It stays 0 when the file
// cannot be read.
double load_one() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    file >> one;
    return one;
}

// --- the fixture files -----------------------------------------------------------------------

struct Files {
    fs::path folder, project, jpeg, labelme_json;
};

Files write_files(const fs::path& folder) {
    // Aggregate initialisation, so the paths must stand in the order in which Files declares its
    // fields.
    Files files{folder, folder / "big.quorproj", folder / "scan.jpg", folder / "scan.json"};
    const cv::Mat rgb = quorrin::bench::make_big_image();
    const Json shapes = quorrin::bench::make_big_shapes();

    // The project carries the picture inside it as a PNG, and its stated size comes from the same
    // matrix, so the two agree.
    quorrin::AnnotationState::Fields fields;
    fields.shapes = shapes;
    quorrin::atomic_write_json(
        files.project,
        quorrin::build_project_payload(quorrin::AnnotationState(fields),
                                       quorrin::encode_png_rgb(rgb), "scan.png", rgb.cols,
                                       rgb.rows, 0));

    // OpenCV's encoder takes its channels as BGR; without the conversion red and blue would trade
    // places in the JPEG.
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    quorrin::atomic_write_bytes(files.jpeg, std::string(jpeg.begin(), jpeg.end()));

    // labelme's own file layout, the image beside it rather than inside.
    Json labelme_shapes = Json::array();
    // The points are passed on unchanged, so both programs draw the same outlines; only the keys
    // around them differ.
    for (const Json& shape : shapes) {
        labelme_shapes.push_back({{"label", shape["name"]},
                                  {"points", shape["points"]},
                                  {"group_id", nullptr},
                                  {"shape_type", "polygon"},
                                  {"flags", Json::object()}});
    }
    // With imageData null, labelme reads the picture through imagePath, which is relative to this
    // file. The JSON shares its stem with scan.jpg, which is how labelme finds the shapes when it
    // is given the image.
    quorrin::atomic_write_json(files.labelme_json, Json{{"version", "5.1.1"},
                                                        {"flags", Json::object()},
                                                        {"shapes", std::move(labelme_shapes)},
                                                        {"imagePath", "scan.jpg"},
                                                        {"imageData", nullptr},
                                                        {"imageHeight", rgb.rows},
                                                        {"imageWidth", rgb.cols}});
    return files;
}

// --- the display -----------------------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& cwd, int stdout_fd = -1) {
    // Both arrays only point into the caller's strings and end in a null pointer, as posix_spawn
    // requires. argv needs at least one entry, the path of the program.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order in which they were added, so the directory
    // changes before the streams are opened.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const std::string log = (cwd / "process.log").string();
    // A caller that passes a descriptor gets stdout there; otherwise stdout joins stderr in
    // process.log. The two are opened separately, and O_APPEND keeps them, and later runs in the
    // same folder, from overwriting each other.
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, so the result goes straight
    // to strerror. On success the caller has to reap the child, through stop or waitpid.
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    return pid;
}

// SIGKILL gives the program no chance to ask about unsaved work or to linger, and waitpid then
// reaps it, so that it is gone before the next run starts.
void stop(pid_t pid) {
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so
    // neither may get through.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A private X server; its display number comes back through -displayfd.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& folder) {
        // The write end is passed as a number on the command line. That works because descriptors
        // from a plain pipe stay open across exec.
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
        pid_ = spawn({kXvfb, "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                      "1920x1080x24", "-nolisten", "tcp"},
                     {"PATH=/usr/bin:/bin"}, folder);
        ::close(pipe_fds[1]);
        // The parent has closed its own write end by now, so if Xvfb exits without a word, read
        // returns 0 and the loop ends instead of blocking. Otherwise the loop waits for the whole
        // line: "99" and a newline become the display name ":99".
        std::string number;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number;
    }
    ~VirtualDisplay() { stop(pid_); }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = 0;
    std::string name_;
};

// Watches the top-level windows of a display for the first one that is mapped with a title
// that contains the expected text.
class TitleWatch {
public:
    // Substructure events on the root window report each top-level window as it is created and
    // mapped. The selection must be in place before a program is started, or its window could
    // appear unseen.
    explicit TitleWatch(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns a connection object even on failure, so the error has to be asked
        // for.
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X connection");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        net_wm_name_ = atom("_NET_WM_NAME");
        xcb_flush(connection_);
    }
    ~TitleWatch() { xcb_disconnect(connection_); }

    // The time at which a mapped top-level window first shows a title containing `text` (the
    // whole title when `exact`), or nothing when `deadline` passes first.
    std::optional<Clock::time_point> wait(const std::string& text, bool exact,
                                          Clock::time_point deadline) {
        // Only windows whose creation is read during this wait are tracked, so a window from an
        // earlier run cannot satisfy a later one.
        windows_.clear();
        // An empty start needs the exact comparison: "labelme" as a substring would accept any
        // title that merely contains the word.
        auto matches = [&](const Window& window) {
            if (!window.mapped) return false;
            return exact ? window.title == text : window.title.find(text) != std::string::npos;
        };
        while (Clock::now() < deadline) {
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            // The remaining time can round down to 0 or turn negative after the loop's check, and
            // a negative timeout makes poll wait for ever; hence the minimum of 1 ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ::poll(&fd, 1, static_cast<int>(std::max<long long>(1, left.count())));
            // The queue is drained completely before the next poll. Waiting for a reply below can
            // pull further events off the socket into xcb's own queue, where poll would not see
            // them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // Taken before the requests that follow, so that their round trips to the server
                // do not count towards the start-up time.
                const Clock::time_point now = Clock::now();
                std::optional<xcb_window_t> changed;
                // The top bit only marks events sent by another client; masking it off leaves the
                // event type.
                switch (event->response_type & 0x7f) {
                    case XCB_CREATE_NOTIFY: {
                        const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                        if (created->parent != root_) break;
                        // Property changes are selected first, and title and map state read
                        // afterwards. Whatever happened before the selection is found by the
                        // reads, and whatever happens later arrives as an event, so no change
                        // falls between the two.
                        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                        xcb_change_window_attributes(connection_, created->window,
                                                     XCB_CW_EVENT_MASK, &mask);
                        Window& window = windows_[created->window];
                        // A title set before the selection took effect is read here.
                        window.title = title_of(created->window);
                        // The window may already be mapped by the time its creation is handled; a
                        // map event that follows just sets the flag again.
                        window.mapped = is_mapped(created->window);
                        changed = created->window;
                        break;
                    }
                    case XCB_MAP_NOTIFY: {
                        const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                        auto found = windows_.find(mapped->window);
                        // A window whose creation was not seen in this wait is ignored.
                        if (found == windows_.end()) break;
                        found->second.mapped = true;
                        changed = mapped->window;
                        break;
                    }
                    case XCB_PROPERTY_NOTIFY: {
                        const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                        // A toolkit may set either name property or both. The title is read again
                        // through title_of, so the same preference holds whichever one changed.
                        if (property->atom != XCB_ATOM_WM_NAME && property->atom != net_wm_name_) break;
                        auto found = windows_.find(property->window);
                        if (found == windows_.end()) break;
                        found->second.title = title_of(property->window);
                        changed = property->window;
                        break;
                    }
                    default:
                        break;
                }
                // xcb hands over each event as malloc'ed memory. The window id was copied into
                // `changed`, so it outlives the event.
                std::free(event);
                // Checked after every change to a tracked window, because title and mapping can
                // come in either order and the later of the two completes the match.
                if (changed && matches(windows_[*changed])) return now;
            }
            // On a broken connection xcb returns no more events while the socket stays readable,
            // so without this check the loop would spin until the deadline.
            if (xcb_connection_has_error(connection_)) throw std::runtime_error("X connection lost");
        }
        return std::nullopt;
    }

private:
    struct Window {
        std::string title;
        bool mapped = false;
    };

    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if it is unknown. The watch connects before any
        // program has run, so nobody may have used the name yet.
        auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    std::string property_text(xcb_window_t window, xcb_atom_t property) {
        // The length counts 32-bit units, so at most 4096 bytes are read. Any type is accepted,
        // since the two title properties commonly differ in theirs.
        auto cookie = xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        std::string text;
        // The reply is null when the request failed, for instance because the window is already
        // gone; the text is then empty, as it is for a property that is not set.
        if (reply) {
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return text;
    }

    // The UTF-8 name from _NET_WM_NAME wins, and the older WM_NAME serves only when that one is
    // empty.
    std::string title_of(xcb_window_t window) {
        std::string title = property_text(window, net_wm_name_);
        return title.empty() ? property_text(window, XCB_ATOM_WM_NAME) : title;
    }

    bool is_mapped(xcb_window_t window) {
        auto cookie = xcb_get_window_attributes(connection_, window);
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(connection_, cookie, nullptr);
        // Anything but unmapped counts, including a window that is mapped but not viewable.
        const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(reply);
        return mapped;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
    // Top-level windows created during the current wait, by their X id.
    std::map<xcb_window_t, Window> windows_;
};

// --- one run ---------------------------------------------------------------------------------

struct Sample {
    double ms = 0;
    // This and the library count stay 0 in the `--version` runs, where the process has exited
    // before anything could be read.
    double peak_mib = 0;
    int libraries = 0;
    double load = 0;
};

// The kernel gives the figure in kB: from "VmHWM:   204800 kB" stod skips the spaces, stops at the
// unit and yields 204800, which makes 200 MiB. The process must still be running, since the line
// disappears with its memory; the result is then 0.
double peak_mib_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// A library has one line for each of its mapped segments, so the paths go into a set and count
// once. The search for ".so" anywhere in the path also finds versioned names such as libm.so.6;
// lines without a slash, such as the heap, are skipped.
int libraries_of(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find(".so") != std::string::npos) files.insert(file);
    }
    return static_cast<int>(files.size());
}

struct Program {
    // Also names the program's home folder, so runs of one program share a home and different
    // programs do not.
    std::string name;
    std::vector<std::string> argv;
    std::string title;
    // True when the window title must equal `title` instead of containing it.
    bool exact = false;
};

struct Bench {
    Files files;
    std::string display;
    fs::path scratch;
    // Not owned. It has to be set before `run`, which uses it unchecked.
    TitleWatch* watch = nullptr;

    // The child gets this list and nothing from the caller's environment, so the settings and
    // session of whoever runs the benchmark have no influence. Each program writes below its own
    // home.
    std::vector<std::string> environment(const fs::path& home) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "DISPLAY=" + display,
                                        "HOME=" + home.string(),
                                        "XDG_RUNTIME_DIR=" + (scratch / "runtime").string(),
                                        "QT_QPA_PLATFORM=xcb",
                                        "LANG=C.UTF-8",
                                        "QUORRIN_LOG_DIR=" + (home / "logs").string(),
                                        "QUORRIN_RECOVERY_DIR=" + (home / "recovery").string(),
                                        "QUORRIN_VARU_CONFIG_DIR=" + (home / "settings").string()};
        return env;
    }

    Sample run(const Program& program) const {
        const fs::path home = scratch / ("home-" + program.name);
        fs::create_directories(home);
        Sample sample;
        // Read before the clock starts, so that it costs the measured time nothing.
        sample.load = load_one();
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(program.argv, environment(home), files.folder);
        // The deadline counts from the start of the process, not from the call.
        const auto shown = watch->wait(program.title, program.exact,
                                       start + std::chrono::milliseconds(kRunTimeoutMs));
        // Memory and libraries can be read only while the process lives, so this comes before
        // stop.
        if (shown) {
            sample.ms = milliseconds(*shown - start);
            sample.peak_mib = peak_mib_of(pid);
            sample.libraries = libraries_of(pid);
        }
        // The process is stopped before a missing window is reported, so a timeout does not leave
        // it running.
        stop(pid);
        if (!shown) throw std::runtime_error(program.name + ": no window titled \"" + program.title + "\"");
        return sample;
    }

    // Until the process has exited: the libraries, the dynamic linker and `main` up to its first
    // answer.
    double version_round_trip(const Program& program) const {
        const fs::path home = scratch / "home-version";
        fs::create_directories(home);
        // The version text goes to /dev/null; stderr still reaches the log.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(program.argv, environment(home), files.folder, null_fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // waitpid has returned at this point, so the time includes the process's own shutdown.
        const double ms = milliseconds(Clock::now() - start);
        ::close(null_fd);
        return ms;
    }
};

struct Figure {
    std::string name;
    std::vector<Sample> samples;
    std::string load_before, load_after;
};

// Works on its own copy, so the caller's order is kept. An even count gives the mean of the middle
// two: 1, 2, 4, 9 give 3. No values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// `field` picks one number out of a sample, so the same code serves times, memory, library counts
// and loads.
template <typename F>
double median_of(const std::vector<Sample>& samples, F field) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(field(sample));
    return median(values);
}

// Outlives main's try block because the registered benchmarks hold pointers to its elements;
// nothing may be added once they are registered.
std::vector<Figure> figures;

void report(benchmark::State& state, const Figure* figure) {
    // Nothing is measured here: the loop hands over the median already collected. Google Benchmark
    // expects seconds, so 250 ms go in as 0.25.
    for (auto _ : state) state.SetIterationTime(median_of(figure->samples, [](const Sample& s) { return s.ms; }) / 1000.0);
    state.counters["runs"] = static_cast<double>(figure->samples.size());
    state.counters["peak_MiB"] = median_of(figure->samples, [](const Sample& s) { return s.peak_mib; });
    state.counters["libraries"] = median_of(figure->samples, [](const Sample& s) { return s.libraries; });
    state.counters["load_1min"] = median_of(figure->samples, [](const Sample& s) { return s.load; });
    state.SetLabel("load " + figure->load_before + " -> " + figure->load_after);
}

// Takes --runs out of argv by moving the other arguments forward and lowering argc: with
// "--runs=3" and one benchmark flag, argc drops from 3 to 2. The last --runs wins, and values
// below 1 become 1.
int parse_runs(int& argc, char** argv) {
    int runs = 5;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::stoi(arg.substr(7)));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before ReportUnrecognizedArguments, which would reject --runs.
    const int runs = parse_runs(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // mkdtemp replaces the six X in place, which is why the string is not const.
    std::string folder = (fs::temp_directory_path() / "quorrin-startup-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 2;
    const fs::path scratch(folder);
    fs::create_directories(scratch / "runtime");
    // A runtime directory is expected to be open to its owner alone, and Qt complains about other
    // permissions.
    fs::permissions(scratch / "runtime", fs::perms::owner_all);
    int status = 0;
    try {
        Bench bench;
        bench.scratch = scratch;
        bench.files = write_files(scratch / "files");
        // Declared before the watch and therefore destroyed after it: the connection closes first,
        // then Xvfb is stopped, and the scratch folder goes last, outside the try block.
        VirtualDisplay display(scratch);
        bench.display = display.name();
        TitleWatch watch(display.name());
        bench.watch = &watch;

        const std::string base_title =
            std::string(quorrin::APP_NAME) + " v" + std::string(quorrin::APP_DISPLAY_VERSION);
        // Without labelme the program's own figures are still reported, but no ratios.
        const bool with_labelme = fs::exists(kLabelme);
        const Program ours_project{"quorrin_project", {QUORRIN_STUDIO_EXE, bench.files.project.string()},
                                   bench.files.project.filename().string()};
        const Program ours_empty{"quorrin_empty", {QUORRIN_STUDIO_EXE}, base_title, true};
        const Program peer_project{"labelme_project", {kLabelme, bench.files.jpeg.string()},
                                   bench.files.jpeg.filename().string()};
        const Program peer_empty{"labelme_empty", {kLabelme}, "labelme", true};

        // Each pair is measured in turn, so the two programs in it do the same kind of start close
        // together in time.
        std::vector<std::pair<Program, Program>> pairs = {{ours_project, peer_project},
                                                          {ours_empty, peer_empty}};
        for (const auto& [ours, peer] : pairs) {
            // One unmeasured start of each warms the file cache and writes first-start files.
            bench.run(ours);
            if (with_labelme) bench.run(peer);
            Figure our_figure{ours.name, {}, load_average(), ""};
            // Both figures of a pair span the same period, so they share the load before and
            // after.
            Figure peer_figure{peer.name, {}, our_figure.load_before, ""};
            for (int i = 0; i < runs; ++i) {
                our_figure.samples.push_back(bench.run(ours));
                if (with_labelme) peer_figure.samples.push_back(bench.run(peer));
            }
            our_figure.load_after = peer_figure.load_after = load_average();
            figures.push_back(our_figure);
            if (with_labelme) figures.push_back(peer_figure);
        }
        // The title is empty because these runs wait for the exit and never look at a window.
        const Program version{"quorrin_version", {QUORRIN_STUDIO_EXE, "--version"}, "", false};
        Figure version_figure{"quorrin_version_exit", {}, load_average(), ""};
        // One unmeasured run, as for the window starts.
        bench.version_round_trip(version);
        for (int i = 0; i < runs; ++i) {
            Sample sample;
            sample.load = load_one();
            sample.ms = bench.version_round_trip(version);
            version_figure.samples.push_back(sample);
        }
        version_figure.load_after = load_average();
        figures.push_back(version_figure);

        std::map<std::string, double> medians;
        // The figures are complete here, so the addresses given to the benchmarks stay valid.
        for (const Figure& figure : figures) {
            medians[figure.name] = median_of(figure.samples, [](const Sample& s) { return s.ms; });
            benchmark::RegisterBenchmark(("BM_StartToTitle/" + figure.name).c_str(), report, &figure)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        // Context lines are printed ahead of the results, so they have to be added before the
        // benchmarks run.
        benchmark::AddCustomContext("cores", std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)));
        if (with_labelme) {
            auto ratio = [&](const char* ours, const char* peer) {
                char text[32];
                // Below 1 means a faster start than labelme: 400 ms against 800 ms gives 0.500.
                std::snprintf(text, sizeof text, "%.3f", medians[ours] / medians[peer]);
                return std::string(text);
            };
            benchmark::AddCustomContext("project_ratio_to_labelme", ratio("quorrin_project", "labelme_project"));
            benchmark::AddCustomContext("empty_ratio_to_labelme", ratio("quorrin_empty", "labelme_empty"));
        }
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_process_bench: %s\n", error.what());
        status = 1;
    }
    benchmark::Shutdown();
    // With an error code remove_all does not throw, so a leftover file cannot change the exit
    // status.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
