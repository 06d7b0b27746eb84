/*
 * Binds one command name to the discovery script, handing the caller's session id and a 25-second
 * limit to session_exec.
 */
#include "tools/containers.hpp"

#include "tools/session_exec.hpp"
#include "shell/args.hpp"

namespace containers {

void register_commands(shell::Registrar& r) {
  r.async<shell::SessionIdArgs>("discovery_list_containers", [](shell::CommandCall& c, shell::SessionIdArgs& a) {
    return session_exec::listing_command(c.app, a.session_id, kDiscoveryScript, kDiscoveryLimit);
  });
}

}  // namespace containers
