// Test entry for the user-interface tests: one headless application for the whole run, with
// the log, recovery and settings folders in a fresh temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/diagnostics.h"
#include "platform/guarded_application.h"

int main(int argc, char** argv) {
    // Test discovery runs the binary outside CTest's environment as well.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string folder = (std::filesystem::temp_directory_path() / "quorrin-app-tests-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 2;
    const std::filesystem::path root(folder);
    ::setenv("QUORRIN_LOG_DIR", (root / "logs").c_str(), 1);
    ::setenv("QUORRIN_RECOVERY_DIR", (root / "recovery").c_str(), 1);
    ::setenv("QUORRIN_VARU_CONFIG_DIR", (root / "settings").c_str(), 1);
    quorrin::set_current_thread_name("MainThread");
    int status = 0;
    {
        quorrin::GuardedApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
