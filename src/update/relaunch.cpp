#include "update/relaunch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace update {

namespace fs = std::filesystem;

namespace {

int start_report_fd = -1;

// The environment for the new program: ours without an older report descriptor, plus `extra`.
std::vector<std::string> child_environment(const std::string& extra) {
  std::vector<std::string> env;
  const std::string prefix = std::string(kStartedFdVariable) + "=";
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  if (!extra.empty()) env.push_back(extra);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Whether the child reported within the limit; a child that did not is gone when this returns.
bool started(pid_t child, int report) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{report, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char byte = 0;
    ssize_t got = ::read(report, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got == 1) return true;
    break;  // closed without a word: it ended, or closed it before its page was served
  }
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace

const fs::path& program_path() {
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return path;
}

void adopt_start_report() {
  (void)program_path();
  const char* v = std::getenv(kStartedFdVariable);
  if (!v) return;
  char* end = nullptr;
  long fd = std::strtol(v, &end, 10);
  ::unsetenv(kStartedFdVariable);
  if (!end || *end || fd < 3 || fd > 65535 || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) return;
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  start_report_fd = static_cast<int>(fd);
}

void report_started() {
  if (start_report_fd < 0) return;
  const char byte = 1;
  (void)!::write(start_report_fd, &byte, 1);
  ::close(start_report_fd);
  start_report_fd = -1;
}

int relaunch(char** argv, const std::optional<Installed>& installed) {
  const fs::path program = installed ? installed->executable : program_path();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
  // The child's end keeps its number across exec: only it loses close-on-exec, in the child.
  auto env_strings = child_environment(std::string(kStartedFdVariable) + "=" + std::to_string(fds[1]));
  auto env = pointers(env_strings);
  std::vector<char*> args;
  for (char** a = argv; a && *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  const std::string path = program.string();
  // Said before anything starts: the child's own exec failure would reach us only as its exit.
  if (!installed && ::access(path.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "error while restarting quenvel: %s\n", std::strerror(errno));
    return 1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::fcntl(fds[1], F_SETFD, 0);
    ::execve(path.c_str(), args.data(), env.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  const bool ok = child > 0 && started(child, fds[0]);
  ::close(fds[0]);
  if (ok) {
    if (installed) commit(*installed);
    return 0;
  }
  if (!installed) {
    std::fprintf(stderr, "error while restarting quenvel: the new program did not start\n");
    return 1;
  }
  // The new program could not start: the old one comes back and runs again.
  roll_back(*installed);
  auto plain = child_environment({});
  auto plain_env = pointers(plain);
  const std::string old = program_path().string();
  ::execve(installed->executable.c_str(), args.data(), plain_env.data());
  ::execve(old.c_str(), args.data(), plain_env.data());
  return 1;
}

}  // namespace update
