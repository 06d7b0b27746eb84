// The X11 channels that the server opens for the shell's X clients: the cookie the client
// presents is checked and replaced by the display's real one (or taken out when it has none),
// then the channel is bridged to the X server: this computer's socket, or TCP.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "sshclient/inbound.hpp"
#include "base/as_tuple.hpp"
#include "sshclient/io.hpp"
#include "sshclient/tunnel.hpp"
#include "sshclient/tunnel_forward.hpp"
#include "sshclient/x11_auth.hpp"

namespace forward {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using sshclient::connect::Woke;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
using shell::tuple_awaitable;

// Each read of the X client's setup is this small and may take this long.
constexpr size_t kSetupRead = 1024;
constexpr auto kSetupReadLimit = std::chrono::seconds(15);
// A readiness edge that another reader of the hop took is caught by looking again this often.
constexpr std::chrono::milliseconds kSetupRecheck{100};

void Inbound::set_x11(X11Route route) {
  (void)x11_.with([&](std::optional<X11Route>& slot) { slot = std::move(route); });
}

std::optional<X11Route> Inbound::x11() {
  auto r = x11_.with([](std::optional<X11Route>& slot) { return slot; });
  return r ? *r : std::nullopt;
}

namespace {

struct Job {
  std::shared_ptr<sshclient::connect::Connection> conn;
  ssh_channel channel = nullptr;  // ours until the relay takes it
  X11Route route;
  ~Job() {
    // A disconnect has freed every channel of the hop already.
    if (channel && !conn->target->disconnected) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
  }
};

// The X client's setup with whatever followed it, once it has passed the check; nothing when
// it was refused or did not come.
asio::awaitable<std::optional<std::string>> read_setup(Job& job, sshclient::connect::StopSignal& stop) {
  auto& hop = *job.conn->target;
  std::string received;
  char buf[kSetupRead];
  auto deadline = Clock::now() + kSetupReadLimit;
  for (;;) {
    if (hop.disconnected) co_return std::nullopt;
    const int n = ssh_channel_read_nonblocking(job.channel, buf, sizeof buf, 0);
    if (n > 0) {
      received.append(buf, static_cast<size_t>(n));
      auto r = sshclient::x11::rewrite_setup(received, job.route.cookie);
      if (std::holds_alternative<sshclient::x11::Rewritten>(r)) co_return std::move(received);
      if (auto* why = std::get_if<std::string>(&r)) {
        spdlog::warn("[forward::x11] x11 connection refused: {}", *why);
        co_return std::nullopt;
      }
      deadline = Clock::now() + kSetupReadLimit;
      continue;
    }
    if (n == SSH_ERROR || ssh_channel_is_eof(job.channel) || ssh_channel_is_closed(job.channel))
      co_return std::nullopt;
    if (Clock::now() >= deadline) co_return std::nullopt;
    auto w = co_await sshclient::connect::wait_hop(hop, stop, std::min(deadline, Clock::now() + kSetupRecheck));
    if (w == Woke::stopped) co_return std::nullopt;
  }
}

using local_stream = asio::local::stream_protocol;

// This computer's display: its abstract-namespace socket first, then the file, as Xlib tries them.
asio::awaitable<std::expected<local_stream::socket, std::string>> connect_socket(sshclient::connect::Strand strand,
                                                                               uint32_t display) {
  const std::string path = sshclient::x11::socket_path(display);
  boost::system::error_code last;
  for (const std::string& at : {std::string(1, '\0') + path, path}) {
    local_stream::socket sock(strand);
    auto [ec] = co_await sock.async_connect(local_stream::endpoint(at), tuple_awaitable);
    if (!ec) co_return std::move(sock);
    last = ec;
  }
  co_return std::unexpected("couldn't connect to " + path + ": " + last.message());
}

// The setup with the display's real cookie in place of the session's, read from the user's file
// for each channel (so that a new desktop login is seen); the cookie is never logged.
std::string with_real_cookie(const Job& job, const std::string& received, std::string_view server_address = {}) {
  auto r = sshclient::x11::rewrite_setup(received, job.route.cookie,
                                         sshclient::x11::real_cookie(job.route.display, server_address));
  return std::move(std::get<sshclient::x11::Rewritten>(r).bytes);
}

// The address the X server was reached at, as Xauthority keeps it: 4 or 16 bytes.
std::string address_of(const tcp::socket& sock) {
  boost::system::error_code ec;
  const auto peer = sock.remote_endpoint(ec);
  if (ec) return {};
  const auto a = peer.address();
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  const auto b = a.to_v6().to_bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The setup is small: it goes out before the relay takes over the socket.
template <typename Socket>
asio::awaitable<void> hand_over(Job& job, sshclient::connect::StopSignal& stop, Socket& sock, const std::string& setup) {
  if (job.conn->target->disconnected || stop.fired()) co_return;
  auto [ec, written] = co_await asio::async_write(sock, asio::buffer(setup), tuple_awaitable);
  if (ec || job.conn->target->disconnected || stop.fired()) co_return;
  const int fd = sock.release();
  sshclient::connect::start_relay(job.conn->target, std::exchange(job.channel, nullptr), fd, job.conn->closed);
}

asio::awaitable<void> serve(std::shared_ptr<Job> job) {
  sshclient::connect::StopSignal stop(job->conn->strand);
  stop.attach(job->conn->closed);
  const auto& display = job->route.display;
  auto received = co_await read_setup(*job, stop);
  if (!received) co_return;
  auto no_server = [](const std::string& why) {
    spdlog::warn("[forward::x11] x11 forwarding: {} (is an X server running?)", why);
  };
  if (display.local_socket) {
    auto sock = co_await connect_socket(job->conn->strand, display.display);
    if (!sock) co_return no_server(sock.error());
    co_await hand_over(*job, stop, *sock, with_real_cookie(*job, *received));
    co_return;
  }
  auto connecting = connect_local(job->conn->strand, display.host, display.port);
  auto sock = co_await std::move(connecting);
  if (!sock) co_return no_server(sock.error());
  co_await hand_over(*job, stop, *sock, with_real_cookie(*job, *received, address_of(*sock)));
}

}  // namespace

ssh_channel accept_x11(const std::shared_ptr<Inbound>& table, const std::shared_ptr<sshclient::connect::Connection>& conn,
                       ssh_session session) {
  auto route = table ? table->x11() : std::nullopt;
  if (!route || !conn || conn->closed.is_cancelled()) return nullptr;
  ssh_channel ch = ssh_channel_new(session);
  if (!ch) return nullptr;
  auto job = std::make_shared<Job>();
  job->conn = conn;
  job->channel = ch;
  job->route = std::move(*route);
  // The task starts once libssh has confirmed the open.
  asio::post(conn->strand, [job] { asio::co_spawn(job->conn->strand, serve(job), asio::detached); });
  return ch;
}

}  // namespace forward
