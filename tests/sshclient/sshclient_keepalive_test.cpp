// The keepalive against a real sshd behind a relay that can go silent: an idle connection that
// answers stays up across many keepalives, and one whose peer vanishes (no FIN, no RST) ends
// the shell as a lost connection. The interval is shortened through the connect's parameter.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "peers/daemon.hpp"
#include "peers/relay.hpp"
#include "sshclient/shell_channel.hpp"
#include "support/process.hpp"
#include "support/shell_screen.hpp"

namespace asio = boost::asio;
using namespace sshclient;
using namespace sshclient::connect;
using namespace sshclient::session;
using namespace std::chrono_literals;

namespace {

// Long enough that a loaded machine's sshd answers well within the misses allowed.
constexpr auto kShortInterval = 500ms;
constexpr auto kWaitCap = 30s;

using testsupport::Screen;

// Polls a state that nothing signals (the relay's counter) until it holds.
bool wait_until(auto done) {
  const auto until = std::chrono::steady_clock::now() + kWaitCap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Keepalive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = new peers::Sshd("keepalive"); }
  static void TearDownTestSuite() { delete sshd_; }

  // A shell over the relay, its first command's output read.
  void open(Screen& s) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(relay_.port());
    p.user = "root";
    p.private_key = sshd_->client_key();
    p.known_hosts = testsupport::scratch_dir("keepalive") / "known_hosts";
    p.use_agent = p.try_default_keys = false;
    Limits limits;
    limits.keepalive = kShortInterval;
    auto r = asio::co_spawn(pool_,
                            connect::connect(pool_.get_executor(), p, std::make_shared<testsupport::TrustingUi>(), {}, limits),
                            asio::use_future).get();
    ASSERT_TRUE(r) << r.error().message;
    conn_ = *r;
    auto h = testsupport::open_on_screen(pool_, conn_, ShellOptions{}, s);
    ASSERT_TRUE(h) << h.error();
    shell_ = std::move(*h);
    ASSERT_TRUE(shell_.write("echo ready-$((6*7))\n"));
    ASSERT_TRUE(s.wait_for("ready-42", kWaitCap)) << s.text;
  }
  void TearDown() override {
    if (conn_) conn_->disconnect();
  }

  static inline peers::Sshd* sshd_;
  // Outlives the connection and the pool: the disconnect in TearDown still hands it the exit.
  Screen screen_;
  peers::Relay relay_{sshd_->port()};
  asio::thread_pool pool_{2};
  std::shared_ptr<Connection> conn_;
  ShellHandle shell_;
};

TEST_F(Keepalive, AnsweredKeepalivesKeepAnIdleConnection) {
  Screen& s = screen_;
  ASSERT_NO_FATAL_FAILURE(open(s));
  // Nothing is typed: every read from the client now is a keepalive, and more of them than
  // the misses allowed have to be answered for the shell to still be there.
  const uint64_t before = relay_.client_reads();
  ASSERT_TRUE(wait_until([&] { return relay_.client_reads() >= before + 2 * kKeepaliveMisses; }));
  std::lock_guard lk(s.m);
  EXPECT_FALSE(s.code);
  EXPECT_FALSE(conn_->closed.is_cancelled());
}

TEST_F(Keepalive, SilentPeerEndsTheShellAsALostConnection) {
  Screen& s = screen_;
  ASSERT_NO_FATAL_FAILURE(open(s));
  const uint64_t before = relay_.client_reads();
  relay_.silence();
  ASSERT_TRUE(s.wait_exit(kWaitCap)) << "the shell never ended";
  EXPECT_EQ(*s.code, kNoExitStatus);
  EXPECT_TRUE(conn_->closed.is_cancelled());
  EXPECT_GT(relay_.client_reads(), before);  // keepalives went into the silence
}

}  // namespace
