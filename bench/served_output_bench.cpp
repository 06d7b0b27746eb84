// Terminal output through the whole bridge: a served core runs `cat` of a large file in a local
// session and a WebSocket client counts the output events, against the same file read raw
// from a pseudo-terminal by a minimal reader in the same run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "platform/pty.hpp"
#include "raw_reader.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBytes = 200u * 1024 * 1024;

// A file left by an earlier run is reused only when its size matches exactly, so a partly written
// one is written again. Each line has 79 bytes: 76 letters, a two-byte UTF-8 character and a line
// feed. The last write is cut to fit, since 209715200 bytes hold 2654622 whole lines and 62 bytes
// more.
fs::path make_file() {
  fs::path p = fs::temp_directory_path() / "quenvel-bench-served.txt";
  if (fs::exists(p) && fs::file_size(p) == kFileBytes) return p;
  std::ofstream out(p, std::ios::binary);
  std::string line(76, 'q');
  line += "\xC3\xA9\n";
  for (std::size_t w = 0; w < kFileBytes; w += line.size())
    out.write(line.data(), static_cast<std::streamsize>(std::min(line.size(), kFileBytes - w)));
  return p;
}

double raw_read(const fs::path& file) {
  platform::PtySpawn s;
  s.program = "cat";
  s.args = {file.string()};
  // The time covers spawning and reaping `cat` as well as reading its output.
  auto t = Clock::now();
  auto child = platform::PtyChild::spawn(s);
  if (!child) return 0;
  (void)raw_read_to_end(**child);
  (*child)->wait();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main() {
  const fs::path file = make_file();
  const double raw = raw_read(file);

  testsupport::ServedCore core("bench-served");
  const std::string hostport = core.origin().substr(7);
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::ip::tcp::resolver resolver(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", hostport.substr(hostport.find(':') + 1)));
  // The decorator edits the upgrade request, so it must be set before the handshake. The token
  // travels as a second subprotocol.
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& r) {
    r.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + core.token());
    r.set(beast::http::field::origin, core.origin());
  }));
  ws.read_message_max(16 * 1024 * 1024);
  ws.handshake(hostport, "/events");

  core.call("create_ssh_session",
            R"({"sessionId":"b1","host":"localhost","port":22,"username":"","startupCommand":"/bin/dash"})");
  const auto t = Clock::now();
  // `exec` puts `cat` in the shell's place, so the end of the file also ends the session and
  // brings the exit event the loop waits for.
  core.call("send_terminal_input",
            nlohmann::json{{"sessionId", "b1"}, {"data", "exec cat " + file.string() + "\r"}}.dump());
  std::size_t bytes = 0;
  beast::flat_buffer buf;
  for (;;) {
    ws.read(buf);
    const std::string frame = beast::buffers_to_string(buf.data());
    // Reads append to the buffer; without this, each frame would still carry the earlier ones.
    buf.consume(buf.size());
    bytes += frame.size();
    if (frame.find("\"pty-exit-b1\"") != std::string::npos) break;
  }
  const double served = std::chrono::duration<double>(Clock::now() - t).count();
  const double mb = static_cast<double>(kFileBytes) / 1e6;
  std::printf("terminal output through the bridge, %zu file bytes, %zu bytes of frames:\n",
              kFileBytes, bytes);
  std::printf("  raw pseudo-terminal reader:  %8.1f MB/s\n", mb / raw);
  std::printf("  served core to WebSocket:    %8.1f MB/s\n", mb / served);
  // Seconds for the same file, so raw over served is the ratio of rates: 1 s against 2 s gives
  // 0.50.
  std::printf("  ratio: %.2f of the raw rate\n", raw / served);
  return 0;
}
