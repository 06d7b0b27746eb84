/*
 * Opens a WebSocket to a core and gathers its events on a background thread. The constructor
 * connects and completes the handshake before the reader starts, so a failure there throws with no
 * thread running. The reader appends each event under the mutex and signals; waiting tests take
 * events out of the same list. The destructor closes the socket to end the reader, then joins it.
 */
#include "support/event_socket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct EventSocket::Impl {
  asio::io_context io;
  // Built on `io`, which therefore has to be declared first and destroyed last.
  websocket::stream<asio::ip::tcp::socket> ws{io};
};

EventSocket::EventSocket(const std::string& origin, const std::string& token)
    : impl_(std::make_unique<Impl>()) {
  const std::string hostport = origin.substr(origin.find("//") + 2);
  const std::string host = hostport.substr(0, hostport.find(':'));
  const std::string port = hostport.substr(hostport.find(':') + 1);
  asio::ip::tcp::resolver resolver(impl_->io);
  asio::connect(impl_->ws.next_layer(), resolver.resolve(host, port));
  // The token travels as a second subprotocol. The decorator has to be set before the handshake,
  // which sends the request.
  impl_->ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + token);
  }));
  impl_->ws.handshake(hostport, "/events");
  reader_ = std::thread([this] {
    for (;;) {
      beast::flat_buffer buf;
      beast::error_code ec;
      impl_->ws.read(buf, ec);
      // Any read error ends the thread, including the one the destructor causes.
      if (ec) return;
      auto frame = nlohmann::json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (!frame.is_object() || !frame.contains("event")) continue;
      {
        std::lock_guard lk(m_);
        events_.push_back({frame["event"].get<std::string>(), frame.value("payload", nlohmann::json())});
      }
      cv_.notify_all();
    }
  });
}

EventSocket::~EventSocket() {
  beast::error_code ec;
  // Wakes the reader from its blocking read; without it the join would wait for the core to close.
  impl_->ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  impl_->ws.next_layer().close(ec);
  if (reader_.joinable()) reader_.join();
}

std::optional<EventSocket::Event> EventSocket::wait_for(const std::string& name,
                                                        std::chrono::milliseconds limit) {
  std::unique_lock lk(m_);
  std::optional<Event> found;
  cv_.wait_for(lk, limit, [&] {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (it->name == name) {
        found = *it;
        // A found event is removed, so the next wait for that name gets a later one; others stay
        // in order.
        events_.erase(it);
        return true;
      }
    return false;
  });
  return found;
}

// Counts only what is still in the list, not events already taken by a wait.
std::size_t EventSocket::count(const std::string& name) {
  std::lock_guard lk(m_);
  std::size_t n = 0;
  for (const auto& e : events_) n += e.name == name;
  return n;
}

}  // namespace testsupport
