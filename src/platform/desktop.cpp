/*
 * Starts outside programs for the desktop and turns their failures into error text. run_program
 * does the spawning. open_with_default calls it without waiting, so it learns only whether a
 * program started, while show_in_file_manager waits, because the exit status of gdbus is its
 * answer. The item's path goes through file_uri before it is placed in the D-Bus argument.
 */
#include "platform/desktop.hpp"

#include "base/text.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

// argv must hold at least the program name: argv[0] is looked up and also quoted in the error. The
// argument pointers borrow from argv, which outlives the spawn call.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv, bool wait) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // nothing of ours reaches the program
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(argv[0] + ": " + std::strerror(rc));
  if (!wait) {
    // An ended child stays a zombie until it is waited for, so a detached thread does that. It
    // copies pid because this call may return first.
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }).detach();
    return 0;
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("waitpid: ") + std::strerror(errno));
  }
  // A program ended by SIGKILL (9) gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::expected<void, std::string> open_with_default(const std::string& target) {
  auto r = run_program({"xdg-open", target}, false);
  // gio gets its turn only when xdg-open could not be started; a failure after the start goes
  // unseen here.
  if (!r) {
    auto g = run_program({"gio", "open", target}, false);
    if (!g) return std::unexpected("no program to open it with (" + r.error() + ")");
  }
  return {};
}

std::string file_uri(const std::filesystem::path& absolute) { return "file://" + text::percent_encode(absolute.string(), "/"); }

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& item) {
  // The URI holds no quote or backslash after encoding, so it is a safe GVariant literal.
  const std::string items = "['" + file_uri(item) + "']";
  auto r = run_program({"gdbus", "call", "--session", "--timeout",
                        std::to_string(kFileManagerTimeout.count()), "--dest",
                        "org.freedesktop.FileManager1", "--object-path",
                        "/org/freedesktop/FileManager1", "--method",
                        "org.freedesktop.FileManager1.ShowItems", items, "''"},
                       true);
  if (!r) return std::unexpected(r.error());
  if (*r != 0) return std::unexpected("no file manager answered");
  return {};
}

}  // namespace platform
