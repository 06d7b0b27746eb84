// The X11 channels that the server opens for the shell's X clients: the cookie the client
// presents is checked and taken out of its setup, then the channel is bridged to the local X
// server over TCP.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "sshclient/inbound.hpp"
#include "sshclient/io.hpp"
#include "sshclient/tunnel.hpp"

namespace forward {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using sshclient::connect::Woke;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// How long the X client may take to send its setup, and the local display to answer.
constexpr auto kSetupLimit = std::chrono::seconds(10);
constexpr auto kDisplayConnectLimit = std::chrono::seconds(10);
// A readiness edge that another reader of the hop took is caught by looking again this often.
constexpr std::chrono::milliseconds kSetupRecheck{100};
constexpr size_t kReadChunk = 32768;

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

// The X client's setup, rewritten, with whatever followed it; nothing when it was refused.
asio::awaitable<std::optional<std::string>> read_setup(Job& job, sshclient::connect::StopSignal& stop) {
  auto& hop = *job.conn->target;
  const auto deadline = Clock::now() + kSetupLimit;
  std::string received;
  char buf[kReadChunk];
  for (;;) {
    if (hop.disconnected) co_return std::nullopt;
    const int n = ssh_channel_read_nonblocking(job.channel, buf, sizeof buf, 0);
    if (n > 0) {
      received.append(buf, static_cast<size_t>(n));
      auto r = sshclient::x11::rewrite_setup(received, job.route.cookie);
      if (auto* done = std::get_if<sshclient::x11::Rewritten>(&r)) co_return std::move(done->bytes);
      if (auto* why = std::get_if<std::string>(&r)) {
        spdlog::warn("[forward::x11] refused an X11 channel: {}", *why);
        co_return std::nullopt;
      }
      continue;
    }
    if (n == SSH_ERROR || ssh_channel_is_eof(job.channel) || ssh_channel_is_closed(job.channel))
      co_return std::nullopt;
    if (Clock::now() >= deadline) {
      spdlog::warn("[forward::x11] the X11 client sent no connection setup in time");
      co_return std::nullopt;
    }
    auto w = co_await sshclient::connect::wait_hop(hop, stop, std::min(deadline, Clock::now() + kSetupRecheck));
    if (w == Woke::stopped) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<tcp::socket>> connect_display(Job& job, sshclient::connect::StopSignal& stop) {
  const auto& display = job.route.display;
  const auto who = "the X display " + display.host + ":" + std::to_string(display.port);
  const auto started = Clock::now();
  tcp::resolver resolver(job.conn->strand);
  asio::steady_timer timer(job.conn->strand, started + kDisplayConnectLimit);
  const std::string port = std::to_string(display.port);
  auto resolved = co_await (resolver.async_resolve(display.host, port, tuple_awaitable) ||
                            timer.async_wait(tuple_awaitable));
  if (resolved.index() != 0) {
    spdlog::warn("[forward::x11] {}: timed out resolving its host", who);
    co_return std::nullopt;
  }
  auto& [ec, results] = std::get<0>(resolved);
  if (ec) {
    spdlog::warn("[forward::x11] {}: {}", who, ec.message());
    co_return std::nullopt;
  }
  std::vector<tcp::endpoint> addresses;
  for (const auto& e : results) addresses.push_back(e.endpoint());
  const auto budget = kDisplayConnectLimit - (Clock::now() - started);
  auto connecting = sshclient::connect::connect_first(job.conn->strand, std::move(addresses), who, budget, stop);
  auto sock = co_await std::move(connecting);
  if (!sock) {
    spdlog::warn("[forward::x11] {}", sock.error().message);
    co_return std::nullopt;
  }
  co_return std::move(*sock);
}

asio::awaitable<void> serve(std::shared_ptr<Job> job) {
  sshclient::connect::StopSignal stop(job->conn->strand);
  stop.attach(job->conn->closed);
  auto setup = co_await read_setup(*job, stop);
  if (!setup) co_return;
  auto sock = co_await connect_display(*job, stop);
  if (!sock || job->conn->target->disconnected) co_return;
  // The setup is small: it goes out before the relay takes over the socket.
  auto [ec, written] = co_await asio::async_write(*sock, asio::buffer(*setup), tuple_awaitable);
  if (ec || job->conn->target->disconnected || stop.fired()) co_return;
  const int fd = sock->release();
  sshclient::connect::start_relay(job->conn->target, std::exchange(job->channel, nullptr), fd, job->conn->closed);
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
