/*
 * Exposes the output flow's pause switch as a synchronous command: the sessionId and paused
 * arguments go straight to set_terminal_output_paused, and the reply is null because pausing has
 * no failure to report.
 */
#include "terminal/output_flow.hpp"
#include "shell/dispatcher.hpp"

namespace output_flow {

namespace {
struct PauseArgs {
  std::string session_id;
  bool paused = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &PauseArgs::session_id),
                      shell::arg("paused", &PauseArgs::paused)};
  }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<PauseArgs>("set_terminal_output_paused", [](shell::CommandCall&, PauseArgs& a) {
    set_terminal_output_paused(a.session_id, a.paused);
    return shell::CommandResult(nullptr);
  });
}

}  // namespace output_flow
