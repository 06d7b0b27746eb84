#pragma once
// Waiting on a hop's socket while libssh runs non-blocking, raced against a stop and a deadline.
#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sshclient/connect.hpp"

namespace sshclient::connect {

enum class Woke { ready, stopped, deadline };
using TimePoint = std::chrono::steady_clock::time_point;

// Readable, or writable when libssh has output waiting.
boost::asio::awaitable<Woke> wait_hop(Hop& hop, StopSignal& stop, std::optional<TimePoint> deadline);

// Calls f until it returns something other than `again`, waiting on the socket in between.
template <class F>
boost::asio::awaitable<std::expected<int, Woke>> drive(Hop& hop, StopSignal& stop,
                                                       std::optional<TimePoint> deadline, int again, F f) {
  for (;;) {
    if (stop.fired() || hop.disconnected) co_return std::unexpected(Woke::stopped);
    int rc = f();
    if (rc != again) co_return rc;
    auto w = co_await wait_hop(hop, stop, deadline);
    if (w != Woke::ready) co_return std::unexpected(w);
  }
}

// Runs `body` (a lambda that captures by reference) on the connection's strand and hands its
// result back.
template <class R, class F>
boost::asio::awaitable<R> on_strand(const Strand& strand, F body) {
  auto r = co_await boost::asio::co_spawn(
      strand, [&]() -> boost::asio::awaitable<std::optional<R>> { co_return co_await body(); },
      boost::asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace sshclient::connect
