#pragma once
// The key commands that reach a server: making key pairs, checking private keys, adding a
// public key to a server.
namespace shell { class Registrar; }

namespace ssh_extras {

// generate_ssh_key, check_private_key and install_public_key, owned by "ssh_extras".
void register_key_commands(shell::Registrar& r);

}  // namespace ssh_extras
