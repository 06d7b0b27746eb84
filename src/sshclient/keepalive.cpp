// g++ 12 misreads the frame allocator of Asio coroutines returning large values.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "sshclient/keepalive.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libssh/server.h>
#include <spdlog/spdlog.h>

namespace sshclient::connect {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

struct Watch {
  std::weak_ptr<Hop> hop;
  uint64_t seen = 0;
  Clock::time_point quiet_since;
  int unanswered = 0;
};

// Anything from the server since the last look: bytes libssh has read, or bytes waiting in the
// socket while nobody reads (a terminal whose page is not taking output).
bool heard(Hop& hop, uint64_t& seen) {
  const uint64_t now = hop.socket_traffic.in_bytes;
  int waiting = 0;
  const int fd = ssh_get_fd(hop.session);
  if (fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
  const bool news = now != seen || waiting > 0;
  seen = now;
  return news;
}

void send_keepalive(Hop& hop) {
  const uint64_t sent = hop.packet_traffic.out_packets;
  (void)ssh_send_keepalive(hop.session);
  // libssh holds the answer to the previous request until the next request takes it, and that
  // call sends nothing.
  if (hop.packet_traffic.out_packets == sent) (void)ssh_send_keepalive(hop.session);
}

asio::awaitable<void> keep_alive(std::weak_ptr<Connection> weak, Clock::duration interval) {
  std::vector<Watch> watches;
  std::optional<StopSignal> stop;
  std::optional<asio::steady_timer> timer;
  {
    auto conn = weak.lock();
    if (!conn) co_return;
    stop.emplace(conn->strand);
    stop->attach(conn->closed);
    timer.emplace(conn->strand);
    for (const auto& h : conn->jumps) watches.push_back({h, 0, Clock::now(), 0});
    if (conn->target) watches.push_back({conn->target, 0, Clock::now(), 0});
  }
  const auto look = std::max<Clock::duration>(interval / kKeepaliveLooks, std::chrono::milliseconds(1));
  for (;;) {
    timer->expires_after(look);
    (void)co_await (timer->async_wait(asio::as_tuple(asio::use_awaitable)) || stop->wait());
    auto conn = weak.lock();
    if (stop->fired() || !conn || conn->closed.is_cancelled()) co_return;
    for (auto& w : watches) {
      auto hop = w.hop.lock();
      if (!hop || hop->disconnected || !hop->session) continue;
      const auto now = Clock::now();
      if (heard(*hop, w.seen)) {
        w.quiet_since = now;
        w.unanswered = 0;
        continue;
      }
      if (now - w.quiet_since < interval * (w.unanswered + 1)) continue;
      if (hop->global_request_pending) continue;  // its answer will be heard
      if (w.unanswered == kKeepaliveMisses) {
        const auto who = hop->security ? hop->security->snapshot() : HopSecurity{};
        spdlog::info("[sshclient::keepalive] no answer from {}:{}, the connection is lost", who.host, who.port);
        conn->closed.cancel();
        co_return;
      }
      send_keepalive(*hop);
      ++w.unanswered;
    }
  }
}

}  // namespace

void watch_keepalive(const std::shared_ptr<Connection>& conn, Clock::duration interval) {
  asio::co_spawn(conn->strand, keep_alive(conn, interval), asio::detached);
}

}  // namespace sshclient::connect
