// Telnet output through the whole bridge: a loopback listener writes 100 MB (escaped 255 bytes
// among them, so the engine unescapes) into a telnet session of a served core, timed until the
// session's last event reaches a WebSocket client on /events; the anchor is the same listener
// read by a plain TCP client in the same run.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBytes = 100u * 1000 * 1000;
constexpr int kRounds = 3;

std::string payload() {
  std::string line(78, 't');
  line += "\xff\xff\r\n";  // one 255 byte, escaped
  std::string out;
  out.reserve(kBytes + line.size());
  while (out.size() < kBytes) out += line;
  out.resize(kBytes);
  return out;
}

// Accepts one connection, writes everything, closes.
class Listener {
 public:
  explicit Listener(const std::string& data) : data_(data) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  std::thread serve_one() {
    return std::thread([this] {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string_view rest = data_;
      while (!rest.empty()) {
        const ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::shutdown(c, SHUT_WR);
      char sink[4096];
      while (::read(c, sink, sizeof sink) > 0) {
      }
      ::close(c);
    });
  }

 private:
  const std::string& data_;
  int fd_ = -1, port_ = 0;
};

double plain_read(Listener& l) {
  auto server = l.serve_one();
  const auto t = Clock::now();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(l.port())});
  s.set_option(tcp::no_delay(true));
  std::vector<char> buf(16384);
  boost::system::error_code ec;
  std::size_t got = 0;
  while (!ec) got += s.read_some(asio::buffer(buf), ec);
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  s.close();
  server.join();
  return got == kBytes ? secs : -1;
}

double telnet_read(Listener& l, testsupport::ServedCore& core, beast::websocket::stream<tcp::socket>& ws,
                   int round) {
  auto server = l.serve_one();
  const std::string id = "tb" + std::to_string(round);
  const std::string exit_event = "\"pty-exit-" + id + "\"";
  const auto t = Clock::now();
  core.call("create_telnet_session", nlohmann::json{{"sessionId", id}, {"host", "127.0.0.1"}, {"port", l.port()}}.dump());
  beast::flat_buffer buf;
  for (;;) {
    ws.read(buf);
    const std::string frame = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    if (ws.got_text() && frame.find(exit_event) != std::string::npos) break;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  server.join();
  return secs;
}

void print(const char* what, std::vector<double> secs) {
  std::sort(secs.begin(), secs.end());
  const double mb = static_cast<double>(kBytes) / 1e6;
  std::printf("  %-28s median %7.1f MB/s  min %7.1f  max %7.1f\n", what, mb / secs[secs.size() / 2],
              mb / secs.back(), mb / secs.front());
}

}  // namespace

int main() {
  const std::string data = payload();
  Listener listener(data);
  testsupport::ServedCore core("bench-telnet");
  const std::string hostport = core.origin().substr(7);
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  tcp::resolver resolver(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", hostport.substr(hostport.find(':') + 1)));
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& r) {
    r.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + core.token());
    r.set(beast::http::field::origin, core.origin());
  }));
  ws.read_message_max(64 * 1024 * 1024);
  ws.handshake(hostport, "/events");

  std::vector<double> plain, telnet;
  for (int r = 0; r < kRounds; ++r) {
    plain.push_back(plain_read(listener));
    telnet.push_back(telnet_read(listener, core, ws, r));
  }
  std::printf("telnet output, %zu bytes per round, %d rounds:\n", kBytes, kRounds);
  print("plain TCP read:", plain);
  print("telnet session to WebSocket:", telnet);
  std::sort(plain.begin(), plain.end());
  std::sort(telnet.begin(), telnet.end());
  std::printf("  ratio (median): %.2f of the plain read (goal 0.70)\n", plain[kRounds / 2] / telnet[kRounds / 2]);
  return 0;
}
