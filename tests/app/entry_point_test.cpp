// The program as a process: version requests answered before anything starts, and the smoke
// test's full start-up and shutdown. Each run gets fresh settings, log and recovery folders.
#include <filesystem>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "annotation_core/json/json_files.h"

namespace quorrin {
namespace {

// Starts the built program as a child process and checks its exit code, its two output streams and
// the files it leaves behind. Each test owns a temporary root, and run() points the log, recovery
// and settings folders at names below it without creating them, so a folder that exists afterwards
// was made by the program. Results come back by value, and the exit code stays -1 when the process
// had to be killed.
struct ProgramRun {
    int exit_code = -1;
    QString output;
    QString errors;
};

class EntryPoint : public ::testing::Test {
protected:
    std::filesystem::path folder(const char* name) const {
        return std::filesystem::path(root_.path().toStdString()) / name;
    }

    ProgramRun run(const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the windows come up on a machine without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QUORRIN_LOG_DIR", QString::fromStdString(folder("logs").string()));
        environment.insert("QUORRIN_RECOVERY_DIR", QString::fromStdString(folder("recovery").string()));
        environment.insert("QUORRIN_VARU_CONFIG_DIR", QString::fromStdString(folder("settings").string()));
        process.setProcessEnvironment(environment);
        // A relative path such as "out.txt" resolves against this folder and so lands inside the
        // temporary root.
        process.setWorkingDirectory(root_.path());
        process.start(QUORRIN_STUDIO_EXE, arguments);
        ProgramRun result;
        // Bounded: a dialog waiting for an answer would hang the smoke test.
        if (!process.waitForFinished(30000)) {
            process.kill();
            // kill() does not wait for the end; this second wait reaps the child before process
            // goes out of scope.
            process.waitForFinished();
            ADD_FAILURE() << "the program did not end";
            return result;
        }
        result.exit_code = process.exitCode();
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        result.errors = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QTemporaryDir root_;
};

TEST_F(EntryPoint, VersionRequestsCreateNoFolder) {
    const ProgramRun printed = run({"--version"});
    EXPECT_EQ(printed.exit_code, 0);
    EXPECT_EQ(printed.output, "Quorrin Studio 2.2.0\n");

    const ProgramRun written = run({"--version", "--version-file", "out.txt"});
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.output, "");
    EXPECT_EQ(read_file_bytes(std::filesystem::path(root_.path().toStdString()) / "out.txt"),
              "Quorrin Studio 2.2.0\n");

    const ProgramRun refused = run({"--version-file"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.errors.contains("--version-file requires an output path"));

    // Looked at after all three runs, so the refused request must leave no folder behind either.
    for (const char* name : {"logs", "recovery", "settings"}) {
        EXPECT_FALSE(std::filesystem::exists(folder(name))) << name;
    }
}

TEST_F(EntryPoint, SmokeTestStartsClosesWithoutTheCloseHandlerAndReportsSuccess) {
    // The project argument is not opened during a smoke test (it does not even exist).
    const ProgramRun smoke = run({"--smoke-test", "project.quorproj"});
    EXPECT_EQ(smoke.exit_code, 0) << smoke.errors.toStdString();
    EXPECT_EQ(smoke.output, "SMOKE_TEST_OK\n");
    const std::string log = read_file_bytes(folder("logs") / "application.log");
    EXPECT_NE(log.find("Application startup: Quorrin Studio 2.2.0"), std::string::npos) << log;
    // Here npos is the wanted result: this line must be absent from the log, whereas the check
    // above needs its line present.
    EXPECT_EQ(log.find("Application shutdown requested"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not open"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorrin
