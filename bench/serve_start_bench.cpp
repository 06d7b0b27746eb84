// `quenvel --serve` from exec to its printed address, against a trivial Beast server doing the
// same in the same run (bench/trivial_server.cpp): rounds alternate, medians and their ratio.
#include "spawn_timing.hpp"
#include "support/process.hpp"

int main() {
  constexpr int kRounds = 9;
  const auto home = testsupport::scratch_dir("serve-start-bench");
  const auto env = testsupport::core_environment(home);
  const bool ok = bench::paired_rounds(
      kRounds, "--serve to its address", "trivial Beast server", 3,
      [&] { return bench::ms_until_line(QUENVEL_BINARY, {"--serve"}, env, home.string(), 1); },
      [&] { return bench::ms_until_line(QUENVEL_TRIVIAL_SERVER, {}, env, home.string(), 1); });
  return ok ? 0 : 1;
}
