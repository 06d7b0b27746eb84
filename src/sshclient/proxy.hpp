#pragma once
// The client side of the outbound proxies of a host's first hop: HTTP CONNECT with Basic
// authentication and SOCKS5 with optional username and password.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "sshclient/error.hpp"
#include "sshclient/records.hpp"

namespace sshclient::proxy {

// An HTTP reply head larger than this is refused.
inline constexpr size_t kMaxHttpHead = 16384;

using Credentials = std::optional<std::pair<std::string, std::string>>;
using Stream = boost::asio::ip::tcp::socket;

std::string authority(const std::string& host, uint16_t port);

// A stream to the target through the proxy, positioned at the tunnel's first byte. The caller
// bounds it in time.
boost::asio::awaitable<std::expected<Stream, ConnectError>> connect(const ProxyConfig& proxy,
                                                                   const std::string& host,
                                                                   uint16_t port);
boost::asio::awaitable<std::expected<void, ConnectError>> http_connect(Stream& s,
                                                                       const std::string& host,
                                                                       uint16_t port,
                                                                       const Credentials& cred);
boost::asio::awaitable<std::expected<void, ConnectError>> socks5_connect(Stream& s,
                                                                         const std::string& host,
                                                                         uint16_t port,
                                                                         const Credentials& cred);

}  // namespace sshclient::proxy
