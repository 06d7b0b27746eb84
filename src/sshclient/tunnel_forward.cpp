// g++ 12 misreads the frame allocator of Asio coroutines returning large values.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "sshclient/tunnel_forward.hpp"
#include "base/as_tuple.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "sshclient/error.hpp"
#include "sshclient/io.hpp"
#include "sshclient/session.hpp"
#include "sshclient/shell_channel.hpp"
#include "sshclient/tunnel.hpp"

namespace forward {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using sshclient::connect::StopSignal;
using sshclient::connect::Woke;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
using shell::tuple_awaitable;

// accept_loop calls this once its listener is closed. The flag is set under the mutex and stays
// set, so a thread that starts waiting afterwards returns at once instead of missing the
// notification.
void TaskControl::release() {
  {
    std::lock_guard lk(m_);
    released_ = true;
  }
  cv_.notify_all();
}

// Returns false if the limit passes first. The predicate covers both spurious wake-ups and a
// release that came before the wait.
bool TaskControl::wait_released(Clock::duration limit) {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return released_; });
}

ForwardTask::ForwardTask(std::shared_ptr<TaskControl> control, std::function<void()> on_stop)
    : control_(std::move(control)), on_stop_(std::move(on_stop)) {}

// Cancelling the token wakes accept_loop, which closes the listener and then calls release().
// Waiting for that here means the port is normally free again when stop() returns, though the wait
// is bounded by kListenerCloseWait.
void ForwardTask::stop() {
  control_->abort.cancel();
  // The listener closes on the strand; waiting there would wait for ourselves.
  if (!control_->strand.running_in_this_thread()) (void)control_->wait_released(kListenerCloseWait);
  // The callback is swapped out before it is called, so a second stop() doesn't run it again.
  if (auto f = std::exchange(on_stop_, nullptr)) f();
}

std::string ForwardTask::debug() const {
  return fmt::format("ForwardTask {{ finished: {} }}", control_->finished.load());
}

std::string bind_error(uint16_t port, int err) {
  const std::string p = "Local port " + std::to_string(port);
  if (err == EADDRINUSE) return p + " is already in use by another program or tunnel. Choose another port.";
  if (err == EACCES)
    return p + " can't be used (access denied; it may be reserved by the system). Choose another port.";
  return p + " is not available: " + std::strerror(err);
}

// Gives the descriptor, which the caller then owns, or the errno of the step that failed. Without
// `listen` the port is only bound.
std::expected<int, int> open_loopback(uint16_t port, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  const int one = 1;
  // A port whose last connections still linger in TIME_WAIT can be listened on again at once.
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listen && ::listen(fd, SOMAXCONN) != 0)) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  return fd;
}

// The socket is already listening on return, so clients can queue in its backlog before serve()
// starts accepting. Failure comes back as text for the user.
std::expected<int, std::string> bind_local(uint16_t port) {
  auto fd = open_loopback(port, true);
  if (!fd) return std::unexpected(bind_error(port, fd.error()));
  return *fd;
}

namespace {

// The server's reasons for refusing a channel.
constexpr int kAdministrativelyProhibited = 1, kConnectFailed = 2;

// Only the SOCKS handler looks at the reason, to choose its reply code; the text goes to the log.
struct OpenFailure {
  std::string text;
  int reason = 0;  // the server's refusal code; 0 when it did not refuse
};

// libssh reports the server's code only inside its message, so it is cut out of the text. "Channel
// opening failure: channel 43 error (2) Connect failed" gives 2: the 7 skips "error (" and atoi
// stops at the bracket. Any other message gives 0.
int refusal_code(const std::string& error) {
  const auto p = error.find("error (");
  if (!error.starts_with("Channel opening failure") || p == std::string::npos) return 0;
  return std::atoi(error.c_str() + p + 7);
}

// A direct-tcpip channel from the client's address to `to`, on the strand.
asio::awaitable<std::expected<ssh_channel, OpenFailure>> open_direct(sshclient::SshSession& s, StopSignal& stop,
                                                                    const Target& to, const tcp::endpoint& from) {
  auto closed = [] { return std::unexpected(OpenFailure{sshclient::session::kConnectionClosed, 0}); };
  if (s.is_closed()) co_return closed();
  auto& hop = *s.connection()->target;
  ssh_channel ch = ssh_channel_new(hop.session);
  if (!ch) co_return std::unexpected(OpenFailure{sshclient::session::channel_error("tunnel channel", hop.session)});
  const std::string origin = from.address().to_string();
  // In non-blocking mode libssh answers SSH_AGAIN until the server has decided, and the same call
  // must then be repeated; hence the lambda. The stop signal and kTunnelLimit bound the wait.
  auto rc = co_await sshclient::connect::drive(hop, stop, Clock::now() + sshclient::connect::kTunnelLimit, SSH_AGAIN,
                                               [&] {
                                                 return ssh_channel_open_forward(ch, to.host.c_str(), to.port,
                                                                                 origin.c_str(), from.port());
                                               });
  // From here the caller owns the channel and must either hand it to relay() or free it.
  if (rc && *rc == SSH_OK) co_return ch;
  OpenFailure f;
  // No result from drive means the wait was stopped or timed out, so the server gave no refusal
  // and the reason stays 0.
  if (!rc) {
    f.text = rc.error() == Woke::stopped ? std::string(sshclient::session::kConnectionClosed)
                                         : std::string("Couldn't open a tunnel channel: timed out");
  } else {
    f.reason = refusal_code(ssh_get_error(hop.session));
    f.text = sshclient::session::channel_error("tunnel channel", hop.session);
  }
  // A disconnect during the wait has already freed the hop's channels; freeing this one again
  // would be a double free.
  if (!hop.disconnected) ssh_channel_free(ch);
  co_return std::unexpected(std::move(f));
}

// release() detaches the descriptor from the socket object, whose destructor would otherwise close
// it under the relay. The relay then owns both the descriptor and the channel.
void relay(sshclient::SshSession& s, ssh_channel ch, tcp::socket client, const shell::CancellationToken& abort) {
  sshclient::connect::start_relay(s.connection()->target, ch, client.release(), abort);
}

// What one running forward needs, kept alive by the accept_loop coroutine that holds it; the
// session therefore lives at least as long as the loop.
struct Loop {
  std::shared_ptr<sshclient::SshSession> session;
  std::shared_ptr<TaskControl> control;
  tcp::acceptor acceptor;
  Handler handler;
  EndFn on_end;
};

// Ends in one of three ways: a stop, a lost session or a failing listener. Only the last two set a
// message, and all three pass through the same shutdown steps below the loop.
asio::awaitable<void> accept_loop(std::shared_ptr<Loop> l) {
  auto& strand = l->control->strand;
  // Two separate signals, because a lost session has to be reported and a stop must not be.
  StopSignal lost(strand), stopped(strand);
  lost.attach(l->session->closed_token());
  stopped.attach(l->control->abort);
  std::string message;
  while (!stopped.fired()) {
    if (lost.fired()) {
      message = kConnectionLost;
      break;
    }
    auto r = co_await (l->acceptor.async_accept(tuple_awaitable) || lost.wait() || stopped.wait());
    // One of the signals won. The loop head sorts out which, testing the stop first, so a stop
    // that coincides with a lost session stays silent.
    if (r.index() != 0) continue;
    auto& [ec, sock] = std::get<0>(r);
    if (ec) {
      if (ec == asio::error::operation_aborted) continue;
      message = "The tunnel's local listener failed: " + ec.message();
      break;
    }
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    // Each client gets its own coroutine, so a slow handshake or channel opening doesn't hold up
    // the next accept.
    asio::co_spawn(strand, l->handler(l->session, std::move(sock), l->control->abort), asio::detached);
  }
  // The port is free before anyone hears of the end: a saved tunnel may move to another
  // session at once and take it.
  boost::system::error_code ignored;
  l->acceptor.close(ignored);
  // Read before the cancel on the next line, after which the token would look like a user's stop
  // in every case and on_end would never run.
  const bool by_stop = l->control->abort.is_cancelled();
  l->control->abort.cancel();  // every open connection of the forward ends with it
  // Set before release(), so whoever that wakes already sees the forward as finished.
  l->control->finished = true;
  l->control->release();
  if (!by_stop && !message.empty() && l->on_end) l->on_end(message);
}

}  // namespace

// Takes over listen_fd, which must be an IPv4 socket that is already listening. The returned task
// and the loop share one control: the task cancels through it, and the loop reports its end
// through it.
ForwardTask serve(std::shared_ptr<sshclient::SshSession> session, int listen_fd, Handler handler, EndFn on_end) {
  auto control = std::make_shared<TaskControl>(session->connection()->strand);
  auto l = std::shared_ptr<Loop>(new Loop{session, control, tcp::acceptor(control->strand), std::move(handler),
                                          std::move(on_end)});
  l->acceptor.assign(tcp::v4(), listen_fd);
  asio::co_spawn(control->strand, accept_loop(l), asio::detached);
  return ForwardTask(control);
}

// Makes the handler for a fixed target. Each client gets its own channel; if that can't be opened,
// the coroutine returns and the client socket closes with it.
Handler start(std::shared_ptr<const Target> target) {
  return [target](std::shared_ptr<sshclient::SshSession> s, tcp::socket client,
                  shell::CancellationToken abort) -> asio::awaitable<void> {
    boost::system::error_code ec;
    const auto peer = client.remote_endpoint(ec);
    // Fires on the end of the forward or of the session, whichever comes first, so an opening in
    // progress doesn't outlast either.
    StopSignal stop(s->connection()->strand);
    stop.attach(abort);
    stop.attach(s->closed_token());
    auto opening = open_direct(*s, stop, *target, peer);
    auto ch = co_await std::move(opening);
    if (!ch) {
      spdlog::warn("[forward] tunnel to {}:{} failed: {}", target->host, target->port, ch.error().text);
      co_return;
    }
    // The abort token is enough here, because accept_loop cancels it when the session is lost too.
    relay(*s, *ch, std::move(client), abort);
  };
}

// Like start(), but the target comes from the client's SOCKS5 request, and the outcome of the
// opening is sent back before any data flows.
Handler start_dynamic() {
  return [](std::shared_ptr<sshclient::SshSession> s, tcp::socket client,
            shell::CancellationToken abort) -> asio::awaitable<void> {
    auto& strand = s->connection()->strand;
    boost::system::error_code ec;
    const auto peer = client.remote_endpoint(ec);
    StopSignal stop(strand);
    stop.attach(abort);
    stop.attach(s->closed_token());
    asio::steady_timer limit(strand, kSocksLimit);
    // The first to finish cancels the others; index 0 is the handshake, so a silent client is
    // dropped after kSocksLimit.
    auto asked = co_await (socks5_accept(client) || limit.async_wait(tuple_awaitable) || stop.wait());
    if (asked.index() != 0) co_return;  // too slow, or the forward ended: closed without a word
    auto& target = std::get<0>(asked);
    if (!target) {
      spdlog::info("[forward] SOCKS client {} rejected: {}", peer.address().to_string(), target.error());
      co_return;
    }
    auto opening = open_direct(*s, stop, *target, peer);
    auto ch = co_await std::move(opening);
    if (!ch) {
      const int r = ch.error().reason;
      // Translates the SSH refusal into a SOCKS5 reply: prohibited becomes 2 (not allowed), a
      // failed connect 5 (refused). The rest, including a timeout with reason 0, becomes 1
      // (general failure).
      const uint8_t code = r == kAdministrativelyProhibited ? 2 : r == kConnectFailed ? 5 : 1;
      spdlog::info("[forward] SOCKS connect to {}:{} failed: {}", target->host, target->port, ch.error().text);
      const auto reply = socks5_reply(code);
      (void)co_await asio::async_write(client, asio::buffer(reply), tuple_awaitable);
      co_return;
    }
    // Must be written before the relay starts, or bytes from the target could reach the client
    // ahead of the reply.
    const auto reply = socks5_reply(0);
    auto [wec, n] = co_await asio::async_write(client, asio::buffer(reply), tuple_awaitable);
    // The write suspended this coroutine, so the forward may have stopped or the hop disconnected
    // meanwhile. No relay owns the channel yet, so it is closed and freed here unless the
    // disconnect already did that.
    if (wec || stop.fired() || s->connection()->target->disconnected) {
      if (!s->connection()->target->disconnected) {
        ssh_channel_close(*ch);
        ssh_channel_free(*ch);
      }
      co_return;
    }
    relay(*s, *ch, std::move(client), abort);
  };
}

}  // namespace forward
