#include "platform/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

namespace {
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}
}  // namespace

std::expected<std::shared_ptr<PtyChild>, std::string> PtyChild::spawn(const PtySpawn& spec) {
  if (spec.program.empty()) return std::unexpected(std::string("No program to start"));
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
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int e = errno;
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return std::unexpected(std::string("forkpty: ") + std::strerror(e));
  }
  if (pid == 0) {
    ::close(err_pipe[0]);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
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
  auto child = std::shared_ptr<PtyChild>(new PtyChild(master, pid));
  if (n == sizeof child_errno) {
    child->wait();
    return std::unexpected("Failed to start " + spec.program + ": " + std::strerror(child_errno));
  }
  return child;
}

PtyChild::~PtyChild() {
  if (!try_wait()) {
    kill();
    wait();
  }
  if (master_ >= 0) ::close(master_);
}

std::expected<void, std::string> PtyChild::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      return std::unexpected(std::string("write: ") + std::strerror(errno));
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
    return std::unexpected(std::string("resize: ") + std::strerror(errno));
  return {};
}

std::expected<std::size_t, std::string> PtyChild::read(std::span<char> out) {
  for (;;) {
    ssize_t n = ::read(master_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EIO) return 0;  // the slave side closed: end of output
    return std::unexpected(std::string("read: ") + std::strerror(errno));
  }
}

void PtyChild::kill() {
  if (try_wait()) return;
  killed_.store(true);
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
