#pragma once
// Fatal internal errors: one helper writes the crash log and unwinds the failing thread or
// task only. Thread and task entry points catch `Panic`; locks held on the way are poisoned.
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kCrashLogName = "quenvel_crash.log";

class Panic : public std::runtime_error {
 public:
  explicit Panic(std::string description) : std::runtime_error(std::move(description)) {}
};

// "panicked at file:line:col" plus ":\n" and the message when there is one.
std::string panic_description(std::string_view message, const std::source_location& loc);

// Replaces the crash log with "Panic: " + description + "\n", through a new owner-only file
// renamed over it. Errors are ignored.
void write_crash_log(std::string_view description);

[[noreturn]] void fatal(std::string_view message,
                        std::source_location loc = std::source_location::current());

// std::set_terminate and the SIGSEGV/SIGBUS/SIGABRT/SIGFPE/SIGILL handlers, which run on an
// alternate stack so that a stack overflow is logged too.
void install_crash_handlers();

// Gives the calling thread its alternate signal stack (once; freed when the thread ends).
void ensure_signal_stack();

// Runs `body`, turning a Panic or stray exception into its description. Used at the top of
// every thread and task we start.
template <class F>
std::string catch_panic(F&& body) {
  ensure_signal_stack();
  try {
    body();
    return {};
  } catch (const Panic& p) {
    return p.what();
  } catch (const std::exception& e) {
    std::string d = panic_description(e.what(), std::source_location::current());
    write_crash_log(d);
    return d;
  }
}

}  // namespace shell
