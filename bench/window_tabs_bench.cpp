// Memory of the window with ten SSH tabs holding 5,000 lines of scrollback each: the window
// starts idle, then ten later starts hand it an address each (as a user's launcher would),
// every session signs in by key to a loopback sshd that prints 5,000 lines before its shell.
// PSS of the core and its WebKit processes, idle and with the ten tabs, over several rounds.
// bench/run starts it under xvfb-run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "spawn_timing.hpp"
#include "support/process.hpp"

namespace {

constexpr int kTabs = 10;
constexpr const char* kConnected = "page of window main connected to events";

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Polls `ready` every 100 ms for up to `seconds`.
template <class F>
bool wait_for(F ready, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// The PSS once it stops moving: a bench may settle on time, taking the last of three
// readings a second apart that agree within 2 MiB (at most 20 s).
double settled_pss(pid_t pid) {
  double last = bench::tree_pss_mib(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = bench::tree_pss_mib(pid);
    if (std::abs(now - last) < 2) return now;
    last = now;
  }
  return last;
}

}  // namespace

int main() {
  const char* display = std::getenv("DISPLAY");
  if (!display) {
    std::printf("window tabs: skipped, no display (bench/run starts it under xvfb-run)\n");
    return 0;
  }
  // 5,000 numbered lines of 60 characters, then the shell.
  peers::Sshd sshd("window-tabs-bench", "",
                   "Match User root\n  ForceCommand seq -f 'scrollback line %05g "
                   "of a tab that keeps its whole buffer in the page' 5000; exec sh -i\n");
  const std::string host = peers::remote_loopback();
  // A plain address (an ssh:// link would first ask whether to trust it).
  const std::string link = "root@" + host + ":" + std::to_string(sshd.port());
  const char* runs = std::getenv("QUENVEL_BENCH_RUNS");
  const int rounds = runs && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
  std::vector<double> idle, tabs, core, core_idle;
  for (int round = 0; round < rounds; ++round) {
    const auto home = testsupport::scratch_dir("window-tabs-bench");
    std::filesystem::create_directories(home / ".ssh");
    peers::write_file(home / ".ssh" / "id_ed25519", sshd.client_key(), 0600);
    peers::write_file(home / ".ssh" / "known_hosts",
                      "[" + host + "]:" + std::to_string(sshd.port()) + " " + sshd.host_key_line() + "\n",
                      0644);
    const auto env = testsupport::core_environment(
        home, {std::string("DISPLAY=") + display, "QUENVEL_LOG=debug"});
    const int accepted_before = count(sshd.log(), "Accepted publickey");
    bool ok = true;
    bench::ms_until_line(QUENVEL_BINARY, {}, env, home.string(), 2, kConnected, [&](pid_t pid) {
      idle.push_back(settled_pss(pid));
      core_idle.push_back(bench::pss_mib(pid));
      // One at a time: the running window queues only a few handed lists at once.
      for (int i = 0; ok && i < kTabs; ++i) {
        ok = testsupport::run_core(home, {link}, {std::string("DISPLAY=") + display}).code == 0 &&
             wait_for([&] { return count(sshd.log(), "Accepted publickey") - accepted_before > i; }, 60);
      }
      if (!ok) return;
      tabs.push_back(settled_pss(pid));
      core.push_back(bench::pss_mib(pid));
    });
    if (!ok) {
      std::fprintf(stderr, "window tabs: the ten sessions did not all sign in\n%s\n", sshd.log().c_str());
      return 1;
    }
  }
  const auto fi = bench::figures(idle), ft = bench::figures(tabs);
  const auto fc = bench::figures(core), fci = bench::figures(core_idle);
  std::printf("window PSS (core and WebKit processes), %d rounds: idle median %.0f MiB (min %.0f, max %.0f; "
              "goal under 200)\n",
              rounds, fi.median, fi.min, fi.max);
  std::printf("  with %d SSH tabs of 5,000 lines: median %.0f MiB (min %.0f, max %.0f; goal under 250), "
              "%.1f MiB per tab\n",
              kTabs, ft.median, ft.min, ft.max, (ft.median - fi.median) / kTabs);
  std::printf("  the core process %.0f MiB idle, %.0f MiB with the tabs; its WebKit processes %.0f MiB "
              "idle, %.0f MiB with the tabs\n",
              fci.median, fc.median, fi.median - fci.median, ft.median - fc.median);
  return 0;
}
