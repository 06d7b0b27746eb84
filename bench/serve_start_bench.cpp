// `quenvel --serve` from exec to its printed address, against a trivial Beast server doing the
// same in the same run (bench/trivial_server.cpp): rounds alternate, medians and their ratio.
#include <cstdio>
#include <vector>

#include "spawn_timing.hpp"
#include "support/process.hpp"

int main() {
  constexpr int kRounds = 9;
  const auto home = testsupport::scratch_dir("serve-start-bench");
  const auto env = testsupport::core_environment(home);
  std::vector<double> core, anchor, ratio;
  // One round each first: the core's first run sets up its folders.
  bench::ms_until_line(QUENVEL_BINARY, {"--serve"}, env, home.string(), 1);
  bench::ms_until_line(QUENVEL_TRIVIAL_SERVER, {}, env, home.string(), 1);
  for (int i = 0; i < kRounds; ++i) {
    const double c = bench::ms_until_line(QUENVEL_BINARY, {"--serve"}, env, home.string(), 1);
    const double a = bench::ms_until_line(QUENVEL_TRIVIAL_SERVER, {}, env, home.string(), 1);
    if (c < 0 || a < 0) {
      std::fprintf(stderr, "a server printed no address\n");
      return 1;
    }
    core.push_back(c);
    anchor.push_back(a);
    ratio.push_back(c / a);
  }
  const auto c = bench::figures(core), a = bench::figures(anchor), r = bench::figures(ratio);
  std::printf("--serve to its address, %d rounds: quenvel median %.1f ms (min %.1f, max %.1f), "
              "trivial Beast server median %.1f ms (min %.1f, max %.1f)\n",
              kRounds, c.median, c.min, c.max, a.median, a.min, a.max);
  std::printf("  ratio of medians %.2f (per round: median %.2f, min %.2f, max %.2f; goal under 3)\n",
              c.median / a.median, r.median, r.min, r.max);
  return 0;
}
