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
    StopSignal& stop, shell::CancellationToken closed);

}  // namespace sshclient::connect
