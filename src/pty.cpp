#include "pty.hpp"

#include <system_error>

#include "state.hpp"

namespace pty {

void close_session(AppState& state, const std::string& id) {
  // Forwards of the session, its raw terminal, a pending connect and its built-in terminal
  // join here as their subsystems arrive; each is taken out under its own lock first.
  (void)state.raw_terminals.with([&](auto& m) { m.erase(id); });

  std::optional<PendingConnect> pending;
  (void)state.pending_connects.with([&](auto& m) {
    if (auto it = m.find(id); it != m.end()) {
      pending = std::move(it->second);
      m.erase(it);
    }
  });
  if (pending) pending->token.cancel();

  (void)state.builtin_terminals.with([&](auto& m) { m.erase(id); });

  std::shared_ptr<PtyProcess> proc;
  (void)state.pty_processes.with([&](auto& m) {
    if (auto it = m.find(id); it != m.end()) {
      proc = std::move(it->second);
      m.erase(it);
    }
  });
  if (proc) {
    proc->alive->store(false);
    if (proc->child) proc->child->kill();
  }

  std::optional<HostConnectionInfo> info;
  (void)state.host_infos.with([&](auto& m) {
    if (auto it = m.find(id); it != m.end()) {
      info = std::move(it->second);
      m.erase(it);
    }
  });
  if (info && info->temp_key_file) {
    std::error_code ec;
    std::filesystem::remove(*info->temp_key_file, ec);
  }
}

}  // namespace pty
