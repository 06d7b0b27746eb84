#include "shell/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <spdlog/spdlog.h>

#include <deque>
#include <set>

#include "base/text.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::string_view kEventsProtocol = "quenvel-events";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string json_string(std::string_view s) { return nlohmann::json(s).dump(); }

class WsSink;

class ServerImpl final : public Server, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(App& app, tcp::acceptor acceptor)
      : app_(app), acceptor_(std::move(acceptor)), port_(acceptor_.local_endpoint().port()) {}

  uint16_t port() const override { return port_; }
  void stop() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor_.close(ec);
    });
  }

  void begin() { asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached); }

  App& app() { return app_; }

  // Host must name our port on loopback; a browser's Origin must be our own.
  bool host_ok(std::string_view host) const {
    std::string h = lower(host);
    return h == "127.0.0.1:" + std::to_string(port_) || h == "localhost:" + std::to_string(port_);
  }
  bool origin_ok(std::string_view origin) const {
    if (origin.empty()) return true;
    std::string o = lower(origin);
    return o == "http://127.0.0.1:" + std::to_string(port_) ||
           o == "http://localhost:" + std::to_string(port_);
  }

 private:
  awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(as_tuple_awaitable);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        continue;
      }
      auto ex = asio::make_strand(app_.runtime().io());
      tcp::socket s(ex, tcp::v4(), sock.release());
      // Answers and event frames are small: send them at once.
      beast::error_code nd;
      s.set_option(tcp::no_delay(true), nd);
      asio::co_spawn(ex, serve(std::move(s)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket);
  awaitable<http::response<http::string_body>> answer(http::request<http::string_body>& req);
  awaitable<void> serve_events(beast::tcp_stream stream, http::request<http::string_body> req,
                               std::string window);

  App& app_;
  tcp::acceptor acceptor_;
  uint16_t port_;
};

http::response<http::string_body> plain(const http::request<http::string_body>& req,
                                        http::status st, std::string body,
                                        std::string_view type = "application/json") {
  http::response<http::string_body> res{st, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::optional<std::string> bearer(const http::request<http::string_body>& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view v = it->value();
  if (v.size() < 7 || lower(v.substr(0, 7)) != "bearer ") return std::nullopt;
  return std::string(v.substr(7));
}

// Frames queued for one WebSocket; writes run one at a time on the connection's strand.
class WsSink final : public EventSink, public std::enable_shared_from_this<WsSink> {
 public:
  WsSink(beast::tcp_stream stream, std::string window)
      : ws_(std::move(stream)), window_(std::move(window)), ex_(ws_.get_executor()) {
    // One frame per event: the browser hands each fragment over separately, so 4 KiB pieces
    // of a 128 KiB output batch cost it 32 hand-overs instead of one.
    ws_.auto_fragment(false);
  }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }
  const std::string& window() const override { return window_; }
  void send(std::shared_ptr<const std::string> frame) override {
    asio::post(ex_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(frame));
      if (self->started_ && self->queue_.size() == 1) self->write_next();
    });
  }
  // After the handshake: frames queued while it ran go out now.
  void start() {
    asio::post(ex_, [self = shared_from_this()] {
      self->started_ = true;
      if (!self->closed_ && !self->queue_.empty()) self->write_next();
    });
  }
  void close() {
    asio::post(ex_, [self = shared_from_this()] { self->closed_ = true; self->queue_.clear(); });
  }

 private:
  void write_next() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (self->closed_) return;
                      if (ec) {
                        self->closed_ = true;
                        self->queue_.clear();
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }
  websocket::stream<beast::tcp_stream> ws_;
  std::string window_;
  asio::any_io_executor ex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool closed_ = false;
  bool started_ = false;
};

awaitable<void> ServerImpl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    stream.expires_after(std::chrono::seconds(300));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_tuple_awaitable);
    if (ec) co_return;
    auto req = parser.release();

    // A call from a page of another origin is answered by the permission check (below);
    // everything else from such a page, and any request under a foreign Host, is forbidden.
    const bool is_call = std::string_view(req.target()).starts_with("/ipc/");
    if (!host_ok(req[http::field::host]) ||
        (!is_call && !origin_ok(req[http::field::origin]))) {
      auto res = plain(req, http::status::forbidden, json_string("Forbidden"));
      co_await http::async_write(stream, res, as_tuple_awaitable);
      co_return;
    }

    if (websocket::is_upgrade(req)) {
      if (req.target() != "/events") co_return;
      // The token travels as the second subprotocol: browsers cannot set headers here.
      std::optional<std::string> window;
      bool ours = false;
      std::string_view protos = req[http::field::sec_websocket_protocol];
      std::size_t pos = 0;
      while (pos <= protos.size()) {
        std::size_t comma = protos.find(',', pos);
        std::string_view item = protos.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        item = text::trim_chars(item, " ");
        if (item == kEventsProtocol) ours = true;
        else if (auto w = app_.tokens().window_for(item)) window = w;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
      }
      if (!ours || !window) {
        auto res = plain(req, http::status::unauthorized, json_string("Unauthorized"));
        res.keep_alive(false);
        co_await http::async_write(stream, res, as_tuple_awaitable);
        co_return;
      }
      co_await serve_events(std::move(stream), std::move(req), *window);
      co_return;
    }

    auto res = co_await answer(req);
    bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, as_tuple_awaitable);
    if (wec || !keep) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

awaitable<http::response<http::string_body>> ServerImpl::answer(http::request<http::string_body>& req) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));

  if (path.starts_with("/ipc/")) {
    if (req.method() != http::verb::post)
      co_return plain(req, http::status::method_not_allowed, json_string("Method not allowed"));
    std::optional<std::string> window;
    if (auto tok = bearer(req)) window = app_.tokens().window_for(*tok);
    const bool local = origin_ok(req[http::field::origin]);
    // A foreign page gets the refusal whatever it carries; our own page needs its token.
    if (!window && local)
      co_return plain(req, http::status::unauthorized, json_string("Unauthorized"));

    IncomingCall call;
    call.window = window.value_or("");
    call.local_origin = local;
    call.command = percent_decode(path.substr(5));
    call.raw = lower(req[http::field::content_type]).starts_with("application/octet-stream");
    call.body = std::move(req.body());
    for (const auto& f : req) {
      std::string name = lower(f.name_string());
      if (name == "authorization" || name == "cookie") continue;
      call.headers.emplace_back(std::move(name), std::string(f.value()));
    }

    using Channel = asio::experimental::concurrent_channel<void(beast::error_code, CallReply)>;
    auto ch = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
    app_.handle_call(std::move(call), [ch](CallReply r) { ch->try_send(beast::error_code{}, std::move(r)); });
    CallReply reply = co_await ch->async_receive(use_awaitable);
    co_return plain(req, static_cast<http::status>(reply.status), std::move(reply.body));
  }

  if (req.method() != http::verb::get && req.method() != http::verb::head)
    co_return plain(req, http::status::method_not_allowed, json_string("Method not allowed"));

  auto asset = serve_asset(*app_.context().assets, path, app_.config().csp);
  if (!asset) co_return plain(req, http::status::not_found, "asset not found", "text/plain");
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, asset->mime);
  res.set("X-Content-Type-Options", "nosniff");
  if (asset->csp) {
    res.set("Content-Security-Policy", *asset->csp);
    res.set(http::field::cache_control, "no-cache");
  }
  res.keep_alive(req.keep_alive());
  res.body() = std::move(asset->body);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  co_return res;
}

awaitable<void> ServerImpl::serve_events(beast::tcp_stream stream,
                                         http::request<http::string_body> req,
                                         std::string window) {
  stream.expires_never();
  // The sink owns the socket, so a write in flight outlives this coroutine safely.
  auto sink = std::make_shared<WsSink>(std::move(stream), window);
  auto& ws = sink->ws();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, kEventsProtocol);
  }));
  const bool may_listen = app_.allows(kEventListenKey, window);
  // Subscribed before the handshake ends: an event emitted once the page sees the socket
  // open is queued for it, never lost in between.
  if (may_listen) app_.events().subscribe(sink);
  auto [aec] = co_await ws.async_accept(req, as_tuple_awaitable);
  if (aec) {
    app_.events().unsubscribe(sink.get());
    sink->close();
    co_return;
  }
  if (!may_listen) {
    // The page learns why: the close reason carries the refusal text.
    websocket::close_reason why(websocket::close_code::policy_error);
    why.reason = acl_refusal(kEventListenKey);
    co_await ws.async_close(why, as_tuple_awaitable);
    co_return;
  }
  sink->start();
  spdlog::debug("page of window {} connected to events", window);
  // The page sends nothing; reading detects the close.
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, as_tuple_awaitable);
    if (ec) break;
    buf.consume(n);
  }
  app_.events().unsubscribe(sink.get());
  sink->close();
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> start_server(App& app, uint16_t preferred) {
  auto& io = app.runtime().io();
  auto open = [&](uint16_t port) -> std::expected<tcp::acceptor, std::string> {
    tcp::acceptor acc(io);
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec.message());
    return acc;
  };
  auto acc = preferred ? open(preferred) : std::unexpected(std::string("no port"));
  if (!acc) acc = open(0);
  if (!acc) return std::unexpected("cannot listen on 127.0.0.1: " + acc.error());
  auto impl = std::make_shared<ServerImpl>(app, std::move(*acc));
  impl->begin();
  // The unique_ptr owns a handle; the coroutines keep the impl alive while they run.
  struct Handle final : Server {
    std::shared_ptr<ServerImpl> impl;
    uint16_t port() const override { return impl->port(); }
    void stop() override { impl->stop(); }
  };
  auto h = std::make_unique<Handle>();
  h->impl = std::move(impl);
  return h;
}

}  // namespace shell
