// Shared by the fuzz targets: what counts as a reader refusing a file, and checks that end a
// run as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "annotation_core/base/errors.h"

namespace quorrin::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs `read`; the errors through which the readers refuse a file (the project's error
// types, and the JSON library's for a value of the wrong kind) end the run quietly. Anything
// else escapes, and libFuzzer reports it with the input.
template <class Read>
void refusing_quietly(Read&& read) {
    try {
        read();
    } catch (const ValueError&) {
    } catch (const TypeError&) {
    } catch (const OsError&) {
    } catch (const KeyError&) {
    } catch (const IndexError&) {
    } catch (const nlohmann::ordered_json::exception&) {
    }
}

// A property of an accepted input that does not hold: the run stops as a crash.
#define QUORRIN_FUZZ_CHECK(condition)                                                 \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition,       \
                         __FILE__, __LINE__);                                         \
            std::abort();                                                             \
        }                                                                             \
    } while (false)

}  // namespace quorrin::fuzz
