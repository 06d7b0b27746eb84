#include "shell/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <spdlog/spdlog.h>

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "platform/child.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/command_table.hpp"
#include "shell/event_queue.hpp"
#include "shell/events.hpp"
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
// Offered beside it by a page that reads terminal output as binary frames.
constexpr std::string_view kOutputBytesProtocol = "quenvel-output-bytes";
// Offered by a page that reads a text frame holding a JSON array as the events it lists, in
// order: events queued while a write is under way go out together, so a burst of small
// events costs the page one message instead of one each.
constexpr std::string_view kEventBatchesProtocol = "quenvel-event-batches";
// Events sent together: each at most kBatchedEvent, the frame growing to kEventBatch at most.
constexpr std::size_t kBatchedEvent = 64 * 1024;
constexpr std::size_t kEventBatch = 256 * 1024;
// Argument bodies up to this size are read where the call arrives; larger ones on the
// blocking pool, so that they hold up neither the main loop nor the sockets.
constexpr std::size_t kInlineArgs = 64 * 1024;
// Request bodies from this size on are read straight into their buffer (read_body).
constexpr std::size_t kDirectBody = 256 * 1024;

// A call over the event socket: a text frame "call <id> <command>\n" followed by the
// argument object's JSON text (the body an HTTP call would carry). The id is the page's, a
// decimal number echoed in the answer.
struct CallFrame {
  std::string_view id;
  std::string_view command;
  std::string_view body;
};
std::optional<CallFrame> read_call_frame(std::string_view text) {
  const auto nl = text.find('\n');
  std::string_view head = text.substr(0, nl);
  if (!head.starts_with("call ")) return std::nullopt;
  head.remove_prefix(5);
  const auto sp = head.find(' ');
  if (sp == 0 || sp == std::string_view::npos || sp > 15) return std::nullopt;
  CallFrame f{head.substr(0, sp), head.substr(sp + 1), {}};
  if (!std::all_of(f.id.begin(), f.id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (nl != std::string_view::npos) f.body = text.substr(nl + 1);
  return f;
}
// The answer: {"reply": <id>, "status": <HTTP status of the same call>, "value": <its body>}.
std::string reply_frame(std::string_view id, const CallReply& r) {
  std::string f = "{\"reply\":";
  f.append(id);
  f += ",\"status\":" + std::to_string(r.status) + ",\"value\":";
  f.append(r.body.empty() ? std::string_view("null") : std::string_view(r.body));
  f.push_back('}');
  return f;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string json_string(std::string_view s) { return nlohmann::json(s).dump(); }

// Only a pointer enters the coroutine frame (g++ 12 copies closures of coroutines wrongly).
awaitable<void> parse_args(std::shared_ptr<IncomingCall> call) {
  read_call_args(*call);
  co_return;
}

// Reads a permitted call's JSON arguments before it goes to the main loop (see kInlineArgs);
// a refused call is answered without them.
awaitable<void> prepare_args(App& app, IncomingCall& call) {
  if (call.raw || call.body.empty() || !app.allows(call.command, call.window, call.local_origin))
    co_return;
  if (call.body.size() <= kInlineArgs) {
    read_call_args(call);
    co_return;
  }
  auto boxed = std::make_shared<IncomingCall>(std::move(call));
  co_await asio::co_spawn(app.runtime().blocking(), parse_args(boxed), use_awaitable);
  call = std::move(*boxed);
}

// After a call this large, the memory its body and arguments took goes back to the system:
// freed, it would stay with the allocator (in the arena of whichever thread parsed it) for good.
constexpr std::size_t kLargeCall = 1u << 20;
// An event socket's send buffer in the system (which doubles it).
constexpr int kEventSendBuffer = 128 * 1024;

// Trimming walks all of the allocator's memory and costs about what a large call itself does:
// a burst of large calls (saves while the user types) trims once, a moment after its first.
constexpr auto kTrimDelay = std::chrono::milliseconds(500);
std::atomic<bool> trim_pending{false};

void give_back_memory(const asio::any_io_executor& ex) {
  if (trim_pending.exchange(true)) return;
  auto timer = std::make_shared<asio::steady_timer>(ex, kTrimDelay);
  timer->async_wait([timer](const beast::error_code&) {
    trim_pending = false;
    ::malloc_trim(0);
  });
}

class WsSink;

// The session of a "pty-output-<id>" event frame ({"event":...,"payload":...}), else none.
std::optional<std::string> output_event_session(std::string_view frame) {
  constexpr std::string_view kHead = R"({"event":"pty-output-)";
  if (!frame.starts_with(kHead)) return std::nullopt;
  const auto end = frame.find('"', kHead.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(frame.substr(kHead.size(), end - kHead.size()));
}

// A connection that has shown no token yet, as the server's registry of them sees it. Lives on
// the connection's strand; `close` is posted there.
struct Unproven {
  asio::any_io_executor ex;
  tcp::socket* socket = nullptr;  // cleared once the connection has shown its token
};

class ServerImpl final : public Server, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(App& app, tcp::acceptor acceptor)
      : app_(app), acceptor_(std::move(acceptor)), port_(acceptor_.local_endpoint().port()) {
    platform::close_on_exec(acceptor_.native_handle());
  }

  uint16_t port() const override { return port_; }
  void drain(std::chrono::milliseconds limit) override {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (unwritten_.load() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

  // Registers a new connection among those without a token; the oldest beyond the limit is
  // closed, so that a flood of idle connections never locks the page out.
  std::shared_ptr<Unproven> admit(tcp::socket& socket) {
    auto u = std::make_shared<Unproven>(Unproven{socket.get_executor(), &socket});
    std::shared_ptr<Unproven> evicted;
    {
      std::lock_guard lk(unproven_m_);
      std::erase_if(unproven_, [](const auto& w) { return w.expired(); });
      unproven_.push_back(u);
      if (unproven_.size() > kMaxUnauthenticated) {
        evicted = unproven_.front().lock();
        unproven_.pop_front();
      }
    }
    if (evicted)
      asio::post(evicted->ex, [w = std::weak_ptr<Unproven>(evicted)] {
        auto e = w.lock();
        if (!e || !e->socket) return;
        beast::error_code ignored;
        e->socket->shutdown(tcp::socket::shutdown_both, ignored);
        e->socket->close(ignored);
      });
    return u;
  }
  // The connection showed a valid token: no longer counted, no longer closed for others.
  void proven(const std::shared_ptr<Unproven>& u) {
    if (!u->socket) return;
    u->socket = nullptr;
    std::lock_guard lk(unproven_m_);
    std::erase_if(unproven_, [&](const auto& w) { return w.expired() || w.lock() == u; });
  }

 private:
  // Accepts with close-on-exec set atomically. When descriptors run out, waits (up to a
  // second, doubling from 10 ms) instead of retrying at once: the pending connection stays
  // queued and is served once a descriptor is free again.
  awaitable<void> accept_loop() {
    auto self = shared_from_this();
    asio::steady_timer backoff(acceptor_.get_executor());
    std::chrono::milliseconds pause{10};
    for (;;) {
      auto [wec] = co_await acceptor_.async_wait(tcp::acceptor::wait_read, as_tuple_awaitable);
      if (wec || !acceptor_.is_open()) co_return;
      for (;;) {
        int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          pause = std::chrono::milliseconds(10);
          auto ex = asio::make_strand(app_.runtime().io());
          beast::error_code aec;
          tcp::socket s(ex);
          s.assign(tcp::v4(), fd, aec);
          if (aec) {
            ::close(fd);
            continue;
          }
          // Answers and event frames are small: send them at once.
          s.set_option(tcp::no_delay(true), aec);
          asio::co_spawn(ex, serve(std::move(s)), asio::detached);
          continue;
        }
        const int e = errno;
        if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) break;
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
          spdlog::warn("bridge: cannot accept ({}); trying again in {} ms", std::strerror(e),
                       pause.count());
          backoff.expires_after(pause);
          (void)co_await backoff.async_wait(as_tuple_awaitable);
          pause = std::min(pause * 2, std::chrono::milliseconds(1000));
          if (!acceptor_.is_open()) co_return;
          break;
        }
        co_return;  // the acceptor is gone
      }
    }
  }

  awaitable<void> serve(tcp::socket socket);
  // `answered` is set when the response is a command's answer, counted in unwritten_ until the
  // caller has written it.
  awaitable<http::response<http::string_body>> answer(http::request<http::string_body>& req,
                                                      std::optional<std::string> window, bool& answered);
  awaitable<void> serve_events(beast::tcp_stream stream, http::request<http::empty_body> req,
                               std::string window, bool output_bytes, bool batches);

  App& app_;
  tcp::acceptor acceptor_;
  uint16_t port_;
  std::mutex unproven_m_;
  std::list<std::weak_ptr<Unproven>> unproven_;
  std::atomic<int> unwritten_{0};
};

template <class Body>
http::response<http::string_body> plain(const http::request<Body>& req,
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

template <class Body>
std::optional<std::string> bearer(const http::request<Body>& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view v = it->value();
  if (v.size() < 7 || lower(v.substr(0, 7)) != "bearer ") return std::nullopt;
  return std::string(v.substr(7));
}

// Frames queued for one WebSocket; writes run one at a time on the connection's strand, the
// sessions' output in turns (EventQueue), so a session with little to send goes ahead of the
// others' backlog. Nothing queued is cut while the page is connected. Output waits while every
// socket is over its limit; a socket that stays over it, or whose queue grows past the drop
// limit because other pages read on, is closed (code 1013) for its page to reconnect, and the
// other sockets are not held up by it.
class WsSink final : public EventSink, public std::enable_shared_from_this<WsSink> {
 public:
  WsSink(beast::tcp_stream stream, std::string window, EventHub& hub, bool binary_output, bool batches)
      : ws_(std::move(stream)), window_(std::move(window)), ex_(ws_.get_executor()), hub_(hub),
        stall_(ex_), binary_output_(binary_output), batches_(batches) {
    // One frame per event: the browser hands each fragment over separately, so 4 KiB pieces
    // of a 128 KiB output batch cost it 32 hand-overs instead of one.
    ws_.auto_fragment(false);
  }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }
  const std::string& window() const override { return window_; }
  bool over_limit() const override { return queued_.load() > kEventQueueLimit; }
  bool takes_binary_output() const override { return binary_output_; }
  void send(std::shared_ptr<const std::string> frame) override {
    auto session = output_event_session(*frame);
    queue(std::move(frame), false, std::move(session));
  }
  // Binary frames are terminal output: the session's id leads.
  void send_binary(std::shared_ptr<const std::string> frame) override {
    std::optional<std::string> session;
    if (frame->size() >= 2) {
      const std::size_t n = static_cast<unsigned char>((*frame)[0]) << 8 | static_cast<unsigned char>((*frame)[1]);
      session = frame->substr(2, n);
    }
    queue(std::move(frame), true, std::move(session));
  }
  // From any thread; frames reach the connection's strand in the order they are queued.
  void queue(std::shared_ptr<const std::string> data, bool binary, std::optional<std::string> session) {
    const std::size_t size = data->size();
    const std::size_t now = queued_ += size;
    const bool too_far = now > kEventQueueDropLimit && now - size <= kEventQueueDropLimit;
    asio::post(ex_, [self = shared_from_this(), frame = EventQueue::Frame{std::move(data), binary, std::move(session)},
                     too_far]() mutable {
      if (self->closed_) {
        self->dequeued(frame.data->size());
        return;
      }
      self->queue_.push(std::move(frame));
      if (too_far) {
        self->give_up();
        return;
      }
      self->watch_stall();
      if (self->started_ && !self->writing_) self->write_next();
    });
  }
  // After the handshake: frames queued while it ran go out now.
  void start() {
    asio::post(ex_, [self = shared_from_this()] {
      self->started_ = true;
      if (self->closing_) self->send_close();
      else if (!self->closed_ && !self->writing_ && !self->queue_.empty()) self->write_next();
    });
  }
  void close() {
    asio::post(ex_, [self = shared_from_this()] { self->drop(); });
  }

 private:
  void dequeued(std::size_t n) {
    const bool was_over = over_limit();
    queued_ -= n;
    if (!over_limit()) over_since_.reset();
    if (was_over && !over_limit()) hub_.notify_room();
  }
  // This page gets nothing more: it leaves the hub, what is queued for it is let go, and the
  // output held back for it goes on to the other pages.
  void drop() {
    if (closed_) return;
    closed_ = true;
    stall_.cancel();
    hub_.unsubscribe(this);
    const std::size_t n = queue_.bytes();
    queue_.clear();  // a write in flight keeps its own frame
    dequeued(n);
  }
  // The page is not reading: it is let go and told "try again later" once the frame in flight
  // is written; a page that takes neither within kEventStallLimit loses the connection.
  void give_up() {
    if (closed_) return;
    spdlog::warn("page of window {} stopped reading its events; closing its socket", window_);
    drop();
    closing_ = true;
    if (started_ && !writing_) send_close();
    stall_.expires_after(kEventStallLimit);
    stall_.async_wait([self = shared_from_this()](beast::error_code wec) {
      if (wec) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }
  // Over the limit for kEventStallLimit without a break: the page is not reading.
  void watch_stall() {
    if (!over_limit()) return;
    if (!over_since_) over_since_ = std::chrono::steady_clock::now();
    if (watching_) return;
    watching_ = true;
    stall_.expires_at(*over_since_ + kEventStallLimit);
    stall_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->watching_ = false;
      if (ec || self->closed_ || !self->over_since_) return;
      if (std::chrono::steady_clock::now() < *self->over_since_ + kEventStallLimit) {
        self->watch_stall();  // it was under the limit meanwhile: a new period runs
        return;
      }
      self->give_up();
    });
  }
  // One write at a time: the close frame goes only after the frame in flight.
  void send_close() {
    websocket::close_reason why(websocket::close_code::try_again_later);
    why.reason = "Events were not read";
    ws_.async_close(why, [self = shared_from_this()](beast::error_code) {});
  }
  // The events next in the queue as one array frame, the first `first` already popped; none
  // when only that one is due. `counted` gets the queued bytes the frame stands for.
  std::shared_ptr<const std::string> batch_after(const std::string& first, std::size_t& counted) {
    auto more = queue_.next_event_size();
    if (first.size() > kBatchedEvent || !more || *more > kBatchedEvent) return nullptr;
    auto out = std::make_shared<std::string>();
    out->reserve(std::min(kEventBatch, first.size() + *more) + 2);
    out->push_back('[');
    out->append(first);
    while (more && *more <= kBatchedEvent && out->size() + *more < kEventBatch) {
      auto f = queue_.pop();
      counted += f.data->size();
      out->push_back(',');
      out->append(*f.data);
      more = queue_.next_event_size();
    }
    out->push_back(']');
    return out;
  }
  void write_next() {
    writing_ = true;
    auto frame = queue_.pop();
    ws_.binary(frame.binary);
    auto data = frame.data;
    std::size_t counted = data->size();
    if (batches_ && !frame.binary && !frame.session)
      if (auto b = batch_after(*data, counted)) data = std::move(b);
    ws_.async_write(asio::buffer(*data), [self = shared_from_this(), data, counted](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->closed_) {
        if (self->closing_ && !ec) self->send_close();
        return;
      }
      if (ec) {
        self->drop();
        return;
      }
      self->dequeued(counted);
      if (!self->queue_.empty()) self->write_next();
    });
  }
  websocket::stream<beast::tcp_stream> ws_;
  std::string window_;
  asio::any_io_executor ex_;
  EventHub& hub_;
  asio::steady_timer stall_;
  EventQueue queue_;
  std::atomic<std::size_t> queued_{0};  // bytes posted and not yet written or dropped
  bool closed_ = false;   // takes no more frames
  bool closing_ = false;  // closed for not reading: the close frame is owed
  bool started_ = false;
  bool writing_ = false;
  bool watching_ = false;
  const bool binary_output_;
  const bool batches_;
  std::optional<std::chrono::steady_clock::time_point> over_since_;
};

namespace {
// Answers with a status and ends the connection: the rest of the request is not read. Our
// sending side closes first and what the client still sends is read away for a moment, so
// that the client sees the answer rather than a reset.
awaitable<void> refuse(beast::tcp_stream& stream, http::response<http::string_body> res) {
  res.keep_alive(false);
  stream.expires_after(std::chrono::seconds(5));
  auto [wec, wn] = co_await http::async_write(stream, res, as_tuple_awaitable);
  if (wec) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 65536> sink;
  std::size_t drained = 0;
  while (drained < kMaxRawBody) {
    auto [rec, rn] = co_await stream.async_read_some(asio::buffer(sink), as_tuple_awaitable);
    if (rec) break;
    drained += rn;
  }
}

// A body of known length read into one buffer: what came with the head first, then straight
// from the socket into place, as much as the socket holds at each read. The parser would take
// it in pieces of at most 64 KiB, each copied once more. False when the connection failed first.
awaitable<bool> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, std::size_t size,
                          std::string& body) {
  // Every byte is written below before it is read: no need to clear megabytes first.
  body.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  const std::size_t have = std::min(size, buffer.size());
  asio::buffer_copy(asio::buffer(body.data(), have), buffer.data());
  buffer.consume(have);
  if (have == size) co_return true;
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(body.data() + have, size - have), as_tuple_awaitable);
  co_return !ec;
}

http::status status_of(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  return http::status::bad_request;
}

std::string status_text(http::status st) {
  switch (st) {
    case http::status::request_header_fields_too_large: return "Request header too large";
    case http::status::payload_too_large: return "Request body too large";
    default: return "Bad request";
  }
}
}  // namespace

awaitable<void> ServerImpl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  auto unproven = admit(stream.socket());
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> head;
    head.header_limit(kMaxRequestHead);
    head.body_limit(boost::none);  // the limit of its kind is set once the head is read
    // A connection without a token gets a short time for its head; one that showed its token
    // may sit idle between calls.
    const bool proven_yet = unproven->socket == nullptr;
    stream.expires_after(proven_yet ? std::chrono::seconds(300) : kUnauthenticatedHeadLimit);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, head, as_tuple_awaitable);
    if (ec == http::error::header_limit || ec == http::error::bad_target ||
        ec == http::error::bad_field || ec == http::error::bad_value) {
      const auto st = status_of(ec);
      http::request<http::empty_body> none;
      co_await refuse(stream, plain(none, st, json_string(status_text(st))));
      co_return;
    }
    if (ec) co_return;
    auto& req = head.get();

    // A call from a page of another origin is answered by the permission check (below);
    // everything else from such a page, and any request under a foreign Host, is forbidden.
    const bool is_call = std::string_view(req.target()).starts_with("/ipc/");
    if (!host_ok(req[http::field::host]) ||
        (!is_call && !origin_ok(req[http::field::origin]))) {
      co_await refuse(stream, plain(req, http::status::forbidden, json_string("Forbidden")));
      co_return;
    }

    if (websocket::is_upgrade(req)) {
      if (req.target() != "/events") co_return;
      // The token travels as the second subprotocol: browsers cannot set headers here.
      std::optional<std::string> window;
      bool ours = false;
      bool output_bytes = false;
      bool batches = false;
      std::string_view protos = req[http::field::sec_websocket_protocol];
      std::size_t pos = 0;
      while (pos <= protos.size()) {
        std::size_t comma = protos.find(',', pos);
        std::string_view item = protos.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        item = text::trim_chars(item, " ");
        if (item == kEventsProtocol) ours = true;
        else if (item == kOutputBytesProtocol) output_bytes = true;
        else if (item == kEventBatchesProtocol) batches = true;
        else if (auto w = app_.tokens().window_for(item)) window = w;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
      }
      if (!ours || !window) {
        co_await refuse(stream, plain(req, http::status::unauthorized, json_string("Unauthorized")));
        co_return;
      }
      proven(unproven);
      co_await serve_events(std::move(stream), head.release(), *window, output_bytes, batches);
      co_return;
    }

    // The token is checked on the head: a caller without one never gets a body read.
    std::optional<std::string> window;
    if (is_call) {
      if (auto tok = bearer(req)) window = app_.tokens().window_for(*tok);
      if (window) {
        proven(unproven);
      } else if (origin_ok(req[http::field::origin])) {
        co_await refuse(stream, plain(req, http::status::unauthorized, json_string("Unauthorized")));
        co_return;
      } else {
        // A page of another origin: the permission check refuses whatever it would send.
        std::string_view t = req.target();
        const auto command = percent_decode(t.substr(5, t.find('?') - 5));
        if (!app_.allows(command, "", false)) {
          co_await refuse(stream, plain(req, http::status::forbidden,
                                        json_string(acl_refusal(command))));
          co_return;
        }
      }
    }
    const bool raw = lower(req[http::field::content_type]).starts_with("application/octet-stream");
    const std::size_t limit = !is_call ? 0 : raw ? kMaxRawBody : kMaxJsonBody;
    if (head.content_length() && *head.content_length() > limit) {
      co_await refuse(stream, plain(req, http::status::payload_too_large,
                                    json_string(status_text(http::status::payload_too_large))));
      co_return;
    }
    stream.expires_after(std::chrono::seconds(300));
    http::request<http::string_body> full;
    if (head.content_length() && *head.content_length() >= kDirectBody && !head.chunked()) {
      std::string body;
      if (!co_await read_body(stream, buffer, static_cast<std::size_t>(*head.content_length()), body)) co_return;
      full = http::request<http::string_body>(std::move(head.release().base()), std::move(body));
    } else {
      http::request_parser<http::string_body> parser(std::move(head));
      parser.body_limit(limit);
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, as_tuple_awaitable);
      if (bec == http::error::body_limit) {
        auto& r = parser.get();
        co_await refuse(stream, plain(r, http::status::payload_too_large,
                                      json_string(status_text(http::status::payload_too_large))));
        co_return;
      }
      if (bec) co_return;
      full = parser.release();
    }
    const bool large = full.body().size() >= kLargeCall;

    bool answered = false;
    auto res = co_await answer(full, std::move(window), answered);
    bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(stream, res, as_tuple_awaitable);
    if (answered) --unwritten_;
    if (large) {
      full = http::request<http::string_body>{};
      res = http::response<http::string_body>{};
      give_back_memory(stream.get_executor());
    }
    if (wec || !keep) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

awaitable<http::response<http::string_body>> ServerImpl::answer(
    http::request<http::string_body>& req, std::optional<std::string> window, bool& answered) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));

  if (path.starts_with("/ipc/")) {
    if (req.method() != http::verb::post)
      co_return plain(req, http::status::method_not_allowed, json_string("Method not allowed"));
    IncomingCall call;
    call.window = window.value_or("");
    // A foreign page (no token needed) gets the permission check's refusal.
    call.local_origin = origin_ok(req[http::field::origin]);
    call.command = percent_decode(path.substr(5));
    call.raw = lower(req[http::field::content_type]).starts_with("application/octet-stream");
    call.body = std::move(req.body());
    for (const auto& f : req) {
      std::string name = lower(f.name_string());
      if (name == "authorization" || name == "cookie") continue;
      call.headers.emplace_back(std::move(name), std::string(f.value()));
    }
    co_await prepare_args(app_, call);

    using Channel = asio::experimental::concurrent_channel<void(beast::error_code, CallReply)>;
    auto ch = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
    // Once the loop has stopped, nobody receives: a call still held at exit (a dialog left open)
    // answers while the loop is torn down, when the channel's waiter is already gone.
    // Counted from the moment the command answers, so that an exit the command asked for (a
    // restart) waits for this answer to be written.
    app_.handle_call(std::move(call), [ch, &io = app_.runtime().io(), &unwritten = unwritten_](CallReply r) {
      if (io.stopped()) return;
      ++unwritten;
      if (!ch->try_send(beast::error_code{}, std::move(r))) --unwritten;
    });
    CallReply reply = co_await ch->async_receive(use_awaitable);
    answered = true;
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
                                         http::request<http::empty_body> req,
                                         std::string window, bool output_bytes, bool batches) {
  stream.expires_never();
  // The sink owns the socket, so a write in flight outlives this coroutine safely.
  auto sink = std::make_shared<WsSink>(std::move(stream), window, app_.events(), output_bytes, batches);
  auto& ws = sink->ws();
  // What the system holds for the page beyond our queue goes out in plain order; kept small,
  // the turns of the sessions' output decide what the page gets next.
  beast::error_code sec;
  beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::send_buffer_size(kEventSendBuffer), sec);
  // The page's calls: a JSON body as large as an HTTP call's, and the frame's first line.
  ws.read_message_max(kMaxJsonBody + 1024);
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
  // The page's calls, taken in the order sent: each goes the way of an HTTP call (permission
  // check, main loop, dispatcher) and its answer is queued on this socket from wherever the
  // command answers, with no hop in between. Reading also detects the close.
  beast::flat_buffer buf;
  // This socket's calls posted to the main loop whose command does not have them yet: a call
  // that may run here runs here only when there are none, so it never overtakes an earlier one.
  auto waiting = std::make_shared<std::atomic<int>>(0);
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, as_tuple_awaitable);
    if (ec) break;
    const std::string_view text(static_cast<const char*>(buf.data().data()), buf.size());
    if (ws.got_text()) {
      if (auto f = read_call_frame(text)) {
        IncomingCall call;
        call.window = window;
        call.command = std::string(f->command);
        call.body = std::string(f->body);
        auto id = std::string(f->id);
        buf.consume(n);
        const bool large = n >= kLargeCall;
        // The read buffer keeps its size otherwise: one large call would hold it for good.
        if (large) buf.shrink_to_fit();
        co_await prepare_args(app_, call);
        auto ex = co_await asio::this_coro::executor;
        ReplyFn reply = [sink, id = std::move(id), large, ex](CallReply r) {
          sink->send(std::make_shared<const std::string>(reply_frame(id, r)));
          // After the command lets its arguments go.
          if (large) give_back_memory(ex);
        };
        if (waiting->load() == 0 && runs_off_main_loop(call.command)) {
          app_.handle_call_here(std::move(call), std::move(reply));
          continue;
        }
        waiting->fetch_add(1);
        app_.handle_call(std::move(call), std::move(reply), [waiting] { waiting->fetch_sub(1); });
        continue;
      }
    }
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
    void drain(std::chrono::milliseconds limit) override { impl->drain(limit); }
  };
  auto h = std::make_unique<Handle>();
  h->impl = std::move(impl);
  return h;
}

}  // namespace shell
