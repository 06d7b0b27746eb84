// The shell channel against a real OpenSSH server on loopback: output through the pump, typed
// input, the environment, size changes and the exit code after the last output.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <mutex>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "sshclient/known_hosts.hpp"
#include "sshclient/shell_channel.hpp"
#include "support/process.hpp"
#include "support/shell_screen.hpp"

namespace asio = boost::asio;
using namespace sshclient;
using namespace sshclient::connect;
using namespace sshclient::session;

namespace {

using testsupport::Screen;

// One sshd serves the whole suite, while each test gets its own two-thread pool and opens its own
// connection to it.
class ShellChannel : public ::testing::Test {
 protected:
  // sshd drops environment variables a client sends unless AcceptEnv names them, so the greeting
  // set in the first test depends on this option.
  static void SetUpTestSuite() { sshd_ = new peers::Sshd("shell", "AcceptEnv QUENVEL_*"); }
  static void TearDownTestSuite() { delete sshd_; }

  std::shared_ptr<Connection> connect_root() {
    auto dir = testsupport::scratch_dir("shellchan");
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(sshd_->port());
    p.user = "root";
    p.private_key = sshd_->client_key();
    p.known_hosts = dir / "known_hosts";
    // With the agent and the default keys off, the login depends on the daemon's client key alone
    // and not on the machine it runs on.
    p.use_agent = p.try_default_keys = false;
    auto r = asio::co_spawn(pool_, connect::connect(pool_.get_executor(), p, std::make_shared<testsupport::TrustingUi>(), {}),
                            asio::use_future).get();
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // A failed connect is recorded and comes back as null, so callers assert on the pointer before
    // using it.
    return r ? *r : nullptr;
  }
  std::expected<ShellHandle, std::string> open(std::shared_ptr<Connection> c, ShellOptions o, Screen& s) {
    return testsupport::open_on_screen(pool_, std::move(c), std::move(o), s);
  }

  static inline peers::Sshd* sshd_;
  asio::thread_pool pool_{2};
};

TEST_F(ShellChannel, ShellRunsInputAndEndsWithItsExitCode) {
  auto c = connect_root();
  ASSERT_TRUE(c);
  Screen s;
  ShellOptions o;
  o.columns = 100;
  o.rows = 30;
  o.environment = {{"QUENVEL_GREETING", "hello"}};
  auto h = open(c, o, s);
  ASSERT_TRUE(h) << h.error();
  // The terminal echoes the typed line with $TERM still unexpanded, so the expected text can only
  // come from the command's output. stty prints rows first: 100 columns by 30 rows reads "30 100".
  ASSERT_TRUE(h->write("echo \"term=$TERM env=$QUENVEL_GREETING size=$(stty size)\"\n"));
  ASSERT_TRUE(s.wait_for("term=xterm-256color env=hello size=30 100")) << s.text;
  ASSERT_TRUE(h->resize(120, 40));
  // The %s keeps "last-line" out of the echoed input, so finding it later proves that printf ran
  // before the exit.
  ASSERT_TRUE(h->write("stty size; printf 'last-%s\\n' line; exit 7\n"));
  ASSERT_TRUE(s.wait_exit()) << s.text;
  EXPECT_EQ(*s.code, 7u);
  EXPECT_NE(s.output_at_exit.find("40 120"), std::string::npos) << s.output_at_exit;
  EXPECT_NE(s.output_at_exit.find("last-line"), std::string::npos) << s.output_at_exit;
  EXPECT_EQ(h->write("more\n").error(), "Session is not running");
  c->disconnect();
}

TEST_F(ShellChannel, CommandAndDroppedHandle) {
  auto c = connect_root();
  ASSERT_TRUE(c);
  {
    Screen s;
    ShellOptions o;
    // The shell kills itself after the echo, so the channel ends without an exit status and the
    // code falls back to 255.
    o.remote_command = "echo from-command; kill -TERM $$";
    auto h = open(c, o, s);
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(s.wait_exit());
    EXPECT_NE(s.output_at_exit.find("from-command"), std::string::npos);
    EXPECT_EQ(*s.code, 255u);  // a signal, no status
  }
  Screen s;
  auto h = std::make_optional(open(c, ShellOptions{}, s));
  ASSERT_TRUE(*h);
  h.reset();  // the handle gone: the pump closes the channel and ends
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(*s.code, 255u);
  c->disconnect();
}

}  // namespace
