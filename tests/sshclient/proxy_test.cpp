// The proxy exchanges against scripted loopback peers, for the replies real proxies rarely give.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "sshclient/proxy.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace sshclient;

namespace {

// Pairs the client's verdict with the raw bytes the peer read, so a test can check both sides of
// one exchange.
struct Outcome {
  std::expected<void, ConnectError> result;
  std::string request;  // what the client sent
};

// A peer that reads `expect_bytes` (or up to a blank line for HTTP), answers `reply`, closes.
Outcome exchange(bool http, const std::string& reply, size_t expect_bytes, const std::string& host,
                 uint16_t port, proxy::Credentials cred) {
  asio::io_context io;
  // Port 0 lets the kernel pick a free port. The acceptor listens from here on, so the connect
  // below can complete before the peer thread reaches accept.
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::string got;
  std::thread peer([&] {
    // The peer makes only blocking calls, so this context is never run.
    asio::io_context pio;
    tcp::socket s(pio);
    // Errors land in ec because an exception leaving the thread function would end the process; a
    // set ec also stops the read loops.
    boost::system::error_code ec;
    tcp::acceptor& a = acc;
    a.accept(s, ec);
    char buf[4096];
    // n counts everything received so far, not just new bytes: the 3 of the greeting are part of a
    // later read_until(12).
    auto read_until = [&](size_t n) {
      while (!ec && got.size() < n) got.append(buf, s.read_some(asio::buffer(buf), ec));
    };
    if (http) {
      while (!ec && got.find("\r\n\r\n") == std::string::npos) got.append(buf, s.read_some(asio::buffer(buf), ec));
      asio::write(s, asio::buffer(reply), ec);
    } else {
      // The greeting's answer first, the rest once the request is in.
      read_until(3);
      asio::write(s, asio::buffer(reply.substr(0, 2)), ec);
      // With expect_bytes at 3 no request is awaited. A count above what the client sends can
      // block here, and the join with it, since the client socket outlives the join.
      if (expect_bytes > 3) read_until(expect_bytes);
      if (reply.size() > 2) asio::write(s, asio::buffer(reply.substr(2)), ec);
    }
    // Ends the stream for the client, which is how a reply cut short, such as "HTTP/1.1 2",
    // becomes a lost connection instead of a wait.
    s.shutdown(tcp::socket::shutdown_both, ec);
  });
  tcp::socket client(io);
  client.connect(acc.local_endpoint());
  auto fut = asio::co_spawn(io,
                            http ? proxy::http_connect(client, host, port, cred)
                                 : proxy::socks5_connect(client, host, port, cred),
                            asio::use_future);
  io.run();
  // The join comes before got is read, as the peer thread writes it, and before fut.get(), which
  // rethrows whatever escaped the coroutine.
  peer.join();
  return {fut.get(), got};
}

}  // namespace

TEST(Proxy, HttpConnectRepliesAndRequest) {
  struct Case {
    std::string reply;
    // Empty means the exchange must succeed; message is then not compared.
    std::optional<ErrorCode> fails;
    std::string message;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", {}, ""},
      {"HTTP/1.1 299 Fine\r\nX: y\r\n\r\n", {}, ""},
      {"HTTP/1.1 300 Moved\r\n\r\n", ErrorCode::host_unreachable,
       "The HTTP proxy refused the connection to [fe80::1]:22: HTTP/1.1 300 Moved"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", ErrorCode::auth_failed,
       "The HTTP proxy requires authentication (HTTP/1.1 407 Proxy Authentication Required). Check the proxy credentials."},
      {"HTTP/1.1 2", ErrorCode::network_lost, "The HTTP proxy closed the connection"},
      {"HTTP/1.1 200 " + std::string(proxy::kMaxHttpHead - 16, 'x') + "\r\n\r\n", {}, ""},
      {"HTTP/1.1 200 " + std::string(proxy::kMaxHttpHead + 10, 'x'), ErrorCode::other,
       "The HTTP proxy sent an oversized response"},
  };
  // The long accepted reply is 13 + (kMaxHttpHead - 16) + 4 = kMaxHttpHead + 1 bytes with its
  // blank line; the refused one reaches kMaxHttpHead + 23 without one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 30));
    auto o = exchange(true, c.reply, 0, "fe80::1", 22, std::pair<std::string, std::string>{"user", ""});
    // The IPv6 host gains brackets in both places, and the empty password still leaves the colon:
    // the Base64 text is "user:".
    EXPECT_EQ(o.request,
              "CONNECT [fe80::1]:22 HTTP/1.1\r\nHost: [fe80::1]:22\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n");
    if (!c.fails) {
      EXPECT_TRUE(o.result) << o.result.error().message;
    } else {
      ASSERT_FALSE(o.result);
      EXPECT_EQ(o.result.error().code, *c.fails);
      EXPECT_EQ(o.result.error().message, c.message);
    }
  }
  // A host already in brackets doesn't get a second pair.
  EXPECT_EQ(proxy::authority("[fe80::1]", 22), "[fe80::1]:22");
  EXPECT_EQ(proxy::authority("db", 5432), "db:5432");
}

TEST(Proxy, Socks5RepliesAndAddressTypes) {
  // The explicit length keeps the zero bytes; without it the string would stop after the first
  // byte.
  const std::string ok_v4("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10);
  struct Case {
    std::string host;
    std::string reply;
    std::optional<ErrorCode> fails;
    std::string message;
    // A type byte, then 4 or 16 address bytes, or a length byte and the name. Bracketed IPv6 goes
    // out as a 9-byte name. Empty where the client stops after the greeting.
    std::string addr;  // the address part the client sent
  } cases[] = {
      {"10.1.2.3", std::string("\x05\x00", 2) + ok_v4, {}, "", std::string("\x01\x0a\x01\x02\x03", 5)},
      {"fe80::1", std::string("\x05\x00", 2) + ok_v4, {}, "",
       std::string("\x04\xfe\x80", 3) + std::string(13, '\0') + "\x01"},
      {"[fe80::1]", std::string("\x05\x00", 2) + ok_v4, {}, "", std::string("\x03\x09[fe80::1]", 11)},
      {"db", std::string("\x05\x00\x05\x05\x00\x01", 6), ErrorCode::refused,
       "The SOCKS5 proxy couldn't connect to db:22: connection refused", std::string("\x03\x02" "db", 4)},
      {"db", std::string("\x05\x00\x05\x09\x00\x01", 6), ErrorCode::other,
       "The SOCKS5 proxy couldn't connect to db:22: unknown error", std::string("\x03\x02" "db", 4)},
      {"db", std::string("\x04\x00", 2), ErrorCode::other, "The proxy didn't answer like a SOCKS5 proxy", ""},
      {"db", std::string("\x05\xff", 2), ErrorCode::auth_failed,
       "The SOCKS5 proxy accepts none of the offered authentication methods", ""},
      {"db", std::string("\x05\x02", 2), ErrorCode::auth_failed, "The SOCKS5 proxy requires a username and password", ""},
      {"db", std::string("\x05\x00\x05\x00\x00\x07", 6), ErrorCode::other, "The SOCKS5 proxy sent an invalid reply",
       std::string("\x03\x02" "db", 4)},
      {std::string(256, 'a'), std::string("\x05\x00", 2), ErrorCode::other, "The host name is too long for SOCKS5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.substr(0, 20) + " " + c.message);
    // Greeting 3, request head 3, address, port 2: "db" has a 4-byte address part, so 3 + 3 + 4 +
    // 2 = 12.
    size_t expect = 3 + (c.addr.empty() ? 0 : 3 + c.addr.size() + 2);
    auto o = exchange(false, c.reply, expect, c.host, 22, std::nullopt);
    ASSERT_GE(o.request.size(), 3u);
    // Without credentials a single method, 0, is offered, so a proxy choosing 2 has to fail.
    EXPECT_EQ(o.request.substr(0, 3), std::string("\x05\x01\x00", 3));
    if (!c.addr.empty()) {
      EXPECT_EQ(o.request.substr(3, 3), std::string("\x05\x01\x00", 3));
      EXPECT_EQ(o.request.substr(6, c.addr.size()), c.addr);
    }
    if (!c.fails) {
      EXPECT_TRUE(o.result) << o.result.error().message;
    } else {
      ASSERT_FALSE(o.result);
      EXPECT_EQ(o.result.error().code, *c.fails);
      EXPECT_EQ(o.result.error().message, c.message);
    }
  }
  // A 255-byte name is sent.
  auto o = exchange(false, std::string("\x05\x00", 2) + ok_v4, 3 + 3 + 2 + 255 + 2, std::string(255, 'a'), 22, std::nullopt);
  // 255 is the most one length byte can hold; the peer grants the connection only after all 265
  // bytes arrive.
  EXPECT_TRUE(o.result);
}
