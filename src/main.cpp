#include <iostream>
#include <string>
#include <vector>

#include "app/application_entry.h"
#include "runtime/command_line.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Version requests are answered before anything else starts: no window, no log, no settings.
    const auto version = quorrin::handle_version_request(arguments, std::cout, std::cerr);
    if (version.handled) return version.exit_status;
    return quorrin::run_application(argc, argv);
}
