#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

#include "annotation_core/formats/image_files.h"
#include "app/application_entry.h"
#include "runtime/command_line.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Version requests are answered before anything else starts: no window, no log, no settings.
    const auto version = quorrin::handle_version_request(arguments, std::cout, std::cerr);
    if (version.handled) return version.exit_status;
    // The image codecs read their size limit when they load; set here, before any thread
    // exists, it refuses the formats without a header checked here before their buffers exist.
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(quorrin::MAX_IMAGE_PIXELS).c_str(), 0);
    return quorrin::run_application(argc, argv);
}
