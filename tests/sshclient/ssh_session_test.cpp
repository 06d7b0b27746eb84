// The session object against real OpenSSH servers on loopback: exec channels with their time
// limit and refusals, the one cached SFTP channel, closing with the goodbye that sshd logs
// (through a jump host too), and agent forwarding to a real ssh-agent.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "sshclient/session.hpp"
#include "sshclient/sftp.hpp"
#include "sshclient/sftp_channel.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"

namespace asio = boost::asio;
using namespace sshclient;
using namespace sshclient::connect;
using namespace std::chrono_literals;

namespace {

// Describes one server for direct connections and, in the tunnel test, for a jump hop as well.
// Only the daemon's own key is used for the login.
ConnectParams root_of(const peers::Sshd& d, const std::filesystem::path& known_hosts) {
  ConnectParams p;
  p.host = "127.0.0.1";
  p.port = static_cast<uint16_t>(d.port());
  p.user = "root";
  p.private_key = d.client_key();
  p.known_hosts = known_hosts;
  p.use_agent = p.try_default_keys = false;
  return p;
}

// Polls `pred` for up to `limit`.
using testsupport::eventually;

// The search moves on by one character after a match, so overlapping matches would count too: "aa"
// is found twice in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Both servers live for the whole suite, so their logs also hold lines from earlier tests. Tests
// that look for a goodbye on them compare with a count taken beforehand. Only sftp_ has the SFTP
// subsystem; plain_ is the server that refuses it.
class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sftp_ = new peers::Sshd("session-sftp", "Subsystem sftp internal-sftp");
    plain_ = new peers::Sshd("session-plain");
  }
  static void TearDownTestSuite() {
    delete sftp_;
    delete plain_;
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    // Blocks the test thread until the coroutine has finished on the pool. Work that should
    // overlap is spawned directly and its futures are collected later.
    return asio::co_spawn(pool_, std::move(a), asio::use_future).get();
  }
  // Failure gives null, as the callers' assertions expect. The last argument becomes the session's
  // start folder, which the first test reads back.
  std::shared_ptr<SshSession> connect_to(ConnectParams p) {
    auto r = run(SshSession::connect(pool_.get_executor(), std::move(p), std::make_shared<testsupport::TrustingUi>(), {}, "/tmp"));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : nullptr;
  }
  std::shared_ptr<SshSession> connect_root(const peers::Sshd& d) {
    return connect_to(root_of(d, testsupport::scratch_dir("session") / "known_hosts"));
  }

  static inline peers::Sshd* sftp_;
  static inline peers::Sshd* plain_;
  asio::thread_pool pool_{3};
};

TEST_F(Session, ExecGathersOutputErrorsAndStatus) {
  auto s = connect_root(*plain_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->start_folder(), "/tmp");
  auto hops = s->security();
  ASSERT_EQ(hops.size(), 1u);
  ASSERT_TRUE(hops[0].auth_method);
  EXPECT_EQ(hops[0].auth_method->to_json()["kind"], "savedKey");
  // The status is optional because a command killed by a signal has none, which must stay distinct
  // from status 0. The 300,000 bytes of output are far more than one SSH packet usually carries,
  // so exec has to join the pieces without loss.
  struct Case {
    std::string command, out, err;
    std::optional<uint32_t> status;
  } cases[] = {
      {"echo one; echo two", "one\ntwo\n", "", 0},
      {"echo oops >&2; exit 3", "", "oops\n", 3},
      {"printf partial; kill -KILL $$", "partial", "", std::nullopt},  // a signal: no status
      {"head -c 300000 /dev/zero | tr '\\0' x; echo", std::string(300000, 'x') + "\n", "", 0},
  };
  for (const auto& c : cases) {
    auto r = run(s->exec(c.command, 20s));
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    EXPECT_EQ(r->out, c.out) << c.command;
    EXPECT_EQ(r->err, c.err) << c.command;
    EXPECT_EQ(r->exit_status, c.status) << c.command;
  }
  // Independent channels at the same time.
  auto a = asio::co_spawn(pool_, s->exec("sleep 1; echo a", 20s), asio::use_future);
  // Both commands are started before either result is awaited, so the session has to keep two
  // channels and their output apart.
  auto b = asio::co_spawn(pool_, s->exec("echo b", 20s), asio::use_future);
  EXPECT_EQ(b.get()->out, "b\n");
  EXPECT_EQ(a.get()->out, "a\n");

  // The command would run for 10 seconds with a limit of 1. Returning within 5 shows that the
  // limit ended the call and not the command, with room for a slow machine.
  const auto started = std::chrono::steady_clock::now();
  auto slow = run(s->exec("echo early; sleep 10", 1s));
  EXPECT_EQ(slow.error(), "The remote command timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // A timeout may cost the command's channel but not the connection, so a new exec has to work
  // right after it.
  EXPECT_TRUE(run(s->exec("true", 5s))) << "the session survives a timed-out command";
  s->close();
}

TEST_F(Session, CloseSaysGoodbyeOnceAndRefusesNewWork) {
  auto s = connect_root(*plain_);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->ensure_open());
  const auto before = count(plain_->log(), "Received disconnect from 127.0.0.1");
  // Taken before the close, so it shows that holders of an earlier token learn of the close.
  auto token = s->closed_token();
  s->close();
  s->close();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(s->is_closed());
  EXPECT_EQ(s->ensure_open().error(), "The SSH connection is closed");
  // Work begun after the close gets an error at once, with the same text for exec, sftp and
  // ensure_open.
  EXPECT_EQ(run(s->exec("true", 5s)).error(), "The SSH connection is closed");
  EXPECT_EQ(run(s->sftp()).error(), "The SSH connection is closed");
  // sshd logs the by-application reason code; the second close sent nothing more.
  EXPECT_TRUE(eventually([&] { return count(plain_->log(), "Received disconnect from 127.0.0.1") > before; }, 3000ms))
      << plain_->log();
  // Gives a second goodbye time to reach the log. Without the pause, the exact count below could
  // pass before it arrived.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(plain_->log(), "Received disconnect from 127.0.0.1"), before + 1);
  EXPECT_NE(plain_->log().find(":11: "), std::string::npos);
  // A waiting disconnect_all after the close returns at once.
  run(s->disconnect_all(std::chrono::steady_clock::now() + 2s));
}

TEST_F(Session, GoodbyeReachesEveryHopThroughTheTunnel) {
  // This jump server belongs to the test alone, so its log starts without goodbyes and needs no
  // count beforehand.
  peers::Sshd jump("session-jump");
  auto dir = testsupport::scratch_dir("session-jump");
  auto target = root_of(*plain_, dir / "known_hosts");
  target.jumps.push_back(root_of(jump, dir / "known_hosts"));
  auto s = connect_to(target);
  ASSERT_TRUE(s);
  // One entry for each hop: the jump host and the target.
  ASSERT_EQ(s->security().size(), 2u);
  auto r = run(s->exec("echo via-jump", 10s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "via-jump\n");
  const auto before = count(plain_->log(), "Received disconnect from 127.0.0.1");
  // The target's goodbye travels through the jump host's connection, so that connection has to
  // stay up until it is through. Closing the jump first would leave the target's log without the
  // line.
  run(s->disconnect_all(std::chrono::steady_clock::now() + kShutdownGoodbyeLimit));
  // sshd writes its log in its own time, so both logs are polled.
  EXPECT_TRUE(eventually([&] { return count(plain_->log(), "Received disconnect from 127.0.0.1") > before; }))
      << plain_->log();
  EXPECT_TRUE(eventually([&] { return jump.log().find("Received disconnect from 127.0.0.1") != std::string::npos; }))
      << jump.log();
}

TEST_F(Session, OneSftpChannelOpenedOnFirstUseAndAfterAReset) {
  auto s = connect_root(*sftp_);
  ASSERT_TRUE(s);
  auto a = asio::co_spawn(pool_, s->sftp(), asio::use_future);
  // Two first calls race to open the channel. They have to share one: the client is the same and
  // the count of opened channels is 1.
  auto b = asio::co_spawn(pool_, s->sftp(), asio::use_future);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(ra->client, rb->client);
  EXPECT_EQ(ra->home, "/root");
  EXPECT_EQ(s->sftp_opened(), 1u);
  auto tmp = run(ra->client->realpath("/tmp/../tmp"));
  EXPECT_EQ(tmp.value_or("?"), "/tmp");
  EXPECT_FALSE(run(ra->client->realpath("/no/such/place")));

  // The reset drops the cached channel but leaves the session open, so the next call opens a
  // second one with a new client.
  run(s->reset_sftp());
  auto again = run(s->sftp());
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->client, ra->client);
  EXPECT_EQ(again->home, "/root");
  EXPECT_EQ(s->sftp_opened(), 2u);
  s->close();
}

TEST_F(Session, SftpFileDataMovesInRequestsOfTheServersStatedLimit) {
  auto s = connect_root(*sftp_);
  ASSERT_TRUE(s);
  auto h = run(s->sftp());
  ASSERT_TRUE(h) << h.error();
  // OpenSSH states its limits: reads and writes grow from the 32 KiB every server takes.
  EXPECT_EQ(h->client->read_chunk(), sftp::kMaxChunk);
  EXPECT_EQ(h->client->write_chunk(), sftp::kMaxChunk);
  // Whole requests, a short one at the end, and a read that ends inside a request.
  std::string bytes;
  // Two and a half chunks plus 7 bytes: two whole requests and a short third. The generator wraps
  // at 32 bits and gives the same bytes on each run. Its top byte is used because the low bits
  // repeat quickly, and varied data makes swapped or shifted chunks visible.
  for (uint32_t x = 1; bytes.size() < 5 * sftp::kMaxChunk / 2 + 7;) {
    x = x * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(x >> 24));
  }
  const auto path = (testsupport::scratch_dir("session-limits") / "data.bin").string();
  auto wrote = run(sftp::write_file(h->client, path, bytes, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate));
  ASSERT_TRUE(wrote) << wrote.error().message;
  // The server shares this machine's disk, so the write is checked directly and doesn't rely on
  // read_file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream on_disk;
  on_disk << in.rdbuf();
  // Comparing inside EXPECT_TRUE prints only the size on a failure, not the whole data.
  EXPECT_TRUE(on_disk.str() == bytes) << on_disk.str().size() << " bytes on disk";
  // The limit is exactly the file's size, the edge where a file still counts as not over it.
  auto read = run(sftp::read_file(h->client, path, bytes.size()));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->bytes == bytes) << read->bytes.size() << " bytes read";
  EXPECT_FALSE(read->over);
  s->close();
}

TEST_F(Session, RefusalsOfTheServer) {
  auto s = connect_root(*plain_);
  ASSERT_TRUE(s);
  const std::string no_sftp = "The server doesn't allow SFTP for this account, so file operations are unavailable";
  // plain_ has no sftp subsystem, so the login works and only the SFTP request is refused. The
  // second call has to give the same answer and not a stale or half-open channel.
  EXPECT_EQ(run(s->sftp()).error(), no_sftp);
  EXPECT_EQ(run(s->sftp()).error(), no_sftp) << "every call starts again";
  s->close();

  // MaxSessions 0 still allows the login but no session channel, so the connect succeeds and exec
  // is the call that fails.
  peers::Sshd closed("session-nosessions", "MaxSessions 0");
  auto t = connect_root(closed);
  ASSERT_TRUE(t);
  EXPECT_EQ(run(t->exec("true", 5s)).error(),
            "The server refused to open a command channel (ConnectFailed)");  // sshd's code for MaxSessions
  t->close();
}

TEST_F(Session, AgentForwardingReachesTheLocalAgent) {
  peers::Agent agent;
  auto dir = testsupport::scratch_dir("session-agent");
  peers::sh_ok("ssh-keygen -q -t ed25519 -N '' -C forwarded-key -f " + peers::q((dir / "k").string()));
  agent.add(dir / "k");
  ::setenv("SSH_AUTH_SOCK", agent.socket().c_str(), 1);

  // Runs ssh-add on the server and returns what it printed. A failed connect or shell returns its
  // error as the text, so the expectations below show the reason.
  auto listed = [&](bool forwarding) {
    // The login itself doesn't use the agent, so forwarding is the only thing that differs between
    // the two runs.
    auto p = root_of(*plain_, dir / "known_hosts");
    p.agent_forwarding = forwarding;
    auto s = connect_to(p);
    if (!s) return std::string("no session");
    // The callbacks run on the pool's threads while this thread waits, so text and code are
    // touched under the mutex.
    std::mutex m;
    std::condition_variable cv;
    std::string text;
    std::optional<uint32_t> code;
    session::ShellOptions o;
    // ssh-add -l ends with 0 only if it reached an agent that holds keys. Printing the status puts
    // that into the text.
    o.remote_command = "ssh-add -l; echo status=$?";
    auto h = run(s->open_shell(
        o,
        session::ShellOutput{.text =
                                 [&](std::string t) {
                                   std::lock_guard lk(m);
                                   text += t;
                                   cv.notify_all();
                                 }},
        [&](uint32_t c) {
          std::lock_guard lk(m);
          code = c;
          cv.notify_all();
        }));
    if (!h) return h.error();
    std::unique_lock lk(m);
    // The predicate covers an exit code that arrives before the wait begins, whose notification
    // would otherwise be missed.
    cv.wait_for(lk, 20s, [&] { return code.has_value(); });
    // Unlocked before the close, so a callback still running on the pool can take the mutex.
    lk.unlock();
    s->close();
    return text;
  };
  auto on = listed(true);
  EXPECT_NE(on.find("forwarded-key"), std::string::npos) << on;
  EXPECT_NE(on.find("status=0"), std::string::npos) << on;
  // The agent still runs and holds the key, so its absence here comes from the switch alone.
  auto off = listed(false);
  EXPECT_EQ(off.find("forwarded-key"), std::string::npos) << off;
  EXPECT_EQ(off.find("status=0"), std::string::npos) << off;
  ::unsetenv("SSH_AUTH_SOCK");
}

}  // namespace
