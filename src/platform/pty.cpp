#include "platform/pty.hpp"

#include "platform/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// Every process of the terminal's session (the child leads it): SIGHUP and SIGCONT, as a hang-up
// of the terminal would deliver, so background jobs of the shell end with it.
void hang_up_session(pid_t sid) {
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == sid) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    char state;
    int ppid, pgrp, session;
    if (close && std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
        session == sid) {
      ::kill(pid, SIGHUP);
      ::kill(pid, SIGCONT);
    }
  }
  ::closedir(d);
}
}  // namespace

std::expected<std::shared_ptr<PtyChild>, std::string> PtyChild::spawn(const PtySpawn& spec) {
  auto r = spawn_detailed(spec);
  if (!r) {
    if (r.error().stage == SpawnError::Stage::Start)
      return std::unexpected("Failed to start " + spec.program + ": " + r.error().message);
    return std::unexpected(r.error().message);
  }
  return std::move(*r);
}

std::expected<std::shared_ptr<PtyChild>, SpawnError> PtyChild::spawn_detailed(
    const PtySpawn& spec) {
  using Stage = SpawnError::Stage;
  if (spec.program.empty())
    return std::unexpected(SpawnError{Stage::Start, "No program to start"});
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_s{spec.program};
  argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  winsize ws{};
  ws.ws_row = spec.rows ? spec.rows : 24;
  ws.ws_col = spec.cols ? spec.cols : 80;

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return std::unexpected(SpawnError{Stage::OpenPty, std::strerror(errno)});

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int e = errno;
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return std::unexpected(SpawnError{Stage::OpenPty, std::strerror(e)});
  }
  if (pid == 0) {
    ::close(err_pipe[0]);
    // The terminal's three are all it gets: nothing a library or another thread left open.
    close_inherited_descriptors();
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setenv("TERM", "xterm-256color", 1);
    for (const auto& [k, v] : spec.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(err_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    int e = errno;
    (void)!::write(err_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(err_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // Reads and writes wait in poll, never in the call: see read_until_idle_exit.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  auto child = std::shared_ptr<PtyChild>(new PtyChild(master, pid));
  if (n == sizeof child_errno) {
    child->wait();
    return std::unexpected(SpawnError{Stage::Start, std::strerror(child_errno)});
  }
  return child;
}

PtyChild::PtyChild(int master, pid_t pid)
    : master_(master), pid_(pid), exit_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PtyChild::~PtyChild() {
  if (!try_wait()) {
    kill();
    wait();
  }
  if (master_ >= 0) ::close(master_);
  if (exit_fd_ >= 0) ::close(exit_fd_);
}

void PtyChild::notify_exited() {
  exited_.store(true);
  if (exit_fd_ >= 0) {
    uint64_t one = 1;
    (void)!::write(exit_fd_, &one, sizeof one);
  }
}

namespace {
// One read of what the master holds; EAGAIN when it holds nothing yet.
ssize_t read_some(int fd, std::span<char> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Waits until `fd` is ready for `events`; false on a poll error (errno tells).
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return false;
  return true;
}
}  // namespace

std::expected<std::size_t, std::string> PtyChild::read_until_idle_exit(
    std::span<char> out, std::chrono::milliseconds idle_after_exit) {
  // The master is non-blocking: a read comes first and the poll only when it would block, so
  // a busy terminal costs one call per read.
  for (;;) {
    const ssize_t got = read_some(master_, out);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EIO) return 0;  // the slave side closed: end of output
    if (errno != EAGAIN) return std::unexpected(std::string(std::strerror(errno)));
    for (;;) {
      const bool exited = exited_.load();
      pollfd fds[2] = {{master_, POLLIN, 0}, {exit_fd_, POLLIN, 0}};
      const nfds_t n = (exited || exit_fd_ < 0) ? 1 : 2;
      const int timeout = exited ? static_cast<int>(idle_after_exit.count()) : -1;
      const int r = ::poll(fds, n, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      if (r == 0) return 0;  // exited and idle: the end
      if (fds[0].revents != 0) break;
      // Only the exit notice: poll again with the idle limit.
    }
  }
}

std::expected<void, std::string> PtyChild::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait_ready(master_, POLLOUT)) continue;  // the child reads slowly
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> PtyChild::resize(uint16_t rows, uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::expected<std::size_t, std::string> PtyChild::read(std::span<char> out) {
  for (;;) {
    const ssize_t n = read_some(master_, out);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EIO) return 0;  // the slave side closed: end of output
    if (errno == EAGAIN && wait_ready(master_, POLLIN)) continue;
    return std::unexpected(std::string(std::strerror(errno)));
  }
}

void PtyChild::kill() {
  if (try_wait()) return;
  killed_.store(true);
  hang_up_session(pid_);
  ::kill(-pid_, SIGHUP);
  ::kill(pid_, SIGHUP);
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

int PtyChild::wait() {
  std::lock_guard lk(wait_mutex_);
  if (status_) return *status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode_status(status) : 255;
  return *status_;
}

std::optional<int> PtyChild::try_wait() {
  std::unique_lock lk(wait_mutex_, std::try_to_lock);
  if (!lk.owns_lock()) return std::nullopt;  // someone is blocked in wait()
  if (status_) return status_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) status_ = decode_status(status);
  else if (r < 0 && errno == ECHILD) status_ = 255;
  return status_;
}

}  // namespace platform
