// A typed key's echo while other sessions flood: a served core runs five local sessions that
// print as fast as they can and a sixth that echoes keys; a WebSocket reader takes the events at
// a page's pace (about 55 MB/s) and times each key from its call to its echo. The anchor is the
// same key with no flood, in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
using namespace std::chrono_literals;

namespace {

constexpr double kPageBytesPerSecond = 55e6;
constexpr int kKeys = 200;

struct Reader {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
  std::atomic<bool> stop{false};
  std::atomic<int> echoes{0};
  std::atomic<std::size_t> flood_bytes{0};
  std::thread thread;

  explicit Reader(const testsupport::ServedCore& core) {
    const std::string hostport = core.origin().substr(7);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", hostport.substr(hostport.find(':') + 1)));
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& r) {
      r.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + core.token());
      r.set(beast::http::field::origin, core.origin());
    }));
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake(hostport, "/events");
    thread = std::thread([this] { run(); });
  }
  ~Reader() {
    stop = true;
    beast::error_code ec;
    ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    thread.join();
  }
  void run() {
    beast::flat_buffer buf;
    const auto start = Clock::now();
    std::size_t total = 0;
    while (!stop) {
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) return;
      const std::string frame = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      total += frame.size();
      if (frame.find("\"pty-output-key\"") != std::string::npos) ++echoes;
      else flood_bytes += frame.size();
      // A page takes its events at its own pace: ahead of it, this reader waits.
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(total) / kPageBytesPerSecond));
      std::this_thread::sleep_until(due);
    }
  }
};

void open_session(testsupport::ServedCore& core, const std::string& id, const std::string& command) {
  core.call("create_ssh_session", nlohmann::json{{"sessionId", id}, {"host", "localhost"}, {"port", 22},
                                                 {"username", ""}, {"startupCommand", "/bin/dash"}}.dump());
  core.call("send_terminal_input", nlohmann::json{{"sessionId", id}, {"data", command + "\r"}}.dump());
}

// Milliseconds from each key's call to its echo.
std::vector<double> type_keys(testsupport::ServedCore& core, Reader& reader) {
  std::vector<double> ms;
  for (int i = 0; i < kKeys; ++i) {
    const int seen = reader.echoes.load();
    const auto t = Clock::now();
    core.call("send_terminal_input", i % 50 == 49 ? R"({"sessionId":"key","data":"\r"})"
                                                  : R"({"sessionId":"key","data":"x"})");
    while (reader.echoes.load() == seen && Clock::now() - t < 5s) std::this_thread::sleep_for(100us);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    std::this_thread::sleep_for(10ms);  // a typist's pace
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

}  // namespace

int main() {
  testsupport::ServedCore core("bench-echo-flood");
  Reader reader(core);
  open_session(core, "key", "exec cat");
  std::this_thread::sleep_for(500ms);  // the shell is at cat before the first key
  const auto idle = type_keys(core, reader);

  for (int i = 1; i <= 5; ++i)
    open_session(core, "flood" + std::to_string(i), "exec yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop");
  std::this_thread::sleep_for(1s);  // the floods fill the queues first
  const std::size_t before = reader.flood_bytes.load();
  const auto t = Clock::now();
  const auto flood = type_keys(core, reader);
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  const double rate = static_cast<double>(reader.flood_bytes.load() - before) / secs / 1e6;

  std::printf("key echo, %d keys, reader at %.0f MB/s:\n", kKeys, kPageBytesPerSecond / 1e6);
  std::printf("  idle:                       p50 %7.1f ms   p99 %7.1f ms\n", at(idle, 0.5), at(idle, 0.99));
  std::printf("  five sessions flooding:     p50 %7.1f ms   p99 %7.1f ms   (flood output %.1f MB/s)\n",
              at(flood, 0.5), at(flood, 0.99), rate);
  for (int i = 1; i <= 5; ++i)
    core.call("close_terminal_session", nlohmann::json{{"sessionId", "flood" + std::to_string(i)}}.dump());
  core.call("close_terminal_session", R"({"sessionId":"key"})");
  return 0;
}
