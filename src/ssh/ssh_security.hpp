#pragma once
// The connection security report: what every hop of a built-in SSH terminal negotiated and how
// it signed in, as a snapshot for the page's security view.
#include <memory>
#include <span>

#include <nlohmann/json.hpp>

#include "sshclient/records.hpp"

namespace shell {
class App;
class Registrar;
}

namespace ssh_extras {

// {"hops": [...]} in hop order, jump hosts first.
nlohmann::ordered_json connection_security(std::span<const sshclient::connect::HopSecurity> hops);
// Each shared record is copied under its own lock, so later changes (a hop signing in
// afterwards) show only in the next report.
nlohmann::ordered_json connection_security(
    std::span<const std::shared_ptr<sshclient::connect::SharedHopSecurity>> hops);

// get_connection_security {sessionId}: the report, or null when the id is not a running
// built-in SSH terminal.
void register_security_commands(shell::Registrar& r);

}  // namespace ssh_extras
