// The built-in connection's time limits and address order, against real peers: a silent socat
// listener, a listener whose backlog is full, and a real sshd reached on its second address.
// The limits are shortened through the connect's own parameter, never waited out in full.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/known_hosts.hpp"
#include "support/process.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace sshclient;
using namespace sshclient::connect;
using namespace std::chrono_literals;

namespace {

// Says yes to a new host key after holding the question open for `delay`.
struct SlowYes : HostKeyUi {
  std::chrono::milliseconds delay{0};
  int asked = 0;
  asio::awaitable<bool> confirm_new(HostKeyInfo, shell::CancellationToken) override {
    ++asked;
    asio::steady_timer t(co_await asio::this_coro::executor, delay);
    co_await t.async_wait(asio::use_awaitable);
    co_return true;
  }
  void notify_changed(HostKeyInfo) override {}
  asio::awaitable<AuthAnswer> ask_auth(AuthPrompt, shell::CancellationToken) override {
    co_return std::nullopt;
  }
};

// Optional around the result: co_spawn's futures need default-constructible values.
asio::awaitable<std::optional<std::expected<tcp::socket, ConnectError>>> first_of(Strand strand,
                                                                  std::vector<tcp::endpoint> addresses,
                                                                  std::chrono::milliseconds budget) {
  StopSignal stop(strand);
  co_return co_await connect_first(strand, std::move(addresses), "localhost:22", budget, stop);
}

class ConnectLimits : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratch_dir("connect-limits"); }
  ConnectResult run(ConnectParams p, std::shared_ptr<HostKeyUi> ui, Limits limits) {
    return asio::co_spawn(pool_, connect::connect(pool_.get_executor(), std::move(p), ui, {}, limits),
                          asio::use_future)
        .get();
  }
  std::expected<tcp::socket, ConnectError> first(std::vector<tcp::endpoint> addresses,
                                                 std::chrono::milliseconds budget = 15s) {
    Strand strand = asio::make_strand(pool_.get_executor());
    return std::move(*asio::co_spawn(strand, first_of(strand, std::move(addresses), budget), asio::use_future).get());
  }
  ConnectParams hop(const std::string& host, int port) {
    ConnectParams p;
    p.host = host;
    p.port = static_cast<uint16_t>(port);
    p.user = "root";
    p.known_hosts = dir_ / "known_hosts";
    return p;
  }
  std::filesystem::path dir_;
  asio::thread_pool pool_{2};
};

tcp::endpoint at(const char* address, int port) {
  return {asio::ip::make_address(address), static_cast<uint16_t>(port)};
}

}  // namespace

TEST_F(ConnectLimits, TheRealLimitsAreTheDefaults) {
  EXPECT_EQ(Limits{}.handshake, kHandshakeLimit);
  EXPECT_EQ(kHandshakeLimit, 20s);
  EXPECT_EQ(kTcpLimit, 15s);
}

TEST_F(ConnectLimits, ASilentListenerEndsTheHandshakeAtItsLimit) {
  const int port = peers::free_port();
  // Accepts every connection and never says a word.
  peers::Daemon silent({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                        "OPEN:/dev/null"},
                       dir_ / "socat.log");
  ASSERT_TRUE(silent.wait_port(port));
  auto r = run(hop("127.0.0.1", port), std::make_shared<SlowYes>(), Limits{.handshake = 300ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::timeout);
  EXPECT_EQ(r.error().message, "Timed out during the SSH handshake with 127.0.0.1:" + std::to_string(port));
}

TEST_F(ConnectLimits, AHostKeyQuestionOutlastsTheHandshakeLimit) {
  peers::Sshd sshd("connect-limits");
  // The limit has to leave a loaded machine's key exchange room to reach the question; the
  // question is then held open for longer than the whole limit, so the limit surely passes
  // while it waits on the user.
  constexpr auto limit = 5s;
  auto ui = std::make_shared<SlowYes>();
  ui->delay = limit + 200ms;
  auto p = hop("127.0.0.1", sshd.port());
  p.private_key = sshd.client_key();
  auto r = run(p, ui, Limits{.handshake = limit});
  ASSERT_TRUE(r) << r.error().message << "\n" << sshd.log();
  EXPECT_EQ(ui->asked, 1);
  EXPECT_EQ((*r)->snapshot().back().auth_method->to_json()["kind"], "savedKey");
  (*r)->disconnect();
}

TEST_F(ConnectLimits, ANameWithTwoAddressesFallsBackToTheSecond) {
  // "localhost" as a resolver may give it: ::1 first, where nothing listens, then 127.0.0.1.
  peers::Sshd sshd("connect-two");
  auto s = first({at("::1", sshd.port()), at("127.0.0.1", sshd.port())});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->remote_endpoint().address().to_string(), "127.0.0.1");
  asio::streambuf banner;
  asio::read_until(*s, banner, '\n');
  EXPECT_TRUE(std::string(asio::buffers_begin(banner.data()), asio::buffers_end(banner.data()))
                  .starts_with("SSH-2.0-OpenSSH"));

  // Both refuse: the last failure is the answer.
  const int closed = peers::free_port();
  auto none = first({at("::1", closed), at("127.0.0.1", closed)});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::refused);
  EXPECT_EQ(none.error().message, "Connection refused by localhost:22 (is SSH running on that port?)");
}

TEST_F(ConnectLimits, OneBudgetForAllAddresses) {
  // A listener whose backlog is full leaves a connect pending; the budget ends the whole
  // attempt there, so the reachable sshd behind it is never tried.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const int full = ntohs(a.sin_port);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  peers::Sshd sshd("connect-budget");
  auto r = first({at("127.0.0.1", full), at("127.0.0.1", sshd.port())}, 300ms);
  ::close(filler);
  ::close(lfd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::timeout);
  EXPECT_EQ(r.error().message, "Host unreachable: timed out connecting to localhost:22");
}

namespace {
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}
}  // namespace

TEST_F(ConnectLimits, FailedHandshakesLeaveNoDescriptorBehind) {
  struct Case {
    const char* name;
    const char* script;  // what the server sends before it closes
  } cases[] = {
      {"banner, then garbage", "printf 'SSH-2.0-Scripted\\r\\n'; head -c 4096 /dev/zero | tr '\\0' x"},
      {"no banner", "printf 'HTTP/1.1 400 Bad Request\\r\\n\\r\\n'"},
      {"banner, then silence until the limit", "printf 'SSH-2.0-Scripted\\r\\n'; sleep 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = peers::free_port();
    peers::Daemon server({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                          std::string("SYSTEM:") + c.script},
                         dir_ / "scripted.log");
    ASSERT_TRUE(server.wait_port(port));
    auto attempt = [&] {
      auto r = run(hop("127.0.0.1", port), std::make_shared<SlowYes>(), Limits{.handshake = 500ms});
      EXPECT_FALSE(r);
    };
    attempt();  // the pool's and the libraries' own descriptors are open from here on
    const auto before = open_descriptors();
    for (int i = 0; i < 20; ++i) attempt();
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST_F(ConnectLimits, ServersThatCannotBeSshEndTheHandshakeAtOnceAndSayWhy) {
  // Each script is a server that breaks the protocol and then holds the connection open, so
  // only a check of what it sent ends the connect before the full limit.
  // The banner and the first packet's length in one write, as a server sends them at once.
  const std::string banner = "printf 'SSH-2.0-Scripted\\r\\n";
  struct Case {
    const char* name;
    std::string script;
    std::string says;  // the end of the message, after the address
  } cases[] = {
      {"length of all ones", banner + "\\377\\377\\377\\377'; sleep 30",
       " didn't answer like an SSH server: it sent a packet of 4294967295 bytes, more than the 262144 SSH allows"},
      {"length over 256 KiB", banner + "\\000\\004\\000\\001'; sleep 30",
       " didn't answer like an SSH server: it sent a packet of 262145 bytes, more than the 262144 SSH allows"},
      {"more than 1,024 lines before the banner", "yes 'hello there' | head -n 1025; sleep 30",
       " didn't answer like an SSH server: it sent more than 1024 lines before its SSH banner"},
      {"more than 1 MiB before the banner", "yes \"$(head -c 3000 /dev/zero | tr '\\0' x)\" | head -c 1048577; sleep 30",
       " didn't answer like an SSH server: it sent more than 1048576 bytes before its SSH banner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = peers::free_port();
    // From a file: socat reads backslashes in its own address as escapes.
    const auto script = dir_ / "broken.sh";
    peers::write_file(script, c.script + "\n");
    peers::Daemon server({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                          "SYSTEM:sh " + script.string()},
                         dir_ / "broken.log");
    ASSERT_TRUE(server.wait_port(port));
    auto r = run(hop("127.0.0.1", port), std::make_shared<SlowYes>(), Limits{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "127.0.0.1:" + std::to_string(port) + c.says);
  }
}

TEST_F(ConnectLimits, AServerThatResetsRightAfterAcceptSaysSo) {
  const int port = peers::free_port();
  // SO_LINGER of 0: the close right after accept is a reset.
  peers::Daemon server({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,linger=0",
                        "SYSTEM:exit 0"},
                       dir_ / "reset.log");
  ASSERT_TRUE(server.wait_port(port));
  auto r = run(hop("127.0.0.1", port), std::make_shared<SlowYes>(), Limits{.handshake = 10s});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("Success"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().code, ErrorCode::timeout) << r.error().message;
}
