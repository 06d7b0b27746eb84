#pragma once
// How a session's host is reached outside the built-in engine, and the lookup that turns a
// session id into its back end for every feature that works on a session's host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

struct AppState;
struct BuiltinTerminal;
namespace sshclient {
class SshSession;
}

namespace conn {
// Trimmed of white space, empty, "localhost" or "127.0.0.1" (exact, case-sensitive).
bool is_local_host(std::string_view host);
}  // namespace conn

struct HostConnectionInfo {
  std::string host;  // "", "localhost" or "127.0.0.1" for the local computer
  uint16_t port = 22;
  std::string user;
  std::optional<std::string> password;        // only to answer prompts
  std::optional<std::string> key_passphrase;  // only to answer prompts
  std::optional<std::filesystem::path> temp_key_file;  // deleted when the session closes
  std::optional<std::string> start_dir;
  std::optional<std::string> local_shell;  // a local shell's setting
  nlohmann::json options = nlohmann::json::object();   // the host's SSH options

  bool is_local() const { return conn::is_local_host(host); }
};

namespace conn {

struct Builtin {
  std::shared_ptr<BuiltinTerminal> terminal;
  std::shared_ptr<sshclient::SshSession> session;  // the terminal's shared SSH session
};
struct OpenSsh {
  HostConnectionInfo info;
};
struct Local {
  HostConnectionInfo info;
};
using SessionConn = std::variant<Builtin, OpenSsh, Local>;

inline constexpr const char* kNotConnected = "Session is not connected";

// The built-in terminal registered under the id; a poisoned map reads as none.
std::shared_ptr<BuiltinTerminal> builtin(AppState& state, const std::string& session_id);

std::expected<SessionConn, std::string> lookup(AppState& state, const std::string& session_id);

}  // namespace conn
