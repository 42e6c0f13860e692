// The process-wide places where exceptions that nobody caught end up: one hook for the main
// thread, one for other threads, and one for callbacks run by the event loop (slots, timers,
// idle callbacks). The error controller replaces them while it is installed; until then each
// writes the exception to stderr. Toolkit-free, so workers and the core can report through it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quorrin {

struct ThreadExceptionArgs {
    std::exception_ptr error;
    std::optional<std::string> thread_name;  // nothing for an unnamed thread
};

using ExceptionHook = std::function<void(const std::exception_ptr&)>;
using ThreadExceptionHook = std::function<void(const ThreadExceptionArgs&)>;
// Hooks are held by pointer so an installer can tell whether its hook is still the current one.
using ExceptionHookPtr = std::shared_ptr<const ExceptionHook>;
using ThreadExceptionHookPtr = std::shared_ptr<const ThreadExceptionHook>;

// Current hooks (never null: the stderr defaults when none is set). The setters return the
// previous hook; setting null restores the default. All are safe from any thread.
ExceptionHookPtr main_thread_exception_hook();
ExceptionHookPtr set_main_thread_exception_hook(ExceptionHookPtr hook);
ThreadExceptionHookPtr thread_exception_hook();
ThreadExceptionHookPtr set_thread_exception_hook(ThreadExceptionHookPtr hook);
ExceptionHookPtr callback_exception_handler();
ExceptionHookPtr set_callback_exception_handler(ExceptionHookPtr handler);

// Hand an exception to the matching hook. A hook that throws is not allowed to take the
// program down: its own error goes to stderr.
void dispatch_main_thread_exception(const std::exception_ptr& error);
void dispatch_thread_exception(const std::exception_ptr& error,
                               std::optional<std::string> thread_name);
void dispatch_callback_exception(const std::exception_ptr& error);

// Runs a worker thread's body; an escaping exception goes to the thread hook with the
// thread's name (current_thread_name, nothing when empty).
void run_reporting_exceptions(const std::function<void()>& body);

// Wraps an event-loop callback so that no exception leaves it: an escaping exception goes to
// the callback handler. Every slot, timer and idle callback runs through this. Arguments a
// signal passes are forwarded when `fn` takes them and dropped when it takes none.
template <class Fn>
auto guarded(Fn fn) {
    return [fn = std::move(fn)](auto&&... args) mutable -> void {
        try {
            if constexpr (std::is_invocable_v<Fn&, decltype(args)...>)
                fn(std::forward<decltype(args)>(args)...);
            else
                fn();
        } catch (...) {
            dispatch_callback_exception(std::current_exception());
        }
    };
}

}  // namespace quorrin
