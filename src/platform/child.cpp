/*
 * Runs other programs. Child::start makes the pipes, starts the program and keeps the parent's
 * ends; communicate then feeds the input and gathers both outputs in one poll loop until they
 * close, the time limit passes or the token is cancelled, and reaps the process. run_child joins
 * the two steps. Once an exit status has been collected, the process number may belong to another
 * process, so poll_exit, finish, detach and the destructor check reaped_ before they signal or
 * wait.
 */
#include "platform/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

// Owns both ends of a pipe, with -1 for an end it does not hold. take hands one end over to the
// caller, and the destructor closes whatever is left, on an error return too.
struct Fds {
  int fd[2] = {-1, -1};
  ~Fds() { reset(); }
  void reset() {
    for (int& f : fd)
      if (f >= 0) ::close(std::exchange(f, -1));
  }
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  int take(int i) { return std::exchange(fd[i], -1); }
};

// A write to a pipe whose reader has gone raises SIGPIPE; it stays pending on this thread only
// and is consumed, so the process is never killed by it.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t s = pipe_set();
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SigpipeBlock() {
    sigset_t s = pipe_set();
    timespec zero{};
    // A pending signal has to be taken while it is still blocked; restoring the mask first would
    // deliver it.
    while (sigtimedwait(&s, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  static sigset_t pipe_set() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    return s;
  }
  sigset_t old_;
};

// The token's callback may run on any thread and long after the run it woke has ended (a
// token keeps its callbacks): it reaches the descriptor only while the run still holds it.
class CancelWake {
 public:
  // When eventfd fails, fd_ is -1, fire does nothing and communicate looks at the token at
  // intervals instead. The non-blocking mode keeps fire from waiting inside the token's callback.
  CancelWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CancelWake() { release(); }
  int fd() const { return fd_; }
  void fire() {
    // The lock stops release from closing the descriptor between the test and the write, when its
    // number could already stand for another file.
    std::lock_guard lk(m_);
    const uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }
  void release() {
    std::lock_guard lk(m_);
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  std::mutex m_;
  int fd_;
};

}  // namespace

// An exit with 3 gives 3; a death by SIGKILL, number 9, gives 137, as a shell reports it.
int decode_status(int status) noexcept {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

void close_on_exec(int fd) noexcept {
  if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

void close_inherited_descriptors() noexcept {
  // Marks the descriptors from 3 up as close-on-exec and closes none, so they stay usable here
  // until an exec.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Older kernels: walk the open descriptors with raw system calls only.
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // Without /proc the numbers up to 65535 are simply tried; fcntl on one that is not open fails
    // without effect.
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      int fd = 0;
      bool number = d->d_name[0] != '\0';
      for (const char* c = d->d_name; *c; ++c) {
        if (*c < '0' || *c > '9') number = false;
        else fd = fd * 10 + (*c - '0');
      }
      if (number && fd >= 3 && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      off += d->d_reclen;
    }
  }
  ::close(dir);
}

std::expected<Child, int> Child::start(const ChildSpec& spec) {
  if (spec.program.empty()) return std::unexpected(ENOENT);
  Fds in, out, err;
  const bool piped_in = spec.input || spec.pipe_input;
  if ((piped_in && !in.open()) || (!spec.discard_output && !out.open()) || !err.open())
    return std::unexpected(errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (piped_in) posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (spec.discard_output) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());
  // Whatever a library opened without close-on-exec stays with us.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE ignored here is not ignored there
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_s{spec.program};
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must not change until the spawn is done.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  // The child's ends close with the Fds objects. If this process kept the write end of an output,
  // reading that pipe would never reach its end.
  return Child(spec, pid, in.take(1), out.take(0), err.take(0));
}

Child::Child(const ChildSpec& spec, pid_t pid, int in, int out, int err)
    : spec_(spec), pid_(pid), in_(in), out_(out), err_(err) {}

// The source is left without a process or descriptors and marked as reaped, so its destructor does
// nothing.
Child::Child(Child&& o) noexcept
    : spec_(std::move(o.spec_)), pid_(std::exchange(o.pid_, -1)), in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)), err_(std::exchange(o.err_, -1)),
      reaped_(std::exchange(o.reaped_, true)) {}

Child::~Child() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
  if (pid_ > 0 && !reaped_) {
    kill_now();
    (void)reap();
  }
}

void Child::kill_now() {
  // A new session makes the program the leader of a group with its own number, so the negative
  // number also reaches the processes it started that are still in that group.
  if (spec_.new_session) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

int Child::reap() {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  reaped_ = true;
  return r == pid_ ? decode_status(status) : 255;
}

// No value means either that the program still runs or that nothing is left to wait for. The exit
// code is given out once.
std::optional<int> Child::poll_exit() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  reaped_ = true;
  return r == pid_ ? decode_status(status) : 255;
}

int Child::finish() {
  if (pid_ <= 0 || reaped_) return 255;
  kill_now();
  return reap();
}

long write_no_sigpipe(int fd, const char* data, std::size_t n) noexcept {
  long wrote;
  int e;
  {
    SigpipeBlock block;
    wrote = ::write(fd, data, n);
    e = errno;
  }
  // Taking back the mask clears errno: a reader that is gone must still read as EPIPE, not as
  // a pipe that is only full.
  errno = e;
  return wrote;
}

void Child::detach() {
  for (int* fd : {&in_, &out_, &err_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (pid_ <= 0 || reaped_) return;
  // Set so that the destructor neither kills nor waits. The thread below collects the status,
  // without which a zombie would remain.
  reaped_ = true;
  std::thread([pid = pid_] {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

ChildResult Child::communicate() {
  using Clock = std::chrono::steady_clock;
  ChildResult res;
  const auto deadline = spec_.time_limit ? std::optional(Clock::now() + *spec_.time_limit)
                                         : std::nullopt;
  SigpipeBlock sigpipe;
  std::size_t sent = 0;
  const std::string* input = spec_.input ? &*spec_.input : nullptr;
  if (in_ >= 0) {
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    // With nothing to send, the program sees its input end at once. Past this line an open in_
    // means that input is left to send, and the write below relies on that.
    if (!input || input->empty()) ::close(std::exchange(in_, -1));
  }
  std::shared_ptr<CancelWake> wake;
  if (spec_.cancel) {
    wake = std::make_shared<CancelWake>();
    // Registered before the loop first asks is_cancelled, so a cancel that falls in between is
    // still noticed.
    spec_.cancel->on_cancel([wake] { wake->fire(); });
  }
  char buf[65536];
  while (out_ >= 0 || err_ >= 0) {
    if (spec_.cancel && spec_.cancel->is_cancelled()) {
      res.cancelled = true;
      break;
    }
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        res.timed_out = true;
        break;
      }
      // The conversion cut off part of a millisecond; the extra one keeps poll from waking just
      // short of the deadline.
      timeout = static_cast<int>(left.count()) + 1;
    }
    pollfd fds[4];
    nfds_t n = 0;
    int io = -1, ie = -1, iw = -1;
    if (out_ >= 0) fds[io = static_cast<int>(n++)] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[ie = static_cast<int>(n++)] = {err_, POLLIN, 0};
    if (in_ >= 0) fds[iw = static_cast<int>(n++)] = {in_, POLLOUT, 0};
    if (wake && wake->fd() >= 0) fds[n++] = {wake->fd(), POLLIN, 0};
    else if (wake && (timeout < 0 || timeout > 100)) timeout = 100;  // no eventfd: look now and then
    int r = ::poll(fds, n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    auto drain = [&](int idx, int& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        // Reading goes on past the limit so that the program does not block on a full pipe. With a
        // limit of 10, 8 bytes held and 5 read, 2 are kept and truncated is set.
        const auto room = spec_.output_limit - std::min(spec_.output_limit, into.size());
        const auto take = std::min(room, static_cast<std::size_t>(got));
        into.append(buf, take);
        if (take < static_cast<std::size_t>(got)) res.truncated = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(std::exchange(fd, -1));
      }
    };
    drain(io, out_, res.out);
    drain(ie, err_, res.err);
    if (iw >= 0 && fds[iw].revents) {
      ssize_t w = ::write(in_, input->data() + sent, input->size() - sent);
      if (w > 0) sent += static_cast<std::size_t>(w);
      // A reader that went away is not ours to report: the exit code says what happened.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input->size())
        ::close(std::exchange(in_, -1));
    }
  }
  if (wake) wake->release();
  for (int* fd : {&in_, &out_, &err_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (res.timed_out || res.cancelled) kill_now();
  res.code = reap();
  return res;
}

std::expected<ChildResult, int> run_child(const ChildSpec& spec) {
  auto child = Child::start(spec);
  if (!child) return std::unexpected(child.error());
  return child->communicate();
}

}  // namespace platform
