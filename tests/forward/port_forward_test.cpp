// Port forwards: the start request's rules and the OpenSSH child's pieces as tables, then real
// forwards through a served core: built-in local, SOCKS5 and remote forwards over a real sshd
// (and a strict one), and `ssh -N` children for a System OpenSSH session; targets are
// `python3 -m http.server` and a socat echo, clients are curl, socat and raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "forward/port_forward.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"
#include "support/eventually.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
using port_forward::ForwardKind;

// Each row is run through build_spec, and the rows with several faults fix the order of the
// checks. "Local" with port 0 and host "-x" must fail on the kind, "local" with port 0 and "-bad"
// on the port. A blank kind means local, kinds are case-sensitive, and the quoted value in an
// error is already trimmed.
TEST(PortForwardSpec, ChecksInOrderWithItsTexts) {
  using O = std::optional<std::string>;
  const O none;
  struct Case {
    O kind;
    uint16_t lport;
    O lhost;
    std::string rhost;
    uint16_t rport;
    O saved;
    std::string want;  // the error, or kind|localHost|remoteHost|remotePort|savedId
  } cases[] = {
      {none, 8080, none, "db", 5432, none, "local||db|5432|-"},
      {"  ", 8080, "0.0.0.0", " db.internal ", 5432, "  ", "local||db.internal|5432|-"},
      {"", 1, none, "fe80::1", 65535, "t1", "local||fe80::1|65535|t1"},
      {"dynamic", 1080, "x", "ignored host", 0, none, "dynamic|||0|-"},
      {"remote", 9000, none, "", 3000, none, "remote|127.0.0.1|localhost|3000|-"},
      {"remote", 9000, " ", "0.0.0.0", 3000, none, "remote|127.0.0.1|0.0.0.0|3000|-"},
      {"Local", 0, none, "-x", 0, none, "Unknown forwarding type: Local"},
      {" socks ", 1, none, "h", 1, none, "Unknown forwarding type: socks"},
      {"local", 0, none, "-bad", 1, none, "Ports must be between 1 and 65535"},
      {"remote", 1, none, "h", 0, none, "Ports must be between 1 and 65535"},
      {"local", 1, none, " -oProxyCommand=x ", 1, none, "Invalid remote host: -oProxyCommand=x"},
      {"local", 1, none, "[::1]", 1, none, "Invalid remote host: [::1]"},
      {"local", 1, none, "a b", 1, none, "Invalid remote host: a b"},
      {"local", 1, none, "", 1, none, "Invalid remote host: "},
      {"remote", 1, none, "h;x", 1, none, "Invalid listen address: h;x"},
      {"remote", 1, "-L", "h", 1, none, "Invalid local host: -L"},
  };
  for (const auto& c : cases) {
    auto s = port_forward::build_spec(c.kind, c.lport, c.lhost, c.rhost, c.rport, c.saved);
    // Success and failure are flattened into one string so a single comparison covers both. An
    // absent saved id shows as "-", which keeps it apart from an empty one.
    const std::string got =
        s ? std::string(port_forward::kind_name(s->kind)) + "|" + s->local_host + "|" + s->remote_host + "|" +
                std::to_string(s->remote_port) + "|" + s->saved_id.value_or("-")
          : s.error();
    EXPECT_EQ(got, c.want) << c.rhost;
  }
  // The initialiser is positional: local host, remote host, saved id, local port, remote port,
  // kind. The two ports share a type, so swapping them would still compile.
  port_forward::Spec s{"", "", std::nullopt, 1080, 0, ForwardKind::dynamic};
  // Comparing the dumped text rather than parsed JSON also pins the key order, and that a missing
  // saved id is written as null instead of being left out.
  EXPECT_EQ(port_forward::to_ordered(s.info("f-1", "s-1")).dump(),
            R"({"id":"f-1","sessionId":"s-1","kind":"dynamic","localPort":1080,"localHost":"","remoteHost":"",)"
            R"("remotePort":0,"savedId":null})");
  EXPECT_EQ(port_forward::to_ordered(port_forward::ForwardExitPayload{"f-1", 255, "x"}).dump(),
            R"({"id":"f-1","code":255,"message":"x"})");
  // The explicit length 10 is needed because the reply holds zero bytes, at which a plain C string
  // would end. The code passed in lands in the second byte.
  EXPECT_EQ(forward::socks5_reply(7), std::string("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
}

TEST(PortForwardOpenssh, ArgumentsCapturedOutputAndLastLines) {
  HostConnectionInfo info;
  info.host = "srv";
  info.port = 2222;
  info.user = "ann";
  // The options common to the three kinds, in the exact order expected. The cases below append
  // just their own tail, so a new common option is added here once.
  const std::vector<std::string> head{"-N", "-p", "2222", "-o", "ExitOnForwardFailure=yes", "-o",
                                      "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=15", "-o",
                                      "ServerAliveInterval=30"};
  auto with = [&](std::vector<std::string> tail) {
    auto all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  using port_forward::Spec;
  EXPECT_EQ(port_forward::openssh_args(Spec{"", "fe80::1", std::nullopt, 8080, 80, ForwardKind::local}, info),
            with({"-L", "127.0.0.1:8080:[fe80::1]:80", "--", "ann@srv"}));
  EXPECT_EQ(port_forward::openssh_args(Spec{"", "", std::nullopt, 1080, 0, ForwardKind::dynamic}, info),
            with({"-D", "127.0.0.1:1080", "--", "ann@srv"}));
  // This changes the shared info, so the two checks above must come first: with a key file set,
  // their expected arguments would no longer hold.
  info.temp_key_file = "/k/1.key";
  EXPECT_EQ(port_forward::openssh_args(Spec{"127.0.0.1", "::", std::nullopt, 3000, 9000, ForwardKind::remote}, info),
            with({"-R", "[::]:9000:127.0.0.1:3000", "-v", "-i", "/k/1.key", "--", "ann@srv"}));

  // Lines are trimmed, blank ones and those starting with "debug" or "OpenSSH_" are dropped, and
  // the last three left are joined by spaces. So "a b c d" on four lines loses its "a", while
  // "OpenSSH" without the underscore and "debu" stay.
  struct Lines {
    std::string in, out;
  } lines[] = {
      {"OpenSSH_9.2p1 Debian\r\ndebug1: Reading\r\n  Warning: x  \r\n\r\nError: remote port forwarding failed\r\n",
       "Warning: x Error: remote port forwarding failed"},
      {"a\nb\nc\nd\n", "b c d"},
      {"debug\nOpenSSH\ndebu\nOpenSSH_", "OpenSSH debu"},
      {"", ""},
  };
  for (const auto& l : lines) EXPECT_EQ(port_forward::last_lines(l.in), l.out) << l.in;

  // Past 8,192 bytes only the last 4,096 stay, cut where a character begins.
  std::string captured;
  port_forward::capture(captured, std::string(8192, 'a'));
  // Exactly 8,192 bytes is still within the limit, so nothing is cut yet.
  EXPECT_EQ(captured.size(), 8192u);
  std::string chunk = "\xC3\xA9";  // é: a cut inside it moves on by one byte
  port_forward::capture(captured, std::string(4095, 'b') + chunk);
  // 8,192 + 4,095 + 2 bytes have gone in. The last 4,096 of them are 4,094 times "b" and the two
  // bytes of é, so none of the "a" block survives.
  EXPECT_EQ(captured, std::string(4094, 'b') + chunk);
}

namespace {

// With exceptions off, a reply that is not JSON gives a discarded value, so a bad body shows up as
// a failed comparison instead of a throw. Error replies are bare JSON strings and compare directly
// with text.
json body(const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); }

// 127.0.0.x:port, connected, or -1.
int dial(const char* ip, int port) {
  // Close-on-exec keeps this socket out of programs the test starts later. An inherited copy would
  // hold the connection open after the test closes its own.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  // Tests also use the -1 as a result: it shows that nothing accepts at that address and port.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything until the peer closes; `limit` only guards against a hang.
std::string read_to_end(int fd, std::chrono::seconds limit = 60s) {
  std::string out;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The short poll returns to the loop so the deadline is checked about every 200 ms even when
    // the peer sends nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A reset counts as the end just like an orderly close. Callers learn what arrived before the
    // end, not how the connection ended.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  // The marker makes an equality check fail on a timeout, even where the expected text is empty,
  // and keeps the bytes received so far for the failure message.
  return out + "<hang>";
}

std::string sha(const std::filesystem::path& p) {
  // sha256sum prints the digest and then the file name. The first 64 characters are the whole
  // digest in hex.
  auto out = peers::sh_ok("sha256sum " + peers::q(p.string()));
  return out.substr(0, 64);
}

bool port_free(int port) {
  // Tests the port by really opening it and closing it again, so the answer holds for that moment
  // and reserves nothing.
  auto fd = forward::open_loopback(static_cast<uint16_t>(port), true);
  if (fd) ::close(*fd);
  return fd.has_value();
}

using testsupport::eventually;

// Counts what has arrived so far and does not wait. Where events are expected, wait for them
// first. Each comparison adds 0 or 1.
size_t exits(testsupport::EventLog& log) {
  size_t n = 0;
  for (const auto& e : log.snapshot()) n += e.name == port_forward::kExitEvent;
  return n;
}

// The per-connection processes of an sshd (its children), killed: the connections drop.
void cut_connections(const peers::Sshd& d) {
  // pgrep -P lists direct children, so the listening sshd itself is not killed and its port stays
  // served.
  auto out = peers::sh("pgrep -P " + std::to_string(d.pid())).output;
  std::istringstream in(out);
  for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
}

// The servers the forwards lead to, with their data. The directory and ports are declared before
// the daemons because the constructor builds the command lines from them.
struct Targets {
  std::filesystem::path dir = testsupport::scratch_dir("forward-targets");
  int web_port = peers::free_port(), echo_port = peers::free_port();
  std::unique_ptr<peers::Daemon> web, echo;
  Targets() {
    // Random content means a lost, repeated or swapped block changes the hash. 16 MiB for the
    // download and 8 MiB for the echo are also far more than one read or one buffer carries.
    peers::sh_ok("head -c 16777216 /dev/urandom > " + peers::q((dir / "big.bin").string()));
    peers::sh_ok("head -c 8388608 /dev/urandom > " + peers::q((dir / "echo.bin").string()));
    web = std::make_unique<peers::Daemon>(
        std::vector<std::string>{"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.string(),
                                 std::to_string(web_port)},
        dir / "web.log");
    // socat's PIPE echo reads and writes one pipe itself, with blocking writes: a block larger
    // than the pipe's free room (the client reading back slower than it sends) blocks it for
    // good. Blocks of one pipe page always fit once the pipe shows writable.
    echo = std::make_unique<peers::Daemon>(
        std::vector<std::string>{"socat", "-b", "4096", "-t", "60",
                                 "TCP-LISTEN:" + std::to_string(echo_port) + ",bind=127.0.0.1,reuseaddr,fork",
                                 "PIPE"},
        dir / "echo.log");
    // Without these waits the first forward could reach a target that is not listening yet and
    // fail for a reason unrelated to forwarding.
    web->wait_port(web_port);
    echo->wait_port(echo_port);
  }
  // The big file through host:port, as curl saved it.
  std::string fetch(const std::string& how) const {
    // The process id and a random number keep downloads from separate calls or test processes from
    // landing on the same file.
    const auto out = dir / ("got-" + std::to_string(::getpid()) + std::to_string(rand()));
    auto r = peers::sh("curl -sS --max-time 60 -o " + peers::q(out.string()) + " " + how);
    // This has to be EXPECT: a fatal ASSERT returns without a value, which a function returning a
    // string cannot do. After a failed download the hash comparison in the caller then fails too.
    EXPECT_EQ(r.status, 0) << r.output;
    auto s = sha(out);
    std::filesystem::remove(out);
    return s;
  }
};

// The targets and both sshd servers are started once for the suite, while the core and its event
// client are new for each test. Forward lists and event counts therefore start from nothing, but
// server state carries over.
class Forwards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    targets_ = new Targets();
    sshd_ = new peers::Sshd("forwards");
    // This server denies remote forwards outright. Local-type channels are permitted in principle,
    // but PermitOpen none rejects every destination, which gives the SOCKS test its "not allowed"
    // answer.
    strict_ = new peers::Sshd("forwards-strict", "", "Match All\n  AllowTcpForwarding local\n  PermitOpen none");
  }
  static void TearDownTestSuite() {
    delete strict_;
    delete sshd_;
    delete targets_;
  }

  // Declared before the event client, which needs this core's origin and token when it is
  // constructed.
  testsupport::ServedCore core{"forwards"};
  testsupport::EventsClient events{core.origin(), core.token()};

  void connect(const std::string& id, const peers::Sshd& d) {
    // The host key must be on file before the session is requested. The name is written as
    // [host]:port, the known_hosts form for a port other than 22, and appending lets one test
    // connect to both servers.
    std::filesystem::create_directories(core.home() / ".ssh");
    std::ofstream(core.home() / ".ssh" / "known_hosts", std::ios::app)
        << "[" << peers::remote_loopback() << "]:" << d.port() << " " << d.host_key_line() << "\n";
    auto r = core.call("create_ssh_session", json{{"sessionId", id}, {"host", peers::remote_loopback()},
                                                  {"port", d.port()}, {"username", "root"},
                                                  {"privateKey", d.client_key()}, {"backend", "builtin"}}
                                                 .dump());
    // A failed ASSERT leaves this helper but not the test that called it, so later failures in the
    // same test may simply follow from this one.
    ASSERT_EQ(r.status, 200) << r.body;
  }
  testsupport::HttpReply start(json args) { return core.call("start_port_forward", args.dump()); }
  json started(json args) {
    auto r = start(std::move(args));
    EXPECT_EQ(r.status, 200) << r.body;
    return body(r);
  }
  size_t listed() { return body(core.call("list_port_forwards")).size(); }

  static inline Targets* targets_;
  static inline peers::Sshd *sshd_, *strict_;
};

}  // namespace

TEST_F(Forwards, LocalForwardCarriesBytesOnLoopbackOnlyAndStopsQuietly) {
  connect("s1", *sshd_);
  const int port = peers::free_port();
  // The kind is left out, so this also runs the default. The wildcard local host must be
  // discarded: the reply shows it empty and the listener stays on loopback.
  auto f = started({{"sessionId", "s1"}, {"localPort", port}, {"remoteHost", "127.0.0.1"},
                    {"remotePort", targets_->web_port}, {"localHost", "0.0.0.0"}, {"savedId", "t-1"}});
  EXPECT_EQ(f["localHost"], "");
  EXPECT_EQ(f["savedId"], "t-1");
  EXPECT_EQ(f["id"].get<std::string>().size(), 36u);
  // The id is a version 4 UUID in text form: 36 characters, with the version digit at index 14.
  EXPECT_EQ(f["id"].get<std::string>()[14], '4');
  EXPECT_EQ(targets_->fetch("http://127.0.0.1:" + std::to_string(port) + "/big.bin"), sha(targets_->dir / "big.bin"));
  EXPECT_EQ(dial("127.0.0.2", port), -1) << "the listener is on 127.0.0.1 only";

  // An echo forward: 8 MB go out, half-close, and come back whole.
  const int eport = peers::free_port();
  auto e = started({{"sessionId", "s1"}, {"localPort", eport}, {"remoteHost", "localhost"},
                    {"remotePort", targets_->echo_port}, {"kind", "local"}});
  const auto back = targets_->dir / "echo.back";
  // At the end of its input socat closes its sending side and, with -t 60, waits up to 60 seconds
  // for the rest to return. Its short default wait could cut off the tail of the echo.
  peers::sh_ok("socat -t 60 - TCP:127.0.0.1:" + std::to_string(eport) + " < " +
               peers::q((targets_->dir / "echo.bin").string()) + " > " + peers::q(back.string()));
  EXPECT_EQ(sha(back), sha(targets_->dir / "echo.bin"));

  // A port another program holds.
  auto taken = start({{"sessionId", "s1"}, {"localPort", eport}, {"remoteHost", "h"}, {"remotePort", 1}});
  EXPECT_EQ(body(taken), "Local port " + std::to_string(eport) +
                             " is already in use by another program or tunnel. Choose another port.");
  // The refused start must leave no entry behind, so just the two working forwards are listed.
  EXPECT_EQ(listed(), 2u);

  // Stopping closes the open tunnelled connection and frees the port at once, silently.
  const int open = dial("127.0.0.1", eport);
  ASSERT_GE(open, 0);
  // One byte goes to the echo and back before the stop, so the stop meets an established tunnel
  // and not one still being opened. Reading it also leaves nothing pending for the empty-read
  // check below.
  ASSERT_EQ(::write(open, "x", 1), 1);
  char c;
  ASSERT_EQ(::read(open, &c, 1), 1);  // the relay runs
  EXPECT_EQ(core.call("stop_port_forward", json{{"forwardId", e["id"]}}.dump()).body, "null");
  // Checked without retries: the port must already be free when the stop call answers. The same
  // holds after the session close below.
  EXPECT_TRUE(port_free(eport));
  EXPECT_EQ(read_to_end(open), "");
  ::close(open);
  // Stopping an unknown id gives the same null as a real stop, so repeating a stop is not an
  // error.
  EXPECT_EQ(core.call("stop_port_forward", R"({"forwardId":"nope"})").body, "null");
  EXPECT_EQ(listed(), 1u);

  // Closing the session does the same for the rest.
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"s1"})").status, 200);
  EXPECT_TRUE(port_free(port));
  EXPECT_EQ(listed(), 0u);
  EXPECT_EQ(core.terminate(), 0);
  // Requested stops, the session close and the core's shutdown must produce no exit event.
  // Counting after the core has ended covers all three.
  EXPECT_EQ(exits(events.log()), 0u);
}

TEST_F(Forwards, RequestsWithoutAConnectedSshSessionFail) {
  // Both rows name a session that does not exist. The second gets the kind error instead, so the
  // request's own rules are checked before the session is looked up.
  for (auto [args, want] : std::vector<std::pair<json, std::string>>{
           {{{"sessionId", "none"}, {"localPort", 1}, {"remoteHost", "h"}, {"remotePort", 1}},
            "Port forwarding needs a connected SSH session"},
           {{{"sessionId", "none"}, {"localPort", 1}, {"remoteHost", "h"}, {"remotePort", 1}, {"kind", "x"}},
            "Unknown forwarding type: x"},
       }) {
    EXPECT_EQ(body(start(args)), want);
  }
  // 70000 does not fit a 16-bit port and the next request has no local port. Both are turned away
  // with status 400 as malformed, before the forwarding rules give their texts.
  EXPECT_EQ(start({{"sessionId", "s"}, {"localPort", 70000}, {"remoteHost", "h"}, {"remotePort", 1}}).status, 400);
  EXPECT_EQ(start({{"sessionId", "s"}, {"remoteHost", "h"}, {"remotePort", 1}}).status, 400);
}

TEST_F(Forwards, SocksServerSpeaksItsTablesAndTheServersRefusals) {
  connect("s2", *sshd_);
  connect("s3", *strict_);
  const int port = peers::free_port(), strict_port = peers::free_port();
  started({{"sessionId", "s2"}, {"localPort", port}, {"remoteHost", ""}, {"remotePort", 0}, {"kind", "dynamic"}});
  started({{"sessionId", "s3"}, {"localPort", strict_port}, {"remoteHost", ""}, {"remotePort", 0}, {"kind", "dynamic"}});
  // With --socks5-hostname curl sends the name unresolved, so this covers the domain-name address
  // form. The raw cases below use IPv4 addresses.
  EXPECT_EQ(targets_->fetch("--socks5-hostname 127.0.0.1:" + std::to_string(port) + " http://localhost:" +
                            std::to_string(targets_->web_port) + "/big.bin"),
            sha(targets_->dir / "big.bin"));

  // Ports travel high byte first: 80 becomes 00 50.
  auto be16 = [](int p) { return std::string{static_cast<char>(p >> 8), static_cast<char>(p & 0xff)}; };
  // Lengths are given explicitly here and in the cases below because the messages contain zero
  // bytes.
  const std::string hello("\x05\x01\x00", 3), ok("\x05\x00", 2);
  auto reply = [](int code) { return forward::socks5_reply(static_cast<uint8_t>(code)); };
  const int closed_port = peers::free_port();
  // In order: no acceptable login method (FF), a SOCKS4 client dropped without an answer, an
  // unsupported command (7), an empty host name (1), an unknown address type (8), a refused target
  // (5) and a target the server forbids (2). From the third on, the method answer 05 00 comes
  // first.
  struct Case {
    int via;
    std::string sent, want;
  } cases[] = {
      {port, std::string("\x05\x01\x02", 3), std::string("\x05\xFF", 2)},
      {port, std::string("\x04\x01", 2), ""},
      {port, hello + std::string("\x05\x02\x00\x01\x7f\x00\x00\x01", 8) + be16(80), ok + reply(7)},
      {port, hello + std::string("\x05\x01\x00\x03\x00", 5) + be16(80), ok + reply(1)},
      {port, hello + std::string("\x05\x01\x00\x09", 4), ok + reply(8)},
      {port, hello + std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + be16(closed_port), ok + reply(5)},
      {strict_port, hello + std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + be16(targets_->web_port),
       ok + reply(2)},
  };
  for (const auto& c : cases) {
    const int fd = dial("127.0.0.1", c.via);
    ASSERT_GE(fd, 0);
    // Greeting and request go out in one write, without waiting for the method answer. Bytes that
    // arrive after the greeting must therefore be kept and read as the request.
    ASSERT_EQ(::write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    // Reading to the end also requires the proxy to close after a refusal. If it kept the
    // connection, the hang marker would spoil the comparison.
    EXPECT_EQ(read_to_end(fd), c.want) << testing::PrintToString(c.sent);
    ::close(fd);
  }
  // A client that says nothing is let go without a byte (after 15 s).
  const int silent = dial("127.0.0.1", port);
  // The reader's 60-second limit is well above the 15 seconds, so an empty result means the
  // forward closed the connection itself.
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
  // Failed clients cost only their own connection; both SOCKS forwards are still running.
  EXPECT_EQ(listed(), 2u);
  EXPECT_EQ(core.terminate(), 0);
  EXPECT_EQ(exits(events.log()), 0u);
}

TEST_F(Forwards, RemoteForwardsRouteByPortAndEndWithTheConnection) {
  connect("s4", *sshd_);
  connect("s5", *strict_);
  const int rport = peers::free_port(), dead_rport = peers::free_port(), lport = peers::free_port();
  // For a remote forward, remotePort is where the server listens and localPort is the target on
  // the core's side, here the web server. A null local host is treated like a missing one and
  // becomes 127.0.0.1.
  auto r = started({{"sessionId", "s4"}, {"localPort", targets_->web_port}, {"remoteHost", "127.0.0.1"},
                    {"remotePort", rport}, {"kind", "remote"}, {"localHost", nullptr}});
  EXPECT_EQ(r["localHost"], "127.0.0.1");
  // Another user of the server reaches it as well.
  EXPECT_EQ(peers::sh_out("runuser -u " + peers::test_user().name + " -- curl -sS --max-time 60 http://127.0.0.1:" +
                          std::to_string(rport) + "/big.bin | sha256sum")
                .substr(0, 64),
            sha(targets_->dir / "big.bin"));
  EXPECT_EQ(body(start({{"sessionId", "s4"}, {"localPort", 1}, {"remoteHost", "127.0.0.1"}, {"remotePort", rport},
                        {"kind", "remote"}})),
            "Remote port " + std::to_string(rport) + " is already forwarded on this connection");
  // Nothing listens behind this one: its connections are refused, the forward goes on.
  started({{"sessionId", "s4"}, {"localPort", peers::free_port()}, {"remoteHost", "127.0.0.1"},
           {"remotePort", dead_rport}, {"kind", "remote"}});
  // The server accepts the connection first, so the dial succeeds. The failure to reach the local
  // target shows as a close without any data.
  EXPECT_EQ(read_to_end(dial("127.0.0.1", dead_rport)), "");
  // A local forward on the same connection, whose target is never used. It is there so the cut
  // below has to end both kinds.
  started({{"sessionId", "s4"}, {"localPort", lport}, {"remoteHost", "127.0.0.1"}, {"remotePort", 1}});

  // The strict server refuses, and leaves the port free to try again at once.
  const std::string refused = "The server refused to listen on localhost:" + std::to_string(rport) +
                              ". The port may be in use or below 1024, or the server may not allow remote "
                              "forwarding (AllowTcpForwarding).";
  // The second round proves the first left no record: otherwise it would answer that the port is
  // already forwarded. The empty remote host appears as "localhost" in the text.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(body(start({{"sessionId", "s5"}, {"localPort", 1}, {"remoteHost", ""}, {"remotePort", rport},
                          {"kind", "remote"}})),
              refused);
  // The two remote forwards and the local one on s4. The duplicate and the refused attempts do not
  // count.
  EXPECT_EQ(listed(), 3u);

  // The connection is cut: one event per forward of it.
  cut_connections(*sshd_);
  // Events arrive on their own time after the cut, so the test waits for three before looking at
  // any of them.
  ASSERT_TRUE(events.log().wait_for([](const auto& all) {
    size_t n = 0;
    for (const auto& e : all) n += e.name == port_forward::kExitEvent;
    return n >= 3;
  }));
  for (const auto& e : events.log().snapshot())
    if (e.name == port_forward::kExitEvent)
      EXPECT_EQ(e.payload, (json{{"id", e.payload["id"]}, {"code", nullptr}, {"message", "The SSH connection closed"}}));
  // No retry here either: once the exit events are out, the listener must be closed and the list
  // empty.
  EXPECT_TRUE(port_free(lport));
  EXPECT_EQ(listed(), 0u);
  EXPECT_EQ(core.terminate(), 0);
  // The wait above accepts three or more. This exact count, taken after shutdown, catches a
  // forward that reports its end twice.
  EXPECT_EQ(exits(events.log()), 3u);
}

namespace {

// The same shared servers and per-test core as above, but sessions use the openssh backend. Key
// logins are turned off on both servers, so the password is what gets a session in.
class OpensshForwards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    targets_ = new Targets();
    sshd_ = new peers::Sshd("openssh-forwards", "PubkeyAuthentication no\nPasswordAuthentication yes");
    strict_ = new peers::Sshd("openssh-forwards-strict",
                              "PubkeyAuthentication no\nPasswordAuthentication yes",
                              "Match All\n  AllowTcpForwarding local\n  PermitOpen none");
  }
  static void TearDownTestSuite() {
    delete strict_;
    delete sshd_;
    delete targets_;
  }
  peers::SshClient client{*sshd_};
  // The value is not used; the initialiser exists for its side effect. As a member between the
  // client and the core, it adds the strict server's host key after the known_hosts path exists
  // and before the core starts.
  bool trusted_strict = [this] {
    std::ofstream(client.known_hosts(), std::ios::app)
        << "[" << peers::remote_loopback() << "]:" << strict_->port() << " " << strict_->host_key_line() << "\n";
    return true;
  }();
  testsupport::ServedCore core{"openssh-forwards"};
  testsupport::EventsClient events{core.origin(), core.token()};

  void connect(const std::string& id, const peers::Sshd& d) {
    const auto& u = peers::test_user();
    auto r = core.call("create_ssh_session", json{{"sessionId", id}, {"host", peers::remote_loopback()},
                                                  {"port", d.port()}, {"username", u.name},
                                                  {"password", u.password}, {"backend", "openssh"}}
                                                 .dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The `ssh -N` children of the core, as the system lists their arguments from "-N" on.
  std::vector<std::vector<std::string>> children() {
    std::vector<std::vector<std::string>> out;
    for (const auto& p : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(p.path() / "stat");
      std::string pid, comm, state;
      pid_t ppid = 0;
      // The fourth field of a process's stat file is its parent's id, so only direct children of
      // the core pass. Entries in /proc that are not processes fail the read and are skipped.
      if (!(stat >> pid >> comm >> state >> ppid) || ppid != core.pid()) continue;
      std::ifstream cmd(p.path() / "cmdline");
      std::vector<std::string> argv;
      // The kernel separates the arguments in cmdline with zero bytes. A process that has ended
      // meanwhile yields no arguments and drops out at the search for "-N".
      for (std::string a; std::getline(cmd, a, '\0');) argv.push_back(a);
      // After the test wrapper's own options.
      auto n = std::find(argv.begin(), argv.end(), "-N");
      if (n != argv.end()) out.emplace_back(n, argv.end());
    }
    return out;
  }
  testsupport::HttpReply start(json args) { return core.call("start_port_forward", args.dump()); }

  static inline Targets* targets_;
  static inline peers::Sshd *sshd_, *strict_;
};

}  // namespace

TEST_F(OpensshForwards, SshChildrenCarryForwardsAndReportTheirEnd) {
  connect("o1", *sshd_);
  connect("o2", *strict_);
  const int port = peers::free_port();
  const auto host = peers::remote_loopback();
  auto r = start({{"sessionId", "o1"}, {"localPort", port}, {"remoteHost", "127.0.0.1"},
                  {"remotePort", targets_->web_port}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(targets_->fetch("http://127.0.0.1:" + std::to_string(port) + "/big.bin"), sha(targets_->dir / "big.bin"));
  auto kids = children();
  ASSERT_EQ(kids.size(), 1u);
  const auto& u = peers::test_user();
  // Comparing the full argument list also shows what is absent: this password session and local
  // forward add neither -i nor -v.
  EXPECT_EQ(kids[0],
            (std::vector<std::string>{"-N", "-p", std::to_string(sshd_->port()), "-o", "ExitOnForwardFailure=yes", "-o",
                                      "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=15", "-o",
                                      "ServerAliveInterval=30", "-L",
                                      "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" +
                                          std::to_string(targets_->web_port),
                                      "--", u.name + "@" + host}));

  // A port in use: refused before any ssh starts.
  auto taken = start({{"sessionId", "o1"}, {"localPort", port}, {"remoteHost", "h"}, {"remotePort", 1},
                      {"kind", "dynamic"}});
  EXPECT_EQ(body(taken), "Local port " + std::to_string(port) +
                             " is already in use by another program or tunnel. Choose another port.");
  // The count is unchanged, so the failed request started no second child.
  EXPECT_EQ(children().size(), 1u);

  // The strict server refuses the remote forward: ssh's own line, no debug lines, no banner.
  auto refused = start({{"sessionId", "o2"}, {"localPort", targets_->web_port}, {"remoteHost", "127.0.0.1"},
                        {"remotePort", peers::free_port()}, {"kind", "remote"}});
  const std::string why = body(refused);
  // The reply must carry ssh's own reason after the prefix. The checks below make sure the
  // filtering of its output worked on a real run and not just on the table of sample lines.
  EXPECT_TRUE(why.starts_with("Tunnel failed: ")) << why;
  EXPECT_NE(why.find("remote port forwarding failed"), std::string::npos) << why;
  EXPECT_EQ(why.find("debug"), std::string::npos) << why;
  EXPECT_EQ(why.find("OpenSSH_"), std::string::npos) << why;

  // Killed from outside: its event with the code of the signal.
  const std::string id = body(r)["id"];
  // children() returns arguments without process ids, so this searches /proc again. The colon
  // after the port in the search text keeps port 808 from matching 8080.
  pid_t pid = 0;
  for (const auto& p : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmd(p.path() / "cmdline");
    std::string all((std::istreambuf_iterator<char>(cmd)), {});
    if (all.find("127.0.0.1:" + std::to_string(port) + ":") != std::string::npos) pid = std::stoi(p.path().filename());
  }
  // Must stop the test here if nothing was found: kill with pid 0 would send SIGKILL to the test's
  // own process group.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // Matches by id because the log can also hold the event of the refused forward. It returns a
  // pointer into the list it was given, so that list must outlive the result.
  auto mine = [&](const auto& all) -> const testsupport::Event* {
    for (const auto& e : all)
      if (e.name == port_forward::kExitEvent && e.payload["id"] == id) return &e;
    return nullptr;
  };
  ASSERT_TRUE(events.log().wait_for([&](const auto& all) { return mine(all) != nullptr; }));
  // Kept in a variable so the pointer from mine() stays valid while the payload is read.
  const auto all = events.log().snapshot();
  // 128 plus the signal number, and SIGKILL is 9.
  EXPECT_EQ(mine(all)->payload["code"], 137);
  EXPECT_EQ(body(core.call("list_port_forwards")).size(), 0u);

  // A stop and a session close end the child silently.
  const int dport = peers::free_port();
  auto d = start({{"sessionId", "o1"}, {"localPort", dport}, {"remoteHost", ""}, {"remotePort", 0},
                  {"kind", "dynamic"}});
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"o1"})").status, 200);
  // Polled, unlike the built-in forwards: here a separate process has to exit before the port is
  // free and the child is gone from /proc.
  EXPECT_TRUE(eventually([&] { return port_free(dport) && children().empty(); }));
  EXPECT_EQ(core.terminate(), 0);
  // The killed child's, and the refused child's for an id its start never answered.
  EXPECT_EQ(exits(events.log()), 2u);
}
