#pragma once
// Pseudo-terminal sessions in the registry.
#include <atomic>
#include <memory>
#include <string>

#include "platform/pty.hpp"

struct AppState;

struct PtyProcess {
  std::shared_ptr<platform::PtyChild> child;  // writer, resize handle and killer
  // Cleared before a deliberate kill, so the exit handling leaves the registry alone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

namespace pty {

// Ends everything that belongs to a session id and removes it from the registry. Never waits
// for a remote end; a poisoned map is passed over.
void close_session(AppState& state, const std::string& session_id);

}  // namespace pty
