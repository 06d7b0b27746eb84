/*
 * Opens a TCP stream to a target through an HTTP or SOCKS5 proxy and returns it once the proxy has
 * agreed to the tunnel. connect resolves and dials the proxy, then runs http_connect or
 * socks5_connect over the new socket; authority formats the target for the HTTP request and for
 * error texts. Both handshakes read exactly the proxy's reply and not a byte more, because the
 * target's first bytes may follow directly and belong to the stream's next reader.
 */
#include "sshclient/proxy.hpp"
#include "base/as_tuple.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.hpp"
#include "platform/child.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::proxy {

namespace asio = boost::asio;
using asio::ip::tcp;
using Result = std::expected<void, ConnectError>;
using shell::tuple_awaitable;

// A host with a colon gets brackets so that the port stays separable: "::1" and 22 give
// "[::1]:22". One that already starts with '[' isn't bracketed again.
std::string authority(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos && host.rfind('[', 0) != 0)
    return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

asio::awaitable<std::expected<Stream, ConnectError>> connect(const ProxyConfig& proxy,
                                                            const std::string& host,
                                                            uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  const auto label = proxy.label();
  tcp::resolver resolver(ex);
  // Only the proxy's own name is resolved here. The target's name goes to the proxy as it is, so
  // it may be one that only the proxy can resolve.
  auto [rerr, results] =
      co_await resolver.async_resolve(proxy.host, std::to_string(proxy.port), tuple_awaitable);
  if (rerr)
    co_return std::unexpected(ConnectError(from_io_error(rerr), "Couldn't reach the " + label + ": " + rerr.message()));
  Stream s(ex);
  auto [cerr, ep] = co_await asio::async_connect(s, results, tuple_awaitable);
  if (cerr)
    co_return std::unexpected(ConnectError(from_io_error(cerr), "Couldn't reach the " + label + ": " + cerr.message()));
  platform::close_on_exec(s.native_handle());
  boost::system::error_code ignored;
  // This only affects latency, so a failure to set it doesn't end the connect.
  s.set_option(tcp::no_delay(true), ignored);
  // (No co_await inside ?: — g++ 12 destroys its result twice.)
  std::expected<void, ConnectError> r;
  if (proxy.kind == ProxyKind::http) r = co_await http_connect(s, host, port, proxy.credentials());
  else r = co_await socks5_connect(s, host, port, proxy.credentials());
  // On this path the socket is closed by the destructor of s; a half-finished handshake isn't
  // handed out.
  if (!r) co_return std::unexpected(r.error());
  co_return std::move(s);
}

asio::awaitable<Result> http_connect(Stream& s, const std::string& host, uint16_t port,
                                     const Credentials& cred) {
  const auto a = authority(host, port);
  std::string req = "CONNECT " + a + " HTTP/1.1\r\nHost: " + a + "\r\n";
  // The credentials go out with the first request instead of waiting for a 407 challenge, so a 407
  // later means that they were refused or that there were none.
  if (cred) req += "Proxy-Authorization: Basic " + wire::base64_encode(cred->first + ":" + cred->second) + "\r\n";
  req += "\r\n";
  auto io_fail = [](const boost::system::error_code& ec) {
    return std::unexpected(ConnectError(from_io_error(ec), "The HTTP proxy connection failed: " + ec.message()));
  };
  auto [werr, wn] = co_await asio::async_write(s, asio::buffer(req), tuple_awaitable);
  if (werr) co_return io_fail(werr);
  std::string head;
  for (;;) {
    char c;
    // One byte at a time, so nothing after the head leaves the socket.
    auto [err, n] = co_await s.async_read_some(asio::buffer(&c, 1), tuple_awaitable);
    if (err == asio::error::eof || (!err && n == 0))
      co_return std::unexpected(ConnectError(ErrorCode::network_lost, "The HTTP proxy closed the connection"));
    if (err) co_return io_fail(err);
    head.push_back(c);
    // Tested before the size limit, so a head whose blank line ends just as the limit is passed is
    // still accepted.
    if (head.size() >= 4 && head.ends_with("\r\n\r\n")) break;
    if (head.size() > kMaxHttpHead)
      co_return std::unexpected(ConnectError(ErrorCode::other, "The HTTP proxy sent an oversized response"));
  }
  auto decoded = text::lossy_utf8(head);
  auto first = decoded.substr(0, decoded.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  auto status_line = text::trim_lossy(first);
  std::optional<unsigned> status;
  {
    // Takes the second word of the status line: "HTTP/1.1 200 OK" gives "200". Without a reason
    // phrase e is npos, and substr then takes the rest of the line.
    size_t b = status_line.find_first_of(" \t");
    if (b != std::string::npos) {
      b = status_line.find_first_not_of(" \t", b);
      auto e = status_line.find_first_of(" \t", b);
      auto word = b == std::string::npos ? std::string() : status_line.substr(b, e - b);
      // Digits only and at most five of them, so stoul can neither throw nor overflow. A word that
      // fails this leaves status empty, which ends in the refusal at the bottom.
      if (!word.empty() && word.size() <= 5 && word.find_first_not_of("0123456789") == std::string::npos) {
        auto v = std::stoul(word);
        if (v <= 65535) status = static_cast<unsigned>(v);
      }
    }
  }
  if (status && *status >= 200 && *status <= 299) co_return Result{};
  if (status && *status == 407)
    co_return std::unexpected(ConnectError(ErrorCode::auth_failed, "The HTTP proxy requires authentication (" +
                                                                      status_line + "). Check the proxy credentials."));
  co_return std::unexpected(ConnectError(ErrorCode::host_unreachable,
                                         "The HTTP proxy refused the connection to " + a + ": " + status_line));
}

asio::awaitable<Result> socks5_connect(Stream& s, const std::string& host, uint16_t port,
                                       const Credentials& cred) {
  auto io_fail = [](const boost::system::error_code& ec) {
    return std::unexpected(ConnectError(from_io_error(ec), "The SOCKS5 proxy connection failed: " + ec.message()));
  };
  auto fail = [](ErrorCode c, std::string m) { return std::unexpected(ConnectError(c, std::move(m))); };
  // The lengths are given because the zero byte, the method "no authentication", would end a C
  // string. With credentials two methods are offered, 0 and 2 (username and password); without
  // them only 0.
  std::string greet = cred ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto [e, n] = co_await asio::async_write(s, asio::buffer(greet), tuple_awaitable); e) co_return io_fail(e);
  unsigned char hello[2];
  if (auto [e, n] = co_await asio::async_read(s, asio::buffer(hello), tuple_awaitable); e) co_return io_fail(e);
  if (hello[0] != 5) co_return fail(ErrorCode::other, "The proxy didn't answer like a SOCKS5 proxy");
  if (hello[1] == 0xFF)
    co_return fail(ErrorCode::auth_failed, "The SOCKS5 proxy accepts none of the offered authentication methods");
  if (hello[1] == 2) {
    // A proxy can pick method 2 although it wasn't offered. This check keeps the empty optional
    // from being read below.
    if (!cred) co_return fail(ErrorCode::auth_failed, "The SOCKS5 proxy requires a username and password");
    // Each length travels in a single byte, so 255 is the most that can be sent.
    if (cred->first.size() >= 256 || cred->second.size() >= 256)
      co_return fail(ErrorCode::other, "The SOCKS5 proxy username or password is too long");
    // Version 1 of the username and password exchange, then each text after its length: "bob" and
    // "pw" become 01 03 'b' 'o' 'b' 02 'p' 'w'.
    std::string auth = "\x01";
    auth.push_back(static_cast<char>(cred->first.size()));
    auth += cred->first;
    auth.push_back(static_cast<char>(cred->second.size()));
    auth += cred->second;
    if (auto [e, n] = co_await asio::async_write(s, asio::buffer(auth), tuple_awaitable); e) co_return io_fail(e);
    unsigned char ans[2];
    if (auto [e, n] = co_await asio::async_read(s, asio::buffer(ans), tuple_awaitable); e) co_return io_fail(e);
    if (ans[1] != 0) co_return fail(ErrorCode::auth_failed, "The SOCKS5 proxy rejected the username or password");
  } else if (hello[1] != 0) {
    co_return fail(ErrorCode::other, "The SOCKS5 proxy chose an unsupported authentication method (" +
                                         std::to_string(hello[1]) + ")");
  }
  // Version 5, command CONNECT and a reserved zero byte; the address type, the address and the
  // port follow.
  std::string req("\x05\x01\x00", 3);
  boost::system::error_code aerr;
  // An IP literal is sent in binary form as type 1 or 4. Whatever doesn't parse as an address goes
  // as a name of type 3, with its length in one byte.
  auto addr = asio::ip::make_address(host, aerr);
  if (!aerr && addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    req.push_back('\x01');
    req.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else if (!aerr && addr.is_v6()) {
    auto b = addr.to_v6().to_bytes();
    req.push_back('\x04');
    req.append(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    if (host.size() > 255) co_return fail(ErrorCode::other, "The host name is too long for SOCKS5");
    req.push_back('\x03');
    req.push_back(static_cast<char>(host.size()));
    req += host;
  }
  // The port goes high byte first: 2222 is sent as 08 AE.
  req.push_back(static_cast<char>(port >> 8));
  req.push_back(static_cast<char>(port & 0xff));
  if (auto [e, n] = co_await asio::async_write(s, asio::buffer(req), tuple_awaitable); e) co_return io_fail(e);
  // Only the fixed part is read at first: version, reply code, reserved byte and address type. How
  // much follows depends on that type.
  unsigned char rep[4];
  if (auto [e, n] = co_await asio::async_read(s, asio::buffer(rep), tuple_awaitable); e) co_return io_fail(e);
  if (rep[1] != 0) {
    static const struct {
      const char* reason;
      ErrorCode code;
    } kReplies[] = {{"unknown error", ErrorCode::other},
                    {"general failure", ErrorCode::other},
                    {"not allowed by the proxy's rules", ErrorCode::other},
                    {"network unreachable", ErrorCode::host_unreachable},
                    {"host unreachable", ErrorCode::host_unreachable},
                    {"connection refused", ErrorCode::refused},
                    {"TTL expired", ErrorCode::host_unreachable},
                    {"command not supported", ErrorCode::other},
                    {"address type not supported", ErrorCode::other}};
    // The reply code is the index into the table: 5 gives "connection refused". Codes above 8 have
    // no row and take row 0.
    auto r = rep[1] <= 8 ? kReplies[rep[1]] : kReplies[0];
    co_return fail(r.code, "The SOCKS5 proxy couldn't connect to " + authority(host, port) + ": " + r.reason);
  }
  // Counts what is left of the reply, the bound address and its two port bytes: 4 + 2 for IPv4, 16
  // + 2 for IPv6. A name brings its own length byte, so one of 11 characters leaves 13.
  size_t skip = 0;
  if (rep[3] == 1) {
    skip = 6;
  } else if (rep[3] == 4) {
    skip = 18;
  } else if (rep[3] == 3) {
    unsigned char len;
    if (auto [e, n] = co_await asio::async_read(s, asio::buffer(&len, 1), tuple_awaitable); e) co_return io_fail(e);
    skip = len + 2u;
  } else {
    co_return fail(ErrorCode::other, "The SOCKS5 proxy sent an invalid reply");
  }
  // The bound address isn't used, but it has to be read off the socket, or its bytes would look
  // like the start of the tunnel's data.
  std::string bound(skip, '\0');
  if (auto [e, n] = co_await asio::async_read(s, asio::buffer(bound), tuple_awaitable); e) co_return io_fail(e);
  co_return Result{};
}

}  // namespace sshclient::proxy
