#pragma once
// A child process on a pseudo-terminal (forkpty). The master is the writer and the resize
// handle; kill() hangs up the child's process group, then kills it.
#include <sys/types.h>

#include <atomic>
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
  std::vector<std::pair<std::string, std::string>> env;  // added to or replacing ours
  std::string cwd;                      // empty: inherit
  uint16_t rows = 24;
  uint16_t cols = 80;
};

class PtyChild {
 public:
  static std::expected<std::shared_ptr<PtyChild>, std::string> spawn(const PtySpawn& spec);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  int master_fd() const { return master_; }
  pid_t pid() const { return pid_; }

  std::expected<void, std::string> write_all(std::span<const char> bytes);
  std::expected<void, std::string> resize(uint16_t rows, uint16_t cols);
  // Reads up to out.size() bytes; 0 at end of output (EIO from the master counts as end).
  std::expected<std::size_t, std::string> read(std::span<char> out);

  // SIGHUP to the process group, then SIGKILL; safe to call more than once.
  void kill();
  // Blocks until the child ends; its exit code, 128 + signal for a signal death.
  int wait();
  std::optional<int> try_wait();

 private:
  PtyChild(int master, pid_t pid) : master_(master), pid_(pid) {}
  int master_;
  pid_t pid_;
  std::mutex wait_mutex_;
  std::optional<int> status_;
  std::atomic<bool> killed_{false};
};

}  // namespace platform
