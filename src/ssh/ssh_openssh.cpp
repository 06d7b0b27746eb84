// The host options as arguments of the system `ssh`, and the engine choice they force.
#include "base/local_path.hpp"
#include "ssh/ssh.hpp"
#include "hosts/ssh_extras.hpp"
#include "sshclient/keys.hpp"
#include "base/text.hpp"

namespace ssh_extras {


// Builds the arguments in a fixed order: key, agent forwarding, jump chain. The first check that
// fails returns its error and drops what was gathered, so the caller gets a full list or none.
std::expected<std::vector<std::string>, std::string> openssh_args(const SshOptions& options) {
  std::vector<std::string> args;
  if (options.key_path && !text::is_blank(*options.key_path)) {
    auto trimmed = text::trim_lossy(*options.key_path);
    if (auto r = local_path::ensure_local("private key", trimmed); !r)
      return std::unexpected(r.error());
    args.push_back("-i");
    args.push_back(expand_home(trimmed).string());
  }
  if (options.agent_forwarding) args.push_back("-A");
  if (!options.jump_hosts.empty()) {
    std::string chain;
    for (const auto& j : options.jump_hosts) {
      if (auto r = ssh::validate_ssh_token("Jump host", j.host); !r)
        return std::unexpected(r.error());
      if (auto r = ssh::validate_ssh_token("Jump host username", j.username); !r)
        return std::unexpected(r.error());
      if (!chain.empty()) chain += ",";
      chain += j.username + "@" + j.host;
      // Port 22, port 0 and no port are left out. Jump hosts ann@a on 22 and bob@b on 2200 give
      // "ann@a,bob@b:2200".
      if (j.port && *j.port != 0 && *j.port != 22) chain += ":" + std::to_string(*j.port);
    }
    args.push_back("-J");
    args.push_back(chain);
  }
  return args;
}

std::optional<std::filesystem::path> openssh_key_path(const SshOptions& options) {
  if (!options.key_path) return std::nullopt;
  auto trimmed = text::trim_lossy(*options.key_path);
  if (trimmed.empty()) return std::nullopt;
  return expand_home(trimmed);
}

// A key that cannot be resolved, or no key at all, answers false, so the resolving error is not
// reported from here. Only a security key forces the system `ssh`.
bool needs_openssh(const std::optional<std::string>& private_key, const SshOptions& options) {
  auto key = resolve_key(private_key, options.key_path);
  if (!key || !*key) return false;
  return sshclient::connect::is_security_key(**key);
}

}  // namespace ssh_extras
