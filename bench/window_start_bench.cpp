// The window from exec until its page is connected to the core's event socket, against a bare
// WebKitGTK window loading a blank document (bench/bare_webkit.cpp), in the same run under the
// same display; bench/run starts it under xvfb-run. Rounds alternate; medians and their ratio.
// Then the memory of each idle window (PSS of the process and its WebKit children), settled.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "spawn_timing.hpp"
#include "support/process.hpp"

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display) {
    std::printf("window start: skipped, no display (bench/run starts it under xvfb-run)\n");
    return 0;
  }
  constexpr int kRounds = 7;
  const auto home = testsupport::scratch_dir("window-start-bench");
  const auto env = testsupport::core_environment(
      home, {std::string("DISPLAY=") + display, "QUENVEL_LOG=debug"});
  const std::string connected = "page of window main connected to events";
  std::vector<double> core_mib, bare_mib;
  // Idle memory after the page settles (a bench may wait a fixed time; a test may not).
  auto pss_into = [](std::vector<double>& into) {
    return [&into](pid_t pid) {
      sleep(3);
      into.push_back(bench::tree_pss_mib(pid));
    };
  };
  auto window = [&](bool memory = false) {
    return bench::ms_until_line(QUENVEL_BINARY, {}, env, home.string(), 2, connected,
                                memory ? pss_into(core_mib) : std::function<void(pid_t)>{});
  };
  auto bare = [&](bool memory = false) {
    return bench::ms_until_line(QUENVEL_BARE_WEBKIT, {}, env, home.string(), 1, {},
                                memory ? pss_into(bare_mib) : std::function<void(pid_t)>{});
  };
  if (!bench::paired_rounds(kRounds, "window start to a connected page", "bare WebKitGTK blank page",
                           1.2, [&] { return window(); }, [&] { return bare(); }))
    return 1;
  constexpr int kMemoryRounds = 5;
  for (int i = 0; i < kMemoryRounds; ++i) {
    window(true);
    bare(true);
  }
  if (core_mib.empty() || bare_mib.empty()) return 1;
  const auto cm = bench::figures(core_mib), bm = bench::figures(bare_mib);
  std::printf("idle window PSS (core and WebKit processes), %d rounds: quenvel median %.0f MiB "
              "(min %.0f, max %.0f; goal under 200), bare WebKitGTK page median %.0f MiB "
              "(min %.0f, max %.0f), ratio %.2f\n",
              kMemoryRounds, cm.median, cm.min, cm.max, bm.median, bm.min, bm.max,
              cm.median / bm.median);
  return 0;
}
