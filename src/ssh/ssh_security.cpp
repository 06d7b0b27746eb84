/*
 * Turns the security records of a connection's hops into one JSON report and offers it as a
 * command. The command finds the terminal anew on each call, and its shared records are copied
 * first and then formatted by the plain overload, so both overloads give the same shape.
 */
#include "ssh/ssh_security.hpp"

#include "registry/conn.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "registry/state.hpp"

namespace ssh_extras {

nlohmann::ordered_json connection_security(std::span<const sshclient::connect::HopSecurity> hops) {
  // Made an array from the start, so no hops gives [] and not null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& h : hops) list.push_back(h.to_json());
  nlohmann::ordered_json out;
  out["hops"] = std::move(list);
  return out;
}

nlohmann::ordered_json connection_security(
    std::span<const std::shared_ptr<sshclient::connect::SharedHopSecurity>> hops) {
  std::vector<sshclient::connect::HopSecurity> copies;
  for (const auto& h : hops)
    if (h) copies.push_back(h->snapshot());
  return connection_security(copies);
}

// A session that cannot be reported answers null as a success, so the page needs no error handling
// for it.
void register_security_commands(shell::Registrar& r) {
  r.sync<shell::SessionIdArgs>("get_connection_security", [](shell::CommandCall& call, shell::SessionIdArgs& a) {
    // Only a running built-in terminal has hops; anything else is simply not reported.
    auto terminal = conn::builtin(call.app.state<AppState>(), a.session_id);
    if (!terminal || !terminal->session || !terminal->alive->load() || terminal->session->is_closed())
      return shell::CommandResult(nlohmann::json(nullptr));
    return shell::CommandResult(connection_security(terminal->session->security()));
  });
}

}  // namespace ssh_extras
