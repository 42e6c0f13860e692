/*
 * Keeps three replaceable hook slots and routes uncaught exceptions to them. Each dispatch
 * function copies the current hook pointer out under the mutex, then runs the hook through
 * call_hook after the lock is released. An empty slot stands for its stderr default, which is
 * filled in on reading rather than stored at start-up. Worker bodies enter through
 * run_reporting_exceptions, which turns an escaping exception into a thread dispatch.
 */
#include "runtime/exception_hooks.h"

#include <cstdio>
#include <mutex>

#include "runtime/diagnostics.h"

namespace quorrin {
namespace {

// Guards the three slots below, not the running of hooks, so a hook may itself call a getter or
// setter without deadlock.
std::mutex hooks_mutex;
ExceptionHookPtr main_hook;
ThreadExceptionHookPtr thread_hook;
ExceptionHookPtr callback_handler;

void print_to_stderr(const char* heading, const std::exception_ptr& error) {
    std::fprintf(stderr, "%s\n%s\n", heading, exception_text(error).c_str());
}

// One static object, so repeated calls give the same pointer and comparing hooks by pointer also
// works for the default.
const ExceptionHookPtr& default_main_hook() {
    static const ExceptionHookPtr hook = std::make_shared<const ExceptionHook>(
        [](const std::exception_ptr& error) { print_to_stderr("Unhandled exception:", error); });
    return hook;
}

const ThreadExceptionHookPtr& default_thread_hook() {
    static const ThreadExceptionHookPtr hook =
        std::make_shared<const ThreadExceptionHook>([](const ThreadExceptionArgs& args) {
            std::string heading =
                "Exception in thread " + args.thread_name.value_or("unknown") + ":";
            print_to_stderr(heading.c_str(), args.error);
        });
    return hook;
}

const ExceptionHookPtr& default_callback_handler() {
    static const ExceptionHookPtr hook = std::make_shared<const ExceptionHook>(
        [](const std::exception_ptr& error) { print_to_stderr("Exception in callback:", error); });
    return hook;
}

// Returns a copy of the pointer, which keeps the hook alive while it runs even if another thread
// replaces it meanwhile.
template <class Ptr>
Ptr current_or(const Ptr& slot, const Ptr& fallback) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    return slot ? slot : fallback;
}

template <class Ptr>
Ptr exchange(Ptr& slot, Ptr hook, const Ptr& fallback) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    // Holding the old pointer here also means the assignment below never destroys a hook while the
    // mutex is locked.
    Ptr previous = slot ? slot : fallback;
    slot = std::move(hook);
    return previous;
}

// A non-null pointer to an empty std::function ends here too, as calling it throws
// std::bad_function_call.
template <class Call>
void call_hook(Call&& call) {
    try {
        call();
    } catch (...) {
        print_to_stderr("Exception in exception hook:", std::current_exception());
    }
}

}  // namespace

ExceptionHookPtr main_thread_exception_hook() { return current_or(main_hook, default_main_hook()); }
ExceptionHookPtr set_main_thread_exception_hook(ExceptionHookPtr hook) {
    return exchange(main_hook, std::move(hook), default_main_hook());
}
ThreadExceptionHookPtr thread_exception_hook() {
    return current_or(thread_hook, default_thread_hook());
}
ThreadExceptionHookPtr set_thread_exception_hook(ThreadExceptionHookPtr hook) {
    return exchange(thread_hook, std::move(hook), default_thread_hook());
}
ExceptionHookPtr callback_exception_handler() {
    return current_or(callback_handler, default_callback_handler());
}
ExceptionHookPtr set_callback_exception_handler(ExceptionHookPtr handler) {
    return exchange(callback_handler, std::move(handler), default_callback_handler());
}

void dispatch_main_thread_exception(const std::exception_ptr& error) {
    auto hook = main_thread_exception_hook();
    call_hook([&] { (*hook)(error); });
}

void dispatch_thread_exception(const std::exception_ptr& error,
                               std::optional<std::string> thread_name) {
    auto hook = thread_exception_hook();
    ThreadExceptionArgs args{error, std::move(thread_name)};
    call_hook([&] { (*hook)(args); });
}

void dispatch_callback_exception(const std::exception_ptr& error) {
    auto hook = callback_exception_handler();
    call_hook([&] { (*hook)(error); });
}

void run_reporting_exceptions(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        // With the default hook, the name "loader" prints "Exception in thread loader:", while an
        // empty name becomes nullopt and prints "unknown" instead.
        const std::string& name = current_thread_name();
        dispatch_thread_exception(std::current_exception(),
                                  name.empty() ? std::nullopt : std::optional<std::string>(name));
    }
}

}  // namespace quorrin
