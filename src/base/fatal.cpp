#include "base/fatal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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

// Appends the decimal digits of `v` at `out`; answers the end.
char* put_number(char* out, unsigned long v) {
  char digits[24];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

std::atomic<unsigned> crash_serial{0};

// Only async-signal-safe calls: the signal handlers use this too. The log is written to a new
// owner-only file and then renamed over the old one, so a link planted under the log's name is
// replaced, never followed, and nothing it points to is truncated.
void write_log_raw(const char* const* parts, std::size_t count) {
  char tmp[96];
  const std::size_t base = std::strlen(kCrashLogName);
  std::memcpy(tmp, kCrashLogName, base);
  char* p = tmp + base;
  *p++ = '.';
  p = put_number(p, static_cast<unsigned long>(::getpid()));
  *p++ = '.';
  p = put_number(p, crash_serial.fetch_add(1));
  *p = '\0';
  ::unlink(tmp);  // a leftover of an earlier crash of the same pid
  int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = true;
  for (std::size_t i = 0; i < count && ok; ++i) {
    const char* q = parts[i];
    std::size_t left = std::strlen(q);
    while (left > 0) {
      ssize_t n = ::write(fd, q, left);
      if (n <= 0) {
        ok = false;
        break;
      }
      q += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok || ::rename(tmp, kCrashLogName) != 0) ::unlink(tmp);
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

// A stack overflow leaves no stack for the handler: it runs on a stack of its own.
constexpr std::size_t kSignalStackSize = 64 * 1024;

void ensure_signal_stack() {
  struct Stack {
    void* mem = nullptr;
    Stack() {
      mem = std::malloc(kSignalStackSize);
      if (!mem) return;
      stack_t ss{};
      ss.ss_sp = mem;
      ss.ss_size = kSignalStackSize;
      if (::sigaltstack(&ss, nullptr) != 0) {
        std::free(mem);
        mem = nullptr;
      }
    }
    ~Stack() {
      if (!mem) return;
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
      std::free(mem);
    }
  };
  thread_local Stack stack;
  (void)stack;
}

void install_crash_handlers() {
  std::set_terminate(on_terminate);
  ensure_signal_stack();
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace shell
