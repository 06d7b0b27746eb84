// Telnet output through the whole bridge: a loopback listener writes 100 MB (escaped 255 bytes
// among them, so the engine unescapes) into a telnet session of a served core, timed until the
// session's last event reaches a WebSocket client on /events; the anchor is the same listener
// read by a plain TCP client in the same run.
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

#include "peers/scripted_listener.hpp"
#include "support/process.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kBytes = 100u * 1000 * 1000;
constexpr int kRounds = 3;

// Lines are 82 bytes, and the loop stops at the first whole line at or past the target, hence the
// extra line in the reservation. The cut leaves 1219512 whole lines and 16 bytes of the next, all
// 't', so the data never ends inside an escaped pair.
std::string payload() {
  std::string line(78, 't');
  line += "\xff\xff\r\n";  // one 255 byte, escaped
  std::string out;
  out.reserve(kBytes + line.size());
  while (out.size() < kBytes) out += line;
  out.resize(kBytes);
  return out;
}

// Takes one connection, writes everything, ends its side and waits for the client's end.
std::thread serve_one(peers::ScriptedListener& l, const std::string& data) {
  // Both captures are references: the listener and the data must outlive the thread, so each
  // caller joins it before returning. The join also keeps two threads from using the one listener
  // at once.
  return std::thread([&l, &data] {
    if (!l.accept()) return;
    l.send(data);
    l.finish_sending();
    (void)l.wait_closed();
    l.close_client();
  });
}

// Reads until the listener ends its side, which sets `ec` and stops the loop.
double plain_read(peers::ScriptedListener& l, const std::string& data) {
  auto server = serve_one(l, data);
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
  // Must come before the join: the server thread is waiting for this end to close and would not
  // finish otherwise.
  s.close();
  server.join();
  return got == kBytes ? secs : -1;
}

double telnet_read(peers::ScriptedListener& l, const std::string& data, testsupport::ServedCore& core, beast::websocket::stream<tcp::socket>& ws,
                   int round) {
  auto server = serve_one(l, data);
  const std::string id = "tb" + std::to_string(round);
  // The round number makes the event name new each time, as all rounds share one WebSocket. The
  // quotes match the whole name, so "tb1" could not be taken for "tb10".
  const std::string exit_event = "\"pty-exit-" + id + "\"";
  // Taken before the session is created, so connecting counts here as it does in `plain_read`.
  const auto t = Clock::now();
  core.call("create_telnet_session", nlohmann::json{{"sessionId", id}, {"host", "127.0.0.1"}, {"port", l.port()}}.dump());
  beast::flat_buffer buf;
  for (;;) {
    ws.read(buf);
    const std::string frame = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    // Only text frames are searched for the exit event; binary ones are read and dropped.
    if (ws.got_text() && frame.find(exit_event) != std::string::npos) break;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  server.join();
  return secs;
}

void print(const char* what, std::vector<double> secs) {
  // Ascending seconds mean descending rates, so the last entry gives the minimum: 1, 2 and 4 s
  // print as median 50, min 25 and max 100 MB/s.
  std::sort(secs.begin(), secs.end());
  const double mb = static_cast<double>(kBytes) / 1e6;
  std::printf("  %-28s median %7.1f MB/s  min %7.1f  max %7.1f\n", what, mb / secs[secs.size() / 2],
              mb / secs.back(), mb / secs.front());
}

}  // namespace

int main() {
  const std::string data = payload();
  peers::ScriptedListener listener;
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
    plain.push_back(plain_read(listener, data));
    telnet.push_back(telnet_read(listener, data, core, ws, r));
  }
  std::printf("telnet output, %zu bytes per round, %d rounds:\n", kBytes, kRounds);
  print("plain TCP read:", plain);
  print("telnet session to WebSocket:", telnet);
  // `print` sorted its own copies, so these are still in round order and need sorting before the
  // middle one is taken as the median.
  std::sort(plain.begin(), plain.end());
  std::sort(telnet.begin(), telnet.end());
  std::printf("  ratio (median): %.2f of the plain read (goal 0.70)\n", plain[kRounds / 2] / telnet[kRounds / 2]);
  return 0;
}
