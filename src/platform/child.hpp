#pragma once
// Child processes: the one way the core starts a program. An argument list (no shell), standard
// input from /dev/null unless the caller feeds it, both outputs through pipes up to a limit, an
// optional time limit, and a kill when the handle is dropped. The child inherits no descriptor
// of the core but its three standard ones, whatever a library left open.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.hpp"

namespace platform {

struct ChildSpec {
  std::string program{};             // looked up on PATH when it has no slash
  std::vector<std::string> args{};   // argv[1..]
  std::optional<std::string> input{};  // written to standard input, then closed; none: /dev/null
  std::size_t output_limit = 16u * 1024 * 1024;  // per stream; the rest is read and dropped
  std::optional<std::chrono::milliseconds> time_limit{};  // killed when it runs longer
  bool new_session = true;  // its own session: no controlling terminal, killed as a group
  // For streams read and written by the caller: standard input a pipe left open (instead of
  // `input`), and standard output thrown away instead of piped.
  bool pipe_input = false;
  bool discard_output = false;
  // Fired while the child runs: it is killed (with its group) and reaped at once.
  std::optional<shell::CancellationToken> cancel{};
  // Last, so that the positional initialisers above keep their meaning.
  std::optional<std::string> cwd{};  // the child's working folder; none: ours
};

struct ChildResult {
  int code = 0;           // the exit code; 128 + signal for a signal death
  std::string out, err;   // at most output_limit bytes each
  bool truncated = false; // a stream was longer than the limit
  bool timed_out = false; // killed at the time limit
  bool cancelled = false; // killed because the token fired
};

class Child {
 public:
  // Fails with the system's error number when the program cannot be started.
  static std::expected<Child, int> start(const ChildSpec& spec);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();  // a child still running is killed (with its group) and reaped

  pid_t pid() const { return pid_; }
  // Feeds the input, reads both outputs to their end and waits for the exit, within the limits.
  ChildResult communicate();
  // Leaves the child running; a thread of its own reaps it.
  void detach();
  // The pipe ends, handed over to the caller (-1 when there is none or it was taken).
  int take_input() { return std::exchange(in_, -1); }
  int take_output() { return std::exchange(out_, -1); }
  int take_error() { return std::exchange(err_, -1); }
  // The exit code once the child has ended (reaped then), without waiting.
  std::optional<int> poll_exit();
  // SIGKILL to the child and, in its own session, to its whole group; it stays to be reaped.
  void kill_group() { kill_now(); }
  // Kills what is left of its group, the child too if it still runs, and reaps it: the exit
  // code (128 + signal for a signal death). An ended child keeps its own code.
  int finish();

 private:
  Child(const ChildSpec& spec, pid_t pid, int in, int out, int err);
  void kill_now();
  int reap();

  ChildSpec spec_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

// write(2) that never raises SIGPIPE: a pipe whose reader has gone fails with EPIPE.
long write_no_sigpipe(int fd, const char* data, std::size_t n) noexcept;

// Starts, communicates and waits: the common case.
std::expected<ChildResult, int> run_child(const ChildSpec& spec);

// Marks a descriptor that a library opened without it (Asio's sockets) close-on-exec.
void close_on_exec(int fd) noexcept;

// For a child made with fork (the pseudo-terminal's): marks every descriptor from 3 upwards
// close-on-exec. Async-signal-safe.
void close_inherited_descriptors() noexcept;

// A child's exit code from waitpid's status: the code it exited with, 128 + the signal that
// ended it, 255 for anything else.
int decode_status(int status) noexcept;

}  // namespace platform
