// The bridge under hostile or faulty clients, against the real `quenvel --serve`: bodies and
// heads over their limits, tokens checked before a body is read, idle connections without a
// token, a page socket that stops reading, and a process out of descriptors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "shell/server.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::ServedCore;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

int port_of(const ServedCore& core) {
  return std::stoi(core.origin().substr(core.origin().rfind(':') + 1));
}

// A plain TCP client; reads give up after 30 s (a hang guard only).
class Conn {
 public:
  explicit Conn(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval guard{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~Conn() { ::close(fd_); }
  Conn(const Conn&) = delete;
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early: the answer tells
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The status of the answer, 0 when the connection ended without one.
  int status() {
    std::string got;
    char buf[4096];
    while (got.find("\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
  }
  bool closed_by_peer() const {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  bool ok_ = false;
};

std::string head(const ServedCore& core, const std::string& command, bool token,
                 const std::vector<std::string>& fields) {
  std::string h = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(port_of(core)) + "\r\n";
  if (token) h += "Authorization: Bearer " + core.token() + "\r\n";
  for (const auto& f : fields) h += f + "\r\n";
  return h + "\r\n";
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM).
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

bool file_holds(const std::filesystem::path& p, const std::string& piece) {
  std::ifstream in(p);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(piece) != std::string::npos;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    (void)e, ++n;
  return n;
}

// CPU time (user + system) the process used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stol(f);
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

template <class F>
bool wait_until(F done, std::chrono::seconds guard = 60s) {
  const auto end = Clock::now() + guard;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// An events socket of a page. A reading one reads from the start and keeps what it gets; a
// stalled one completes the handshake and reads nothing until `read_to_the_end`.
struct PageSocket {
  static constexpr const char* kProbe = "probe";
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::thread reader;
  std::atomic<bool> ended{false};
  std::mutex m;
  std::string output;             // the "pty-output-" payloads, in order
  std::size_t probes_between = 0;  // "probe" events since the last output
  // The most probes that arrived between two pieces of output.
  std::atomic<std::size_t> longest_gap{0};

  PageSocket(const ServedCore& core, bool read) {
    const std::string port = std::to_string(port_of(core));
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
    const std::string token = core.token(), origin = core.origin();
    ws.set_option(websocket::stream_base::decorator([token, origin](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + token);
      req.set(beast::http::field::origin, origin);
    }));
    ws.read_message_max(64 * 1024 * 1024);
    ws.handshake("127.0.0.1:" + port, "/events");
    if (read) reader = std::thread([this] { read_to_the_end(); });
  }
  // Reads until the core closes the socket; its close code, 0 when it ended without one.
  int read_to_the_end() {
    beast::flat_buffer buf;
    beast::error_code ec;
    for (;;) {
      ws.read(buf, ec);
      if (ec) break;
      const json frame = json::parse(beast::buffers_to_string(buf.data()));
      buf.consume(buf.size());
      const std::string name = frame.at("event");
      std::lock_guard lk(m);
      if (name == kProbe) {
        ++probes_between;
      } else if (name.starts_with("pty-output-")) {
        output += frame.at("payload").get<std::string>();
        if (probes_between > longest_gap) longest_gap = probes_between;
        probes_between = 0;
      }
    }
    ended = true;
    return ec == websocket::error::closed ? ws.reason().code : 0;
  }
  std::string text() {
    std::lock_guard lk(m);
    return output;
  }
  std::size_t size() {
    std::lock_guard lk(m);
    return output.size();
  }
  bool tail_holds(const std::string& piece) {
    std::lock_guard lk(m);
    const std::size_t from = output.size() > 256 ? output.size() - 256 : 0;
    return output.find(piece, from) != std::string::npos;
  }
  ~PageSocket() {
    beast::error_code ec;
    ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (reader.joinable()) reader.join();
  }
};

// What the core may grow by while a page does not read (its queue, the flow's buffer, a batch
// or two). A sanitizer build keeps freed memory in its quarantine and shadow on top, more than
// an unbounded queue would add in this test, so only the plain build measures it.
constexpr long kAllowedGrowthKib = 40 * 1024;
#if defined(QUENVEL_SANITIZED)
constexpr bool kMeasuresGrowth = false;
#else
constexpr bool kMeasuresGrowth = true;
#endif

}  // namespace

TEST(BridgeLimits, RequestsAreAnsweredOnTheirHeadWhenTooLargeOrWithoutAToken) {
  ServedCore core("bridge-limits");
  const std::string version = "plugin%3Aapp%7Cversion";
  const std::string json_type = "Content-Type: application/json";
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // sent after the head
    int status;
  } cases[] = {
      // Nothing of the promised body is sent: the answer must not wait for it.
      {"no token, a large body promised", head(core, version, false, {json_type, "Content-Length: 60000000"}),
       "", 401},
      {"JSON arguments over their limit", head(core, version, true, {json_type, "Content-Length: 9000000"}),
       "", 413},
      {"a head over its limit", head(core, version, true, {json_type, "X-Filler: " + std::string(20000, 'a')}),
       "", 431},
      {"chunked JSON over its limit", head(core, version, true, {json_type, "Transfer-Encoding: chunked"}),
       [] {
         std::string chunks;
         for (int i = 0; i < 9; ++i) chunks += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
         return chunks + "0\r\n\r\n";
       }(),
       413},
      // Raw bytes have the larger limit: this reaches the command, which wants its header.
      {"raw bytes within their limit",
       head(core, "send_terminal_binary", true, {"Content-Type: application/octet-stream", "Content-Length: 9000000"}),
       std::string(9000000, 'b'), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_of(core));
    ASSERT_TRUE(conn.ok());
    conn.send(c.head);
    conn.send(c.body);
    EXPECT_EQ(conn.status(), c.status);
  }
  EXPECT_EQ(core.call("plugin:app|version").status, 200);
}

TEST(BridgeLimits, IdleConnectionsWithoutATokenAreCappedAndTheOldestGiveWay) {
  ServedCore core("bridge-idle");
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Conn>(port_of(core)));
    ASSERT_TRUE(idle.back()->ok());
  }
  // At most 64 stay; the first ones opened are closed first.
  ASSERT_TRUE(wait_until([&] {
    int closed = 0;
    for (const auto& c : idle) closed += c->closed_by_peer();
    return closed >= 36;
  }));
  EXPECT_TRUE(idle.front()->closed_by_peer());
  EXPECT_EQ(core.call("plugin:app|version").status, 200);
}

// A page that stops reading holds nobody up: the page that reads gets the output without a
// pause while the core's memory stays bounded, and the stalled socket is closed by its own
// limit with "try again later", what it got before whole.
TEST(BridgeLimits, APageSocketThatStopsReadingIsClosedWithoutHoldingTheOthersUp) {
  const auto home = testsupport::scratch_dir("bridge-stalled");
  const auto errors = home / "core.err";
  // The core's warning that it let the socket go is what the test waits for.
  ServedCore core(home, {}, {"QUENVEL_LOG=warn"}, errors);
  PageSocket stalled(core, false);
  PageSocket reading(core, true);
  ASSERT_EQ(core.call("create_ssh_session",
                      R"({"sessionId":"y","host":"localhost","port":22,"username":"","startupCommand":"/bin/sh"})")
                .status,
            200);
  const long base_kib = status_kib(core.pid(), "VmRSS");
  // Far more output than the core may hold for the page that does not read, then a count.
  constexpr int kLines = 25'000'000, kCount = 1'000'000;
  ASSERT_EQ(core.call("send_terminal_input",
                      R"({"sessionId":"y","data":"yes | head -n )" + std::to_string(kLines) +
                          "; seq " + std::to_string(kCount) + R"(\r"})")
                .status,
            200);
  ASSERT_TRUE(wait_until([&] { return reading.tail_holds("y\r\n"); }));
  // Events keep coming while the output runs: many of them between two pieces of output
  // would be a pause.
  std::atomic<bool> probing{true};
  std::thread prober([&] {
    while (probing) {
      (void)core.call("plugin:event|emit", R"({"event":"probe"})");
      std::this_thread::sleep_for(50ms);  // pacing, not a wait
    }
  });
  // Past what the stalled socket may hold with the system's buffers on top, it is closed: it
  // reads again then and gets what it got before whole, and the close frame. It reads as soon
  // as the core has let it go: a page that takes nothing for a while after that loses the
  // connection without the close frame, and on a loaded machine the output the reader gets
  // meanwhile is no measure of that while.
  ASSERT_TRUE(wait_until([&] { return file_holds(errors, "stopped reading its events"); }, 120s));
  int code = -1;
  std::thread late([&] { code = stalled.read_to_the_end(); });
  const std::string command = "seq " + std::to_string(kCount) + "\r\n";
  const std::string last = "\r\n" + std::to_string(kCount) + "\r\n";
  const bool whole = wait_until([&] { return reading.tail_holds(last); }, 120s);
  probing = false;
  prober.join();
  late.join();
  ASSERT_TRUE(whole);
  // The stall rule would have held the reader for 10 s; far fewer probes than that fit in
  // any gap between its pieces of output.
  EXPECT_LT(reading.longest_gap.load(), 60u) << "the output paused for the stalled page";
  EXPECT_FALSE(reading.ended);
  EXPECT_EQ(code, 1013);
  EXPECT_EQ(stalled.ws.reason().reason, "Events were not read");

  std::string expected;
  expected.reserve(kLines * 3 + kCount * 8);
  for (int i = 0; i < kLines; ++i) expected += "y\r\n";
  for (int i = 1; i <= kCount; ++i) expected += std::to_string(i) + "\r\n";
  const std::string got = reading.text();
  // After the echo of the command line (and maybe a prompt) comes all of its output.
  const auto echo = got.find(command);
  ASSERT_NE(echo, std::string::npos);
  const auto at = got.find("y\r\n", echo + command.size());
  EXPECT_EQ(got.compare(at, expected.size(), expected), 0) << "output was lost or changed";
  // Nothing was lost for the stalled page either while it was connected.
  const std::string part = stalled.text();
  EXPECT_GT(part.size(), 0u);
  EXPECT_EQ(got.compare(0, part.size(), part), 0);

  const long peak_kib = status_kib(core.pid(), "VmHWM");
  if (kMeasuresGrowth)
    EXPECT_LT(peak_kib - base_kib, kAllowedGrowthKib) << "peak " << peak_kib << " KiB from " << base_kib;
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"y"})").status, 200);
}

TEST(BridgeLimits, RunningOutOfDescriptorsBacksOffAndServesAgain) {
  ServedCore core("bridge-nofile");
  const pid_t pid = core.pid();
  ASSERT_EQ(std::system(("prlimit --pid " + std::to_string(pid) + " --nofile=1024:1024").c_str()), 0);
  const std::string call = head(core, "plugin%3Aapp%7Cversion", true,
                                {"Content-Type: application/json", "Content-Length: 2"}) + "{}";
  // Each shows its token and stays open, answered, until the core is close to its limit;
  // then a hundred more, of which only some can be accepted.
  std::vector<std::unique_ptr<Conn>> conns;
  while (open_descriptors(pid) < 990) {
    for (int i = 0; i < 16; ++i) {
      conns.push_back(std::make_unique<Conn>(port_of(core)));
      conns.back()->send(call);
    }
    for (auto it = conns.end() - 16; it != conns.end(); ++it) ASSERT_EQ((*it)->status(), 200);
  }
  for (int i = 0; i < 100; ++i) {
    conns.push_back(std::make_unique<Conn>(port_of(core)));
    conns.back()->send(call);
  }
  ASSERT_GT(conns.size(), 1000u);
  ASSERT_TRUE(wait_until([&] { return open_descriptors(pid) >= 1020; })) << open_descriptors(pid);
  // With the limit reached the accept loop waits instead of spinning on its failures.
  const auto cpu0 = cpu_time(pid);
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(2s);  // the span measured, not a wait for a state
  const auto used = cpu_time(pid) - cpu0;
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wall0);
  EXPECT_LT(used * 4, span) << used.count() << " ms of CPU in " << span.count() << " ms";

  conns.clear();
  EXPECT_TRUE(wait_until([&] { return open_descriptors(pid) < 200; })) << open_descriptors(pid);
  EXPECT_EQ(core.call("plugin:app|version").status, 200);
}
