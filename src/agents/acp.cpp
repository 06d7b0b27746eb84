#include "agents/acp.hpp"

#include <vector>

#include "shell/app.hpp"

namespace acp {

void shutdown(shell::App& app) {
  std::vector<std::shared_ptr<AcpProcess>> procs;
  (void)app.state<AcpState>().agents.with([&](auto& m) {
    for (auto& [id, entry] : m) procs.push_back(entry.second);
  });
  for (auto& p : procs)
    if (p) p->stop.cancel();
}

}  // namespace acp
