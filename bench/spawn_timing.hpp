#pragma once
// Whole-process start-up timing for the benches: spawn a program, wait for a line on its
// standard output or error, end it; and the median, min and max of rounds.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Milliseconds from spawn to the first line on `fd` (1 or 2) that contains `needle` (any line
// when empty), -1 when the program ends first. `at_line` then gets the program's pid, and the
// program is ended with SIGTERM.
inline double ms_until_line(const std::string& program, std::vector<std::string> args,
                            std::vector<std::string> env, const std::string& dir, int fd,
                            const std::string& needle = {},
                            const std::function<void(pid_t)>& at_line = {}) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], fd);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  args.insert(args.begin(), program);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  double ms = -1;
  if (rc == 0) {
    std::string line;
    char buf[4096];
    for (ssize_t n; ms < 0 && (n = read(out[0], buf, sizeof buf)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        if (needle.empty() || line.find(needle) != std::string::npos) {
          ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count();
          break;
        }
        line.clear();
      }
    }
    if (ms >= 0 && at_line) {
      // Keep reading while `at_line` works: a full pipe would stall the program's logging.
      // (Its WebKit children may hold the pipe a while after it ends: stop on a flag.)
      std::atomic<bool> stop{false};
      std::thread drain([fd = out[0], &stop] {
        char sink[4096];
        pollfd p{fd, POLLIN, 0};
        while (!stop) {
          if (poll(&p, 1, 100) > 0 && read(fd, sink, sizeof sink) <= 0) break;
        }
      });
      at_line(pid);
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      stop = true;
      drain.join();
    } else {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  close(out[0]);
  return ms;
}

// Proportional set size in MiB of one process.
inline double pss_mib(pid_t pid) {
  double kib = 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
  return kib / 1024;
}

// Proportional set size in MiB of `root` and all its descendants (the WebKit processes of a
// window), from /proc/<pid>/smaps_rollup.
inline double tree_pss_mib(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& d : std::filesystem::directory_iterator("/proc")) {
      const std::string name = d.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream st(d.path() / "stat");
      std::string stat;
      std::getline(st, stat);
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == tree[i])
        tree.push_back(std::stoi(name));
    }
  }
  double mib = 0;
  for (pid_t p : tree) mib += pss_mib(p);
  return mib;
}

struct Figures {
  double median, min, max;
};

inline Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// One warm-up each (first runs set up folders and warm caches), then `rounds` alternating
// rounds of ours and the anchor; prints both and their ratio. False when a run failed.
inline bool paired_rounds(int rounds, const char* what, const char* anchor_name, double goal,
                          const std::function<double()>& ours,
                          const std::function<double()>& anchor) {
  ours();
  anchor();
  std::vector<double> o, a, ratio;
  for (int i = 0; i < rounds; ++i) {
    const double x = ours(), y = anchor();
    if (x < 0 || y < 0) {
      std::fprintf(stderr, "%s: a run did not get there\n", what);
      return false;
    }
    o.push_back(x);
    a.push_back(y);
    ratio.push_back(x / y);
  }
  const auto fo = figures(o), fa = figures(a), fr = figures(ratio);
  std::printf("%s, %d rounds: quenvel median %.1f ms (min %.1f, max %.1f), %s median %.1f ms "
              "(min %.1f, max %.1f)\n",
              what, rounds, fo.median, fo.min, fo.max, anchor_name, fa.median, fa.min, fa.max);
  std::printf("  ratio of medians %.2f (per round: median %.2f, min %.2f, max %.2f; goal under %.1f)\n",
              fo.median / fa.median, fr.median, fr.min, fr.max, goal);
  return true;
}

}  // namespace bench
