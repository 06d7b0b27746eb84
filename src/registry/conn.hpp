#pragma once
// How a session's host is reached outside the built-in engine, the lookup that turns a session
// id into its back end for every feature that works on a session's host, and the terminal that
// every back end offers to the session commands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "hosts/ssh_extras.hpp"

struct AppState;
struct BuiltinTerminal;
namespace sshclient {
class SshSession;
template <class T>
class OneShot;
}  // namespace sshclient

namespace conn {
// Trimmed of white space, empty, "localhost" or "127.0.0.1" (exact, case-sensitive).
bool is_local_host(std::string_view host);
// This computer's own shell: a local host and no user. A request that names a user goes to its
// engine wherever the host is (a forwarded port, a container, a VM on a loopback address).
bool is_local_target(std::string_view host, std::string_view user);
}  // namespace conn

struct HostConnectionInfo {
  std::string host;  // "", "localhost" or "127.0.0.1" and no user for the local computer
  uint16_t port = 22;
  std::string user;
  std::optional<std::string> password;        // only to answer prompts
  std::optional<std::string> key_passphrase;  // only to answer prompts
  std::optional<std::filesystem::path> temp_key_file;  // deleted when the session closes
  std::optional<std::string> start_dir;
  std::optional<std::string> local_shell;  // a local shell's setting
  ssh_extras::SshOptions options;  // the host's SSH options, read once when the session started

  bool is_local() const { return conn::is_local_target(host, user); }
};

namespace conn {

// A session's terminal, whichever back end runs it: the built-in SSH shell (map 3), a serial or
// telnet terminal (map 6) or a pseudo-terminal process, local or System OpenSSH (map 1). Bytes
// arrive encoded; errors are answered to the page as they are.
class TerminalBackend {
 public:
  // Fired once the bytes reached the back end; closed when it ended without them.
  using Ack = std::shared_ptr<sshclient::OneShot<bool>>;

  virtual ~TerminalBackend() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  // Bytes whose arrival the caller waits for, on `ex`; none when the write is already done.
  virtual std::expected<Ack, std::string> write_acked(std::string_view bytes, boost::asio::any_io_executor ex);
  virtual std::expected<void, std::string> resize(uint16_t cols, uint16_t rows) = 0;
  // Ends the terminal without waiting for a remote end and without its exit event.
  virtual void terminate() = 0;
};

inline constexpr const char* kNotRunning = "Session is not running";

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
