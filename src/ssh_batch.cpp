// The batch runner: one non-interactive `ssh` per operation, started directly (no local shell),
// with both output pipes and the input drained in one poll loop so large inputs never block.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ssh.hpp"
#include "base/text.hpp"

namespace ssh {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Owns both ends of a pipe, with -1 for an end that is closed. Code that closes an end by hand
// must set it to -1, or the destructor would close that number again, perhaps after it was given
// to another file.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() { reset(); }
  void reset() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
  bool open() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of `ssh`; the copies dup2 makes on 0, 1 and 2 do
    // not carry the flag and stay open. It also makes exec_report work.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
};

// Writes to a pipe whose reader has gone raise SIGPIPE; keep it pending on this thread only and
// consume it, so the process is never killed by it.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SigpipeBlock() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    // A zero timeout takes what is pending without waiting. This must come before the old mask
    // returns, since unblocking with a SIGPIPE pending would deliver it.
    timespec zero{};
    while (sigtimedwait(&s, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

std::expected<std::string, std::string> run_batch(const HostConnectionInfo& info,
                                                  const std::string& remote,
                                                  const std::optional<std::string>& input) {
  if (auto r = validate_ssh_token("Username", info.user); !r) return std::unexpected(r.error());
  if (auto r = validate_ssh_token("Host", info.host); !r) return std::unexpected(r.error());
  const auto cmd = batch_command(info, remote);

  Pipe out, err, in, exec_report;
  if (!out.open() || !err.open() || (input && !in.open()) || !exec_report.open())
    return std::unexpected("Could not start ssh (" + os_error(errno) +
                           "). Is the OpenSSH client installed?");
  std::vector<std::string> argv_s{cmd.program};
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  // These pointers go into the strings of argv_s, which must not change or go away before the
  // exec.
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  SigpipeBlock sigpipe;
  pid_t pid = ::fork();
  if (pid < 0)
    return std::unexpected("Could not start ssh (" + os_error(errno) +
                           "). Is the OpenSSH client installed?");
  if (pid == 0) {
    // A blocked signal mask survives exec, so without this reset `ssh` would start with SIGPIPE
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    int stdin_fd = input ? in.r : ::open("/dev/null", O_RDONLY);
    ::dup2(stdin_fd, 0);
    ::dup2(out.w, 1);
    ::dup2(err.w, 2);
    ::setsid();  // no controlling terminal: ssh must never ask on one
    ::execvp(argv[0], argv.data());
    int e = errno;
    (void)!::write(exec_report.w, &e, sizeof e);
    ::_exit(127);
  }
  ::close(exec_report.w);
  // The read below ends only when every write end is closed, so the parent drops its own first. A
  // successful exec closes the child's end and the read gives 0 bytes; a failed one sends its
  // errno, for example ENOENT when there is no `ssh`.
  exec_report.w = -1;
  int exec_errno = 0;
  ssize_t got;
  do got = ::read(exec_report.r, &exec_errno, sizeof exec_errno);
  while (got < 0 && errno == EINTR);
  if (got == sizeof exec_errno) {
    ::waitpid(pid, nullptr, 0);
    return std::unexpected("Could not start ssh (" + os_error(exec_errno) +
                           "). Is the OpenSSH client installed?");
  }
  ::close(out.w);
  ::close(err.w);
  // If the parent kept these write ends, the output pipes would never reach their end and the loop
  // below would not finish.
  out.w = err.w = -1;
  if (input) {
    ::close(in.r);
    // The write end is non-blocking, so a write larger than the free room in the pipe takes a part
    // and returns, and the loop gets back to draining output.
    in.r = -1;
    ::fcntl(in.w, F_SETFL, ::fcntl(in.w, F_GETFL) | O_NONBLOCK);
    if (input->empty()) {
      ::close(in.w);
      in.w = -1;
    }
  }

  std::string stdout_bytes, stderr_bytes;
  std::size_t sent = 0;
  std::string failure;
  char buf[65536];
  while (out.r >= 0 || err.r >= 0) {
    pollfd fds[3];
    int n = 0;
    // Closed pipes take no slot, so positions shift from round to round and -1 means not polled.
    // With stdout closed and the other two open, ie is 0 and iw is 1.
    int io = -1, ie = -1, iw = -1;
    if (out.r >= 0) fds[io = n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[ie = n++] = {err.r, POLLIN, 0};
    if (in.w >= 0) fds[iw = n++] = {in.w, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      failure = "ssh failed: " + os_error(errno);
      break;
    }
    auto drain = [&](int idx, Pipe& p, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      auto r = ::read(p.r, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(p.r);
        p.r = -1;
      }
    };
    drain(io, out, stdout_bytes);
    drain(ie, err, stderr_bytes);
    if (iw >= 0 && fds[iw].revents) {
      auto w = ::write(in.w, input->data() + sent, input->size() - sent);
      if (w > 0) sent += static_cast<std::size_t>(w);
      // Write errors are not ours to report: the exit code says what happened.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input->size()) {
        ::close(in.w);
        in.w = -1;
      }
    }
  }
  // Reached when `ssh` closed its outputs before taking all the input. Closing now lets a child
  // that still reads see the end, so waitpid can return.
  if (in.w >= 0) {
    ::close(in.w);
    in.w = -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("ssh failed: " + os_error(errno));
  }
  if (!failure.empty()) return std::unexpected(failure);
  // A death by signal follows the shell's habit: SIGKILL, 9, becomes 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 0) return stdout_bytes;
  auto text_err = text::lossy_utf8(stderr_bytes);
  std::string trimmed(text::trim(text_err));
  // `ssh` uses 255 for its own errors, so this is told apart from a failing remote command.
  if (code == 255) {
    std::string msg = "SSH connection failed";
    if (!trimmed.empty()) msg += ": " + trimmed;
    return std::unexpected(msg + kBatchHint);
  }
  if (!trimmed.empty()) return std::unexpected(trimmed);
  return std::unexpected("Remote command failed (exit code " + std::to_string(code) + ")");
}

}  // namespace ssh
