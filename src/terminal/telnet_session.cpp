// The telnet command and its session task: one connection per terminal, driven by a single
// strand that waits on cancellation, the socket and the terminal's input at once.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/text.hpp"
#include "base/as_tuple.hpp"
#include "platform/child.hpp"
#include "terminal/rawterm.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "registry/state.hpp"
#include "terminal/telnet.hpp"
#include "terminal/term_encoding.hpp"

namespace telnet {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(15);  // resolution and connection together
constexpr std::size_t kReadChunk = 16384;
using shell::tuple_awaitable;
constexpr const char* kEnterHost = "Enter a hostname or IP address";

std::string who(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// Resolves the host, then tries its addresses in order until one connects. If none does, the error
// of the last attempt is reported.
asio::awaitable<std::expected<tcp::socket, std::string>> connect_limited(asio::any_io_executor ex,
                                                                         const std::string& host,
                                                                         uint16_t port) {
  asio::steady_timer timer(ex);
  // Armed once and never reset, so all waits draw on the same 15 seconds: 5 for resolving and 8 on
  // a first address leave 2 for the next.
  timer.expires_after(kConnectLimit);
  tcp::resolver resolver(ex);
  const std::string service = std::to_string(port);
  // The operator cancels whichever wait loses; index 0 is the resolver and index 1 the timer.
  // Errors come back as values in the tuple, so a failed lookup also ends the race at once.
  auto resolved = co_await (resolver.async_resolve(host, service, tuple_awaitable) ||
                            timer.async_wait(tuple_awaitable));
  if (resolved.index() == 1) co_return std::unexpected(connect_error(host, port, asio::error::timed_out));
  auto [rerr, results] = std::get<0>(resolved);
  if (rerr) co_return std::unexpected(connect_error(host, port, rerr));
  // Reported as it stands if the resolver succeeds with an empty list.
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : results) {
    const tcp::endpoint address = entry.endpoint();
    tcp::socket s(ex);
    boost::system::error_code oe;
    s.open(address.protocol(), oe);
    if (oe) {
      // A protocol that cannot be opened here rules out only this address; the next may be of
      // another family.
      last = oe;
      continue;
    }
    // Set as soon as the descriptor exists, before the wait below, during which a child process
    // could be started and inherit it.
    platform::close_on_exec(s.native_handle());
    auto connected = co_await (s.async_connect(address, tuple_awaitable) ||
                               timer.async_wait(tuple_awaitable));
    if (connected.index() == 1) co_return std::unexpected(connect_error(host, port, asio::error::timed_out));
    auto [cerr] = std::get<0>(connected);
    if (!cerr) co_return std::move(s);
    last = cerr;
  }
  co_return std::unexpected(connect_error(host, port, last));
}

// One session's task. Every handler runs on the strand, one at a time, so the engine needs no
// lock; a write in progress holds back the next event until it is complete.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The strand takes its executor from the socket before the socket is moved away, and the
  // decoders read the session id from raw_, since the parameter raw has been moved from by then.
  Session(tcp::socket socket, rawterm::RawSession raw, uint16_t cols, uint16_t rows)
      : strand_(asio::make_strand(socket.get_executor())),
        socket_(std::move(socket)),
        raw_(std::move(raw)),
        engine_(cols, rows),
        server_decoder_(raw_.events().session_id()),
        echo_decoder_(raw_.events().session_id()),
        buffer_(kReadChunk) {}

  // The object must already be owned by a shared_ptr. The wake callbacks hold only a weak pointer,
  // so registering them does not keep the session alive, and they post to the strand because they
  // may be called from elsewhere.
  void start() {
    std::weak_ptr<Session> weak = weak_from_this();
    auto poke = [weak] {
      if (auto s = weak.lock()) asio::post(s->strand_, [s] { s->step(); });
    };
    raw_.token().on_cancel(poke);
    raw_.input().on_wake(poke);
    // Reading starts once the greeting is written. Input that arrives earlier stays in its channel
    // until the step() that follows the write.
    asio::post(strand_, [self = shared_from_this()] {
      self->write_then(self->engine_.greeting(), [self] { self->arm_read(); });
    });
  }

 private:
  // Handles what is ready, alternating between the socket and the input when both are.
  void step() {
    // A close ends the session even while a write waits on a server that reads nothing: the
    // socket's close cuts the write short.
    if (!ended_ && raw_.token().is_cancelled()) return finish(std::nullopt);
    // Goes on until nothing is ready or a write has started; the handler of that write calls
    // step() again.
    while (!ended_ && !writing_) {
      if (raw_.token().is_cancelled()) return finish(std::nullopt);
      // Flipped each round, so when both sides stay ready they take turns, and a flood of server
      // output cannot hold up typing.
      input_first_ = !input_first_;
      if (input_first_ ? (take_input() || take_read()) : (take_read() || take_input())) continue;
      return;
    }
  }

  // Returns whether a completed read was handled, even if that ended the session. The server
  // closing the connection gives exit code 0, any other error 255.
  bool take_read() {
    if (!read_done_) return false;
    auto [ec, n] = *read_done_;
    read_done_.reset();
    if (ec == asio::error::eof) finish(0);
    else if (ec) finish(255);
    else {
      // feed() copies what it needs out of buffer_, so the next read may reuse the buffer right
      // away. The result is shared because its text must last until the reply has been written.
      auto fed = std::make_shared<Fed>(engine_.feed(std::string_view(buffer_.data(), n)));
      arm_read();
      write_then(std::move(fed->reply), [this, fed] { raw_.output(server_decoder_.decode(fed->data)); });
    }
    return true;
  }

  // Takes one item from the terminal. When the channel has ended the session finishes without an
  // exit code.
  bool take_input() {
    rawterm::RawInput in;
    switch (raw_.input().try_receive(in)) {
      case rawterm::InputChannel::Poll::Empty:
        return false;
      case rawterm::InputChannel::Poll::Ended:
        finish(std::nullopt);
        return true;
      case rawterm::InputChannel::Poll::Item:
        break;
    }
    if (in.kind == rawterm::RawInput::Kind::Resize) {
      // Without NAWS the engine returns an empty string, which write_then passes over without a
      // write.
      write_then(engine_.resize(in.cols, in.rows), [] {});
    } else {
      auto encoded = std::make_shared<Encoded>(engine_.encode_input(in.data));
      // The local echo appears only after the bytes have been written, so a failed write shows
      // nothing.
      write_then(std::move(encoded->wire), [this, encoded] {
        if (!encoded->echo.empty()) raw_.output(echo_decoder_.decode(encoded->echo));
      });
    }
    return true;
  }

  // Allows one read at a time, as there is a single buffer. The handler holds the session alive
  // until the read completes or finish() closes the socket.
  void arm_read() {
    if (reading_ || ended_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_),
                            asio::bind_executor(strand_, [self = shared_from_this()](
                                                             boost::system::error_code ec, std::size_t n) {
                              self->reading_ = false;
                              // The read cut short by finish() also lands here; its error must not
                              // be taken for a new event.
                              if (self->ended_) return;
                              self->read_done_.emplace(ec, n);
                              self->step();
                            }));
  }

  // Writes all of `bytes`, then runs `next`; a failure ends the session with 255.
  template <class F>
  void write_then(std::string bytes, F next) {
    // With nothing to send, `next` runs at once and writing_ stays false, so the loop in step()
    // carries on. Otherwise the caller must have made sure that no write is in progress.
    if (bytes.empty()) return next();
    writing_ = true;
    // Shared with the handler, so the bytes stay at one address until the whole write is done.
    auto data = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(socket_, asio::buffer(*data),
                      asio::bind_executor(strand_, [self = shared_from_this(), data, next = std::move(next)](
                                                       boost::system::error_code ec, std::size_t) mutable {
                        self->writing_ = false;
                        if (self->ended_) return;
                        if (ec) return self->finish(255);
                        next();
                        self->step();
                      }));
  }

  // The first call decides the outcome and later ones do nothing. A code is passed on when the
  // connection ended or failed; a close from the terminal's side passes none.
  void finish(std::optional<uint32_t> code) {
    if (ended_) return;
    ended_ = true;
    // Errors are ignored because the connection may already be broken, and the socket is closed
    // either way.
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    if (code) raw_.exit(*code);
  }

  // Members are initialised in this order, so raw_ has to stay above the decoders that are built
  // from it.
  asio::strand<asio::any_io_executor> strand_;
  tcp::socket socket_;
  rawterm::RawSession raw_;
  Telnet engine_;
  term_encoding::StreamDecoder server_decoder_, echo_decoder_;
  std::vector<char> buffer_;
  // A completed read waits here while a write is in progress. No new read is armed until
  // take_read() has emptied it, so one slot is enough.
  std::optional<std::pair<boost::system::error_code, std::size_t>> read_done_;
  bool reading_ = false, writing_ = false, ended_ = false, input_first_ = false;
};

// The pointer made here is gone when the call returns; from then on the posted greeting and the
// read and write handlers keep the session alive.
void start_session(tcp::socket socket, rawterm::RawSession raw, uint16_t cols, uint16_t rows) {
  std::make_shared<Session>(std::move(socket), std::move(raw), cols, rows)->start();
}

struct CreateArgs {
  std::string session_id, host;
  std::optional<uint16_t> port, cols, rows;
  static constexpr auto fields() {
    using A = CreateArgs;
    using shell::arg;
    return std::tuple{arg("sessionId", &A::session_id), arg("host", &A::host), arg("port", &A::port),
                      arg("cols", &A::cols), arg("rows", &A::rows)};
  }
};

// Connects first and registers the terminal afterwards, so a host that cannot be reached leaves no
// terminal behind.
asio::awaitable<shell::CommandResult> create_telnet_session(shell::CommandCall& c, CreateArgs& a) {
  const std::optional<std::string> host = checked_host(a.host);
  if (!host) co_return shell::command_error(kEnterHost);
  // A missing port and port 0 both mean 23; the optional is read only when it holds another value.
  const uint16_t port = a.port.value_or(0) == 0 ? kDefaultPort : *a.port;
  auto ex = c.app.runtime().io().get_executor();
  // connect_limited takes the host by reference, so the string has to stay in this frame until the
  // wait is over.
  auto connecting = connect_limited(ex, *host, port);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return shell::command_error(connected.error());
  boost::system::error_code ignored;
  // Sends single keystrokes at once instead of gathering them into larger packets. A failure is
  // ignored, as the session works without it.
  connected->set_option(tcp::no_delay(true), ignored);
  auto raw = rawterm::register_terminal(c.app, c.app.state<AppState>(), a.session_id);
  if (!raw) co_return shell::command_error(raw.error());  // the socket closes with the frame
  start_session(std::move(*connected), std::move(*raw), a.cols.value_or(80), a.rows.value_or(24));
  co_return nullptr;
}

}  // namespace

// Outer white space is removed, but a space inside, as in "my host", refuses the name. The text is
// decoded first so that the test sees whole characters, not bytes.
std::optional<std::string> checked_host(std::string_view host) {
  const std::string_view trimmed = text::trim(host);
  if (trimmed.empty()) return std::nullopt;
  for (char32_t ch : text::decode_utf8(trimmed))
    if (text::is_space(ch)) return std::nullopt;
  return std::string(trimmed);
}

// Refusal and timeout get wording of their own, the latter both for the 15-second limit and for a
// timeout reported by the system; other errors carry the library's message.
std::string connect_error(const std::string& host, uint16_t port, const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused)
    return "Connection refused by " + who(host, port) + " (is a Telnet server running on that port?)";
  if (ec == asio::error::timed_out) return "Host unreachable: timed out connecting to " + who(host, port);
  return "Couldn't connect to " + who(host, port) + ": " + ec.message();
}

void register_commands(shell::Registrar& r) { r.async<CreateArgs>("create_telnet_session", create_telnet_session); }

}  // namespace telnet
