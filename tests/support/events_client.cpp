// The one place where tests speak WebSocket: a blocking Beast client on its own thread.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

#include "support/event_log.hpp"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct EventsClient::Impl {
  asio::io_context io;
  // Needs `io` to exist first, so the order of these members matters.
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::thread reader;
};

EventsClient::EventsClient(const std::string& origin, const std::string& token)
    : impl_(std::make_unique<Impl>()), log_(std::make_shared<EventLog>()) {
  // origin: http://127.0.0.1:<port>
  const std::string hostport = origin.substr(origin.find("//") + 2);
  const std::string host = hostport.substr(0, hostport.find(':'));
  const std::string port = hostport.substr(hostport.find(':') + 1);
  asio::ip::tcp::resolver resolver(impl_->io);
  asio::connect(impl_->ws.next_layer(), resolver.resolve(host, port));
  // Capturing by reference works because the handshake below runs the decorator before the
  // constructor returns. The token goes in the subprotocol header and the page's origin is sent
  // along, as a browser would.
  impl_->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + token);
    req.set(beast::http::field::origin, origin);
  }));
  // Beast's default limit is 16 MiB for a message; a larger one would end the reader with an
  // error.
  impl_->ws.read_message_max(64 * 1024 * 1024);
  impl_->ws.handshake(hostport, "/events");
  // Started last, so a failed connection or handshake throws while no thread exists.
  impl_->reader = std::thread([this] {
    beast::flat_buffer buf;
    for (;;) {
      beast::error_code ec;
      impl_->ws.read(buf, ec);
      if (ec) break;
      log_->add_frame(beast::buffers_to_string(buf.data()));
      // The buffer is reused, and read appends to it, so each message has to be dropped before the
      // next.
      buf.consume(buf.size());
    }
  });
}

EventsClient::~EventsClient() {
  // Errors are ignored here, as the core may be gone already. The shutdown releases the blocking
  // read so that the join can finish.
  beast::error_code ec;
  impl_->ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  impl_->ws.next_layer().close(ec);
  if (impl_->reader.joinable()) impl_->reader.join();
}

}  // namespace testsupport
