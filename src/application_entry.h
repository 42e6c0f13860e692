// Starts the desktop program once version requests have been answered.
#pragma once

namespace quorrin {

int run_application(int argc, char** argv);

}  // namespace quorrin
