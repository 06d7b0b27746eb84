#pragma once
// Built-in SSH terminals: the connection of the built-in engine with its shell channel,
// registered in map 3, feeding the session's output flow and reporting its end after the last
// byte of output.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "pty.hpp"
#include "sshclient/error.hpp"
#include "sshclient/session.hpp"

struct AppState;
namespace shell {
class App;
}

// The value of map 3.
struct BuiltinTerminal : conn::TerminalBackend {
  std::shared_ptr<sshclient::SshSession> session;
  sshclient::session::ShellHandle shell;
  // Set while the terminal is open; gates its output and exit events.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  std::expected<void, std::string> write(std::string_view bytes) override;
  // The pump acknowledges the bytes once they went into the channel.
  std::expected<Ack, std::string> write_acked(std::string_view bytes, boost::asio::any_io_executor ex) override;
  std::expected<void, std::string> resize(uint16_t cols, uint16_t rows) override;
  // Clears the alive flag and, unless that already happened, closes the SSH session on a task.
  void terminate() override;
};

namespace pty {

// A written raw chunk is acknowledged within this long, or the write counts as lost.
inline constexpr auto kBinaryAckLimit = std::chrono::seconds(120);

boost::asio::awaitable<std::expected<SessionInfo, sshclient::ConnectError>> create_builtin_session(
    shell::App& app, AppState& state, SessionRequest request);

}  // namespace pty
