#pragma once
// Agent-protocol processes by agent id.
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/cancel.hpp"
#include "base/guarded.hpp"

namespace shell { class App; }

struct AcpProcess {
  shell::CancellationToken stop;  // cancelling tells the process to stop
};

struct AcpState {
  // agent id -> (owning session id, running agent process)
  shell::Guarded<std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<AcpProcess>>>>
      agents;
};

namespace acp {
// Tells every agent process to stop; returns at once, the entries stay.
void shutdown(shell::App& app);
}  // namespace acp
