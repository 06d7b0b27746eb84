#pragma once
// Built-in SSH terminals: the connection of the built-in engine with its shell channel,
// registered in map 3, feeding the session's output flow and reporting its end after the last
// byte of output.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "terminal/pty.hpp"
#include "sshclient/error.hpp"
#include "sshclient/session.hpp"

struct AppState;
namespace shell {
class App;
}

namespace pty {

// A written raw chunk is acknowledged within this long, or the write counts as lost.
inline constexpr auto kBinaryAckLimit = std::chrono::seconds(120);

boost::asio::awaitable<std::expected<SessionInfo, sshclient::ConnectError>> create_builtin_session(
    shell::App& app, AppState& state, SessionRequest request);

}  // namespace pty
