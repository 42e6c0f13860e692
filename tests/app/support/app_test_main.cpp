// Test entry for the user-interface tests: one headless application for the whole run.
#include <cstdlib>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "guarded_application.h"

int main(int argc, char** argv) {
    // Test discovery runs the binary outside CTest's environment as well.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    quorrin::set_current_thread_name("MainThread");
    quorrin::GuardedApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
