#include "base/fatal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include <fmt/format.h>

namespace shell {

std::string panic_description(std::string_view message, const std::source_location& loc) {
  std::string d = fmt::format("panicked at {}:{}:{}", loc.file_name(), loc.line(), loc.column());
  if (!message.empty()) {
    d += ":\n";
    d += message;
  }
  return d;
}

namespace {

// Only async-signal-safe calls: the signal handlers use this too.
void write_log_raw(const char* const* parts, std::size_t count) {
  int fd = ::open(kCrashLogName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const char* p = parts[i];
    std::size_t left = std::strlen(p);
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV: invalid memory reference";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGABRT: return "SIGABRT: aborted";
    case SIGFPE: return "SIGFPE: arithmetic fault";
    case SIGILL: return "SIGILL: illegal instruction";
    default: return "fatal signal";
  }
}

void on_fatal_signal(int sig) {
  const char* parts[] = {"Panic: panicked at <signal>:0:0:\n", signal_name(sig), "\n"};
  write_log_raw(parts, 3);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const Panic&) {
      // Already in the log.
    } catch (const std::exception& e) {
      write_crash_log(panic_description(e.what(), std::source_location::current()));
    } catch (...) {
      write_crash_log(panic_description("unknown exception", std::source_location::current()));
    }
  } else {
    write_crash_log(panic_description("terminate called", std::source_location::current()));
  }
  ::signal(SIGABRT, SIG_DFL);  // keep our message: abort must not overwrite it
  std::abort();
}

}  // namespace

void write_crash_log(std::string_view description) {
  std::string text = "Panic: ";
  text += description;
  text += '\n';
  const char* parts[] = {text.c_str()};
  write_log_raw(parts, 1);
}

void fatal(std::string_view message, std::source_location loc) {
  std::string d = panic_description(message, loc);
  write_crash_log(d);
  throw Panic(std::move(d));
}

void install_crash_handlers() {
  std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace shell
