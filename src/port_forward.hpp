#pragma once
// Port forwards of a session (the forwards themselves arrive with forwarding).
#include <string>

struct AppState;

namespace port_forward {

// Stops every forward started for the session and removes it from the registry. Never fails.
void stop_forwards_for_session(AppState& state, const std::string& session_id);

}  // namespace port_forward
