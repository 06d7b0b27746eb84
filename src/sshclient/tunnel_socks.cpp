// g++ 12 misreads the frame allocator of Asio coroutines returning large values.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The server side of SOCKS5 (no authentication, CONNECT only) up to the client's request.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.hpp"
#include "base/as_tuple.hpp"
#include "sshclient/tunnel_forward.hpp"

namespace forward {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using shell::tuple_awaitable;

namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuth = 0, kNoAcceptable = 0xFF;
constexpr uint8_t kConnect = 1;
constexpr uint8_t kIpv4 = 1, kDomain = 3, kIpv6 = 4;
constexpr uint8_t kGeneralFailure = 1, kCommandNotSupported = 7, kAddressNotSupported = 8;

// Reads and writes for the handshake that report failure as false and leave the text in `error`,
// so that socks5_accept can return it with failed(). It borrows the socket, which stays open
// whatever happens.
struct Io {
  tcp::socket& s;
  std::string error;
  // Exactly n bytes into `out`; false (with the I/O error's text) otherwise.
  asio::awaitable<bool> read(std::string& out, size_t n) {
    // The string must have its full length first, as the buffer made from it decides how many
    // bytes async_read waits for.
    out.assign(n, '\0');
    if (n == 0) co_return true;
    auto [ec, got] = co_await asio::async_read(s, asio::buffer(out), tuple_awaitable);
    if (ec) error = ec == asio::error::eof ? "unexpected end of file" : ec.message();
    co_return !ec;
  }
  asio::awaitable<bool> write(const std::string& bytes) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes), tuple_awaitable);
    if (ec) error = ec.message();
    co_return !ec;
  }
};

// The cast avoids sign extension: where char is signed, 0xFF would otherwise read as -1 instead of
// 255.
uint8_t byte(const std::string& b, size_t i) { return static_cast<uint8_t>(b[i]); }

}  // namespace

// Version, code, a zero reserved byte, address type, four address bytes and two port bytes: 4 + 4
// + 2 = 10. The bytes not set stay zero.
std::string socks5_reply(uint8_t code) {
  std::string r(10, '\0');
  r[0] = static_cast<char>(kVersion);
  r[1] = static_cast<char>(code);
  r[3] = 1;  // IPv4, 0.0.0.0:0
  return r;
}

// Reads exactly the bytes of each part, so nothing the client sends after its request is
// swallowed. No success reply is written: that is left to the caller, who knows whether the target
// could be reached.
asio::awaitable<std::expected<Target, std::string>> socks5_accept(tcp::socket& client) {
  Io io{client, {}};
  auto failed = [&] { return std::unexpected(io.error); };
  std::string b;
  if (!co_await io.read(b, 2)) co_return failed();
  if (byte(b, 0) != kVersion)
    co_return std::unexpected("not a SOCKS5 client (version " + std::to_string(byte(b, 0)) + ")");
  std::string methods;
  // A count of zero is valid input here: the list stays empty, no method matches and the client
  // gets the refusal below.
  if (!co_await io.read(methods, byte(b, 1))) co_return failed();
  if (methods.find(static_cast<char>(kNoAuth)) == std::string::npos) {
    const std::string refuse = {static_cast<char>(kVersion), static_cast<char>(kNoAcceptable)};
    (void)co_await io.write(refuse);
    co_return std::unexpected(std::string("the client requires authentication"));
  }
  // Built from a list of characters, so the zero byte of kNoAuth is kept; a C string would end
  // there.
  const std::string choice = {static_cast<char>(kVersion), static_cast<char>(kNoAuth)};
  if (!co_await io.write(choice)) co_return failed();
  std::string req;
  if (!co_await io.read(req, 4)) co_return failed();
  if (byte(req, 0) != kVersion) co_return std::unexpected(std::string("bad SOCKS request"));
  // The command is only judged after the address and port have been read, so an unsupported one is
  // answered once the whole request is in.
  const uint8_t command = byte(req, 1), type = byte(req, 3);
  Target t;
  if (type == kIpv4) {
    if (!co_await io.read(b, 4)) co_return failed();
    asio::ip::address_v4::bytes_type raw;
    std::copy(b.begin(), b.end(), raw.begin());
    t.host = asio::ip::address_v4(raw).to_string();
  } else if (type == kDomain) {
    if (!co_await io.read(b, 1)) co_return failed();
    // One length byte limits the name to 255 bytes. A length of 0 gives an empty host, which is
    // refused after the port is read.
    if (!co_await io.read(t.host, byte(b, 0))) co_return failed();
    if (!text::valid_utf8(t.host)) co_return std::unexpected(std::string("bad domain name"));
  } else if (type == kIpv6) {
    if (!co_await io.read(b, 16)) co_return failed();
    asio::ip::address_v6::bytes_type raw;
    std::copy(b.begin(), b.end(), raw.begin());
    t.host = asio::ip::address_v6(raw).to_string();
  } else {
    // The length of an unknown address type is unknown too, so the rest of the request cannot be
    // read and the reply goes out now.
    const auto reply = socks5_reply(kAddressNotSupported);
    (void)co_await io.write(reply);
    co_return std::unexpected("unsupported address type " + std::to_string(type));
  }
  if (!co_await io.read(b, 2)) co_return failed();
  // High byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
  t.port = static_cast<uint16_t>(byte(b, 0) << 8 | byte(b, 1));
  if (command != kConnect) {
    const auto reply = socks5_reply(kCommandNotSupported);
    (void)co_await io.write(reply);
    co_return std::unexpected("only CONNECT is supported (command " + std::to_string(command) + ")");
  }
  if (t.host.empty()) {
    const auto reply = socks5_reply(kGeneralFailure);
    (void)co_await io.write(reply);
    co_return std::unexpected(std::string("empty host"));
  }
  co_return t;
}

}  // namespace forward
