#pragma once
// A child process on a pseudo-terminal (forkpty). The master is the writer and the resize
// handle; kill() hangs up the whole terminal session (background jobs too), then kills the child.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct PtySpawn {
  std::string program;                  // looked up on PATH when it has no slash
  std::vector<std::string> args;        // argv[1..]
  // Added to or replacing ours. TERM is xterm-256color unless given here: the page's terminal
  // is an xterm.
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;                      // empty: inherit
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// Which step of starting failed: the terminal itself, or the program in it.
struct SpawnError {
  enum class Stage { OpenPty, Start } stage;
  std::string message;  // the system's description
};

class PtyChild {
 public:
  static std::expected<std::shared_ptr<PtyChild>, std::string> spawn(const PtySpawn& spec);
  static std::expected<std::shared_ptr<PtyChild>, SpawnError> spawn_detailed(
      const PtySpawn& spec);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  int master_fd() const { return master_; }
  pid_t pid() const { return pid_; }

  std::expected<void, std::string> write_all(std::span<const char> bytes);
  std::expected<void, std::string> resize(uint16_t rows, uint16_t cols);
  // Reads up to out.size() bytes; 0 at end of output (EIO from the master counts as end).
  std::expected<std::size_t, std::string> read(std::span<char> out);
  // As read(), but once notify_exited() was called an idle master for `idle_after_exit` also
  // counts as the end: a background process that keeps the terminal open must not hold back
  // the end of the session.
  std::expected<std::size_t, std::string> read_until_idle_exit(
      std::span<char> out, std::chrono::milliseconds idle_after_exit);
  void notify_exited();

  // SIGHUP and SIGCONT to every process of the session, SIGHUP then SIGKILL to the child's
  // process group; safe to call more than once.
  void kill();
  // Blocks until the child ends; its exit code, 128 + signal for a signal death.
  int wait();
  std::optional<int> try_wait();

 private:
  PtyChild(int master, pid_t pid);
  int master_;
  pid_t pid_;
  int exit_fd_ = -1;  // eventfd: readable once the child has exited
  std::atomic<bool> exited_{false};
  std::mutex wait_mutex_;
  std::optional<int> status_;
  std::atomic<bool> killed_{false};
};

}  // namespace platform
