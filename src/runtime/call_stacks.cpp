#include "runtime/call_stacks.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include <cxxabi.h>

// The frames are named by the linked library (its libbacktrace backend).
#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace.hpp>

namespace quorrin {
namespace {

constexpr std::size_t MAX_FRAMES = 64;

#if defined(__SANITIZE_ADDRESS__)
#define QUORRIN_CAPTURES_THROWS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORRIN_CAPTURES_THROWS 0
#endif
#endif
#ifndef QUORRIN_CAPTURES_THROWS
#define QUORRIN_CAPTURES_THROWS 1
#endif

using Destructor = void (*)(void*);

// What a throw left behind, kept while its exception object lives.
struct Thrown {
    boost::stacktrace::stacktrace stack;
    Destructor destructor = nullptr;
};

std::mutex& thrown_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Keyed by the exception object; never destroyed, since exceptions may die during exit.
std::unordered_map<void*, Thrown>& thrown_stacks() {
    static auto* stacks = new std::unordered_map<void*, Thrown>();
    return *stacks;
}

// Stands in for the destructor of a thrown object: forgets its stack, then destroys it.
void forget_and_destroy(void* object) {
    Destructor destructor = nullptr;
    {
        std::lock_guard<std::mutex> lock(thrown_mutex());
        auto found = thrown_stacks().find(object);
        if (found != thrown_stacks().end()) {
            destructor = found->second.destructor;
            thrown_stacks().erase(found);
        }
    }
    if (destructor) destructor(object);
}

void* exception_object(const std::exception_ptr& error) {
    // libstdc++'s exception_ptr is the pointer to the thrown object that __cxa_throw received.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    void* object = nullptr;
    std::memcpy(&object, &error, sizeof object);
    return object;
}

std::vector<std::string> lines_of(const boost::stacktrace::stacktrace& stack) {
    std::vector<std::string> lines;
    for (const boost::stacktrace::frame& frame : stack) {
        std::string name = frame.name();
        if (name.empty()) continue;  // nothing to name it by
        std::string line = "  " + name;
        const std::string file = frame.source_file();
        if (!file.empty()) line += " at " + file + ":" + std::to_string(frame.source_line());
        lines.push_back(std::move(line));
    }
    // The innermost call comes last, next to the error.
    std::reverse(lines.begin(), lines.end());
    return lines;
}

}  // namespace

std::vector<std::string> call_stack_lines(const std::exception_ptr& error) {
    try {
        if (error) {
            std::lock_guard<std::mutex> lock(thrown_mutex());
            auto found = thrown_stacks().find(exception_object(error));
            if (found != thrown_stacks().end()) return lines_of(found->second.stack);
        }
        return lines_of(boost::stacktrace::stacktrace(1, MAX_FRAMES));
    } catch (...) {
        return {};
    }
}

}  // namespace quorrin

#if QUORRIN_CAPTURES_THROWS
// Every throw of the program (and of the libraries that throw through the exported symbol)
// passes here first: its stack is kept with the exception object, and the real throw follows.
// Named by its symbol only, since the compiler declares __cxa_throw itself.
extern "C" [[noreturn]] void quorrin_keep_stack_and_throw(void* object, std::type_info* type,
                                                          void (*destructor)(void*)) __asm__("__cxa_throw");
extern "C" void quorrin_keep_stack_and_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    using RealThrow = void (*)(void*, std::type_info*, void (*)(void*));
    static const auto real_throw = reinterpret_cast<RealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!real_throw) std::abort();
    // A throw while keeping a stack (no memory left) goes on without one.
    thread_local bool keeping = false;
    if (!keeping) {
        keeping = true;
        try {
            quorrin::Thrown thrown{boost::stacktrace::stacktrace(1, quorrin::MAX_FRAMES), destructor};
            std::lock_guard<std::mutex> lock(quorrin::thrown_mutex());
            quorrin::thrown_stacks().insert_or_assign(object, std::move(thrown));
            destructor = quorrin::forget_and_destroy;
        } catch (...) {
        }
        keeping = false;
    }
    real_throw(object, type, destructor);
    __builtin_unreachable();
}
#endif
