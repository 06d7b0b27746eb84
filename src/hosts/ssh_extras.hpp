#pragma once
// A host's SSH options as the page sends them, and their resolution into the checked
// parameters of every hop of a built-in connection; small key-file helpers around them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/args.hpp"
#include "sshclient/login_script.hpp"
#include "sshclient/records.hpp"

namespace shell {
class App;
class Registrar;
}

namespace ssh_extras {

// Files read for keys and certificates are small; anything larger is refused.
inline constexpr uintmax_t kSmallFileLimit = 65536;

struct JumpHost {
  std::string host;
  std::optional<uint16_t> port;
  std::string username;
  std::optional<std::string> password, private_key, key_passphrase, key_path, certificate;
};

struct EnvVar {
  std::string name, value;
};

using ScriptStep = sshclient::login_script::ScriptStep;

struct SshOptions {
  std::optional<std::string> key_path, certificate;
  std::vector<JumpHost> jump_hosts;
  std::optional<sshclient::ProxyConfig> proxy;
  bool agent_forwarding = false;
  std::vector<EnvVar> env;
  std::vector<ScriptStep> login_script;
};

struct InstallTarget {
  std::string host, username;
  std::optional<uint16_t> port;
  std::optional<std::string> password, private_key, key_passphrase;
  std::optional<SshOptions> options;
};

// The JSON reader: unknown keys ignored, the reader's messages for missing fields, wrong types
// and unknown variants.
std::expected<SshOptions, std::string> read_options(const nlohmann::json& v);
std::expected<InstallTarget, std::string> read_install_target(const nlohmann::json& v);

std::expected<sshclient::connect::ConnectParams, std::string> connect_params(
    const std::string& host, uint16_t port, const std::string& user,
    const std::optional<std::string>& password, const std::optional<std::string>& private_key,
    const std::optional<std::string>& key_passphrase, const SshOptions& options,
    const std::filesystem::path& known_hosts);

std::expected<void, std::string> validate_host(std::string_view label, std::string_view value);
std::expected<std::optional<std::string>, std::string> resolve_key(
    const std::optional<std::string>& key, const std::optional<std::string>& key_path);
std::optional<std::string> resolve_certificate(const std::optional<std::string>& cert,
                                               const std::optional<std::string>& key_path);
std::vector<std::string> key_file_notes(const std::optional<std::string>& key,
                                        const std::optional<std::string>& key_path);
std::expected<std::string, std::string> read_small_file(std::string_view path, std::string_view label);
std::filesystem::path expand_home(std::string_view path);
std::vector<std::pair<std::string, std::string>> env_pairs(const SshOptions& options);
// (kind, fingerprint) or the decoder's reason.
std::expected<std::pair<std::string, std::string>, std::string> check_key(
    const std::string& key, const std::optional<std::string>& passphrase);

// The interactive `ssh` arguments the options ask for: "-i" key, "-A", "-J" jump hosts.
std::expected<std::vector<std::string>, std::string> openssh_args(const SshOptions& options);
// The options' key path after expand_home, when one is set.
std::optional<std::filesystem::path> openssh_key_path(const SshOptions& options);
// A security (FIDO) key only `ssh` can use: the resolved key text decides.
bool needs_openssh(const std::optional<std::string>& private_key, const SshOptions& options);

// The key commands come from ssh/ssh_keys.hpp: registered beside these under the same owner.
void register_commands(shell::Registrar& r);

}  // namespace ssh_extras

namespace shell {
template <>
struct ArgType<ssh_extras::SshOptions> {
  static std::expected<ssh_extras::SshOptions, std::string> read(const nlohmann::json& v) {
    return ssh_extras::read_options(v);
  }
};
template <>
struct ArgType<ssh_extras::InstallTarget> {
  static std::expected<ssh_extras::InstallTarget, std::string> read(const nlohmann::json& v) {
    return ssh_extras::read_install_target(v);
  }
};
}  // namespace shell
