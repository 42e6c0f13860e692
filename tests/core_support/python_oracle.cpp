/*
 * Writes the script to a temporary file, runs it through the shell and reads the pipe until it
 * closes. A start failure or a non-zero exit status becomes an exception. python_literal encodes
 * text for splicing into such a script.
 */
#include "core_support/python_oracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace quorrin::oracle {

std::string run_python(std::string_view script, std::string_view environment) {
    namespace fs = std::filesystem;
    // The process id keeps parallel test processes apart; calls within one process share the name
    // and must not overlap.
    fs::path path = fs::temp_directory_path() / fmt::format("quorrin-oracle-{}.py", ::getpid());
    {
        // The block closes the stream, so the whole script is written before Python opens it.
        std::ofstream out(path, std::ios::binary);
        out << script;
    }
    std::string command = fmt::format("env {} {} '{}'", environment, QUORRIN_TEST_PYTHON,
                                      path.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        fs::remove(path);
        throw std::runtime_error("cannot start " + command);
    }
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = ::pclose(pipe);
    fs::remove(path);
    if (status != 0) {
        throw std::runtime_error("python failed (its messages are above): " + command);
    }
    return output;
}

std::string python_literal(std::string_view text) {
    // Byte escapes decoded as UTF-8 on the Python side.
    std::string out = "b'";
    for (unsigned char c : text) out += fmt::format("\\x{:02x}", c);
    out += "'.decode('utf-8')";
    return out;
}

}  // namespace quorrin::oracle
