// `quenvel --serve` from exec to its printed address, against a trivial Beast server doing the
// same in the same run (bench/trivial_server.cpp): rounds alternate, medians and their ratio.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

// Milliseconds from spawn to the first whole line on standard output; the child is then ended.
double first_line_ms(const std::string& program, std::vector<std::string> args,
                     const std::vector<std::string>& env, const std::string& dir) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  args.insert(args.begin(), program);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  double ms = -1;
  if (rc == 0) {
    char c;
    while (read(out[0], &c, 1) == 1) {
      if (c == '\n') {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        break;
      }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return ms;
}

struct Figures {
  double median, min, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main() {
  constexpr int kRounds = 9;
  const auto home = testsupport::scratch_dir("serve-start-bench");
  const auto env = testsupport::core_environment(home);
  std::vector<double> core, anchor, ratio;
  // One round each first: the core's first run sets up its folders.
  first_line_ms(QUENVEL_BINARY, {"--serve"}, env, home.string());
  first_line_ms(QUENVEL_TRIVIAL_SERVER, {}, env, home.string());
  for (int i = 0; i < kRounds; ++i) {
    const double c = first_line_ms(QUENVEL_BINARY, {"--serve"}, env, home.string());
    const double a = first_line_ms(QUENVEL_TRIVIAL_SERVER, {}, env, home.string());
    if (c < 0 || a < 0) {
      std::fprintf(stderr, "a server printed no address\n");
      return 1;
    }
    core.push_back(c);
    anchor.push_back(a);
    ratio.push_back(c / a);
  }
  const Figures c = figures(core), a = figures(anchor), r = figures(ratio);
  std::printf("--serve to its address, %d rounds: quenvel median %.1f ms (min %.1f, max %.1f), "
              "trivial Beast server median %.1f ms (min %.1f, max %.1f)\n",
              kRounds, c.median, c.min, c.max, a.median, a.min, a.max);
  std::printf("  ratio of medians %.2f (per round: median %.2f, min %.2f, max %.2f; goal under 3)\n",
              c.median / a.median, r.median, r.min, r.max);
  return 0;
}
