#pragma once
// The built-in connects under way, one per session id: a newer connect for the same id cancels
// the older. The map belongs to whoever keeps the sessions; the engine only takes it.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/cancel.hpp"
#include "base/guarded.hpp"

namespace sshclient::connect {

struct PendingConnect {
  uint64_t generation = 0;
  shell::CancellationToken token;
};
using PendingConnects = shell::Guarded<std::unordered_map<std::string, PendingConnect>>;

struct PendingTicket {
  uint64_t generation = 0;
  shell::CancellationToken token;
};
PendingTicket begin_pending(PendingConnects& pending, const std::string& session_id);
// Drops the entry only while it is still this ticket's.
void end_pending(PendingConnects& pending, const std::string& session_id, uint64_t generation);

}  // namespace sshclient::connect
