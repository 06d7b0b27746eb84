// The floors of the page benches: the least a page can do over one WebSocket, served by a
// plain Beast server on loopback, which also serves the blank page they run in. /echo sends every frame back; /pty starts a shell in a
// pseudo-terminal, writes each frame into it and sends what it prints back as binary frames.
// Prints its port, then serves until killed.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<beast::tcp_stream>;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

// Output of the shell, written one frame at a time in order.
struct Writer : std::enable_shared_from_this<Writer> {
  explicit Writer(Ws& ws) : ws(ws) {}
  Ws& ws;
  std::deque<std::string> queue;
  bool closed = false;
  void push(std::string s) {
    queue.push_back(std::move(s));
    if (queue.size() == 1) next();
  }
  void next() {
    if (closed) return;
    ws.binary(true);
    ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) self->closed = true;
      self->queue.pop_front();
      if (!self->queue.empty()) self->next();
    });
  }
};

asio::awaitable<void> serve(tcp::socket socket) {
  auto ws = std::make_shared<Ws>(std::move(socket));
  beast::flat_buffer head;
  beast::http::request<beast::http::empty_body> req;
  auto [hec, hn] = co_await beast::http::async_read(ws->next_layer(), head, req, tuple_awaitable);
  if (hec) co_return;
  if (!websocket::is_upgrade(req)) {
    // The page the floors are measured from: a browser lets a page of loopback reach loopback.
    beast::http::response<beast::http::string_body> res{beast::http::status::ok, req.version()};
    res.set(beast::http::field::content_type, "text/html");
    res.body() = "<!doctype html><title>floor</title><body style=\"margin:0\"></body>";
    res.keep_alive(false);
    res.prepare_payload();
    (void)co_await beast::http::async_write(ws->next_layer(), res, tuple_awaitable);
    co_return;
  }
  ws->next_layer().socket().set_option(tcp::no_delay(true));
  auto [aec] = co_await ws->async_accept(req, tuple_awaitable);
  if (aec) co_return;
  beast::flat_buffer buf;
  if (req.target() == "/echo") {
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buf, tuple_awaitable);
      if (ec) co_return;
      ws->text(ws->got_text());
      auto [wec, wn] = co_await ws->async_write(buf.data(), tuple_awaitable);
      if (wec) co_return;
      buf.consume(n);
    }
  }
  platform::PtySpawn cmd;
  cmd.program = "/bin/bash";
  cmd.args = {"--norc", "--noprofile", "-i"};
  cmd.env = {{"PS1", "$ "}};
  auto child = platform::PtyChild::spawn(cmd);
  if (!child) co_return;
  std::shared_ptr<platform::PtyChild> pty = std::move(*child);
  auto writer = std::make_shared<Writer>(*ws);
  auto ex = co_await asio::this_coro::executor;
  std::thread([pty, writer, ws, ex] {
    std::vector<char> out(65536);
    for (;;) {
      auto n = pty->read(out);
      if (!n || *n == 0) break;
      asio::post(ex, [writer, s = std::string(out.data(), *n)]() mutable { writer->push(std::move(s)); });
    }
  }).detach();
  for (;;) {
    auto [ec, n] = co_await ws->async_read(buf, tuple_awaitable);
    if (ec) break;
    const auto* p = static_cast<const char*>(buf.data().data());
    (void)pty->write_all(std::span<const char>(p, n));
    buf.consume(n);
  }
  pty->kill();
}

asio::awaitable<void> accept(tcp::acceptor& acc) {
  for (;;) {
    auto [ec, s] = co_await acc.async_accept(tuple_awaitable);
    if (ec) co_return;
    asio::co_spawn(acc.get_executor(), serve(std::move(s)), asio::detached);
  }
}

}  // namespace

int main() {
  asio::io_context io(1);
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::printf("%u\n", acc.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, accept(acc), asio::detached);
  io.run();
}
