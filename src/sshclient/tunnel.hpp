#pragma once
// A later hop's byte stream: a direct-tcpip channel on the hop before it, carried to a
// socketpair whose other end libssh of the later hop reads. The pump runs on the strand.
#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "sshclient/connect.hpp"

namespace sshclient::connect {

// Our end of the pair is pumped until `closed` fires or either side ends; the result is the
// other end for the next hop's session.
boost::asio::awaitable<std::expected<int, ConnectError>> open_tunnel(
    std::shared_ptr<Hop> via, const ConnectParams& via_params, const ConnectParams& to,
    StopSignal& stop, shell::CancellationToken closed, std::shared_ptr<std::atomic<bool>> done = nullptr);

// Moves bytes both ways between `channel` (on `via`, owned from now on) and the local socket
// `fd` (owned too) until both directions have ended, either side fails or `closed` fires;
// then sets `done`. Runs on the hop's strand.
void start_relay(std::shared_ptr<Hop> via, ssh_channel channel, int fd, shell::CancellationToken closed,
                 std::shared_ptr<std::atomic<bool>> done = nullptr);

}  // namespace sshclient::connect
