// Connections against real OpenSSH servers on loopback: direct, through jump hosts, through a
// real HTTP proxy (tinyproxy) and SOCKS5 proxy (microsocks), with the host-key outcomes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/known_hosts.hpp"
#include "sshclient/pending.hpp"
#include "support/process.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace sshclient;
using namespace sshclient::connect;

namespace {

struct TestUi : HostKeyUi {
  std::mutex m;
  // Questions about unknown keys land in asked, changed keys in notified; the tests compare the
  // two to tell which path was taken.
  std::vector<HostKeyInfo> asked, notified;
  bool answer = true;
  std::chrono::milliseconds delay{0};
  asio::awaitable<bool> confirm_new(HostKeyInfo info, shell::CancellationToken) override {
    {
      std::lock_guard lk(m);
      asked.push_back(info);
    }
    if (delay.count()) std::this_thread::sleep_for(delay);
    co_return answer;
  }
  void notify_changed(HostKeyInfo info) override {
    std::lock_guard lk(m);
    notified.push_back(info);
  }
  asio::awaitable<AuthAnswer> ask_auth(AuthPrompt, shell::CancellationToken) override {
    // These tests sign in with saved keys, so a question about credentials is left unanswered.
    co_return std::nullopt;
  }
};

class Connect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    target_ = new peers::Sshd("target");
    jump_ = new peers::Sshd("jump");
    // Sign-in works on this server but every forwarding request is refused, which separates a
    // failed tunnel from a failed login.
    closed_jump_ = new peers::Sshd("closedjump", "PermitOpen none");
  }
  static void TearDownTestSuite() {
    delete target_;
    delete jump_;
    delete closed_jump_;
  }
  void SetUp() override {
    dir_ = testsupport::scratch_dir("connect");
    // Only the path is set here; a test that wants a key known beforehand calls trust() or writes
    // the file itself.
    kh_ = dir_ / "known_hosts";
  }
  ConnectParams hop(const peers::Sshd& s) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(s.port());
    p.user = "root";
    // Each server has its own client key, so giving one hop another server's key is enough to make
    // its sign-in fail.
    p.private_key = s.client_key();
    p.known_hosts = kh_;
    return p;
  }
  // Trusts a server's key in the test's known_hosts.
  void trust(const peers::Sshd& s) {
    // learn gives back something false on success. A failed ASSERT leaves only this helper, and
    // the test itself goes on.
    ASSERT_FALSE(known_hosts::learn(kh_, "127.0.0.1", static_cast<uint16_t>(s.port()), s.host_key_line()));
  }
  // Blocks until the connect ends, so a test that wants to cancel has to do so from another thread
  // through the token.
  ConnectResult run(ConnectParams p, std::shared_ptr<HostKeyUi> ui,
                    shell::CancellationToken tok = shell::CancellationToken()) {
    auto fut = asio::co_spawn(pool_, connect::connect(pool_.get_executor(), std::move(p), ui, tok),
                              asio::use_future);
    return fut.get();
  }
  // Runs before the fixture's members are destroyed, so the connections are closed while the
  // pool's threads still exist.
  void TearDown() override {
    for (auto& c : open_) c->disconnect();
    open_.clear();
  }
  // Dereferences the result, so call it only after ASSERT_TRUE. The stored pointer keeps the
  // connection alive until TearDown.
  std::shared_ptr<Connection> keep(ConnectResult& r) {
    open_.push_back(*r);
    return *r;
  }

  static peers::Sshd *target_, *jump_, *closed_jump_;
  fs::path dir_, kh_;
  asio::thread_pool pool_{4};
  std::vector<std::shared_ptr<Connection>> open_;
};
peers::Sshd *Connect::target_, *Connect::jump_, *Connect::closed_jump_;

std::string label(const peers::Sshd& s) { return "[127.0.0.1]:" + std::to_string(s.port()); }

}  // namespace

TEST_F(Connect, NewKeyIsAskedLearnedAndThenKnown) {
  auto ui = std::make_shared<TestUi>();
  auto r = run(hop(*target_), ui);
  ASSERT_TRUE(r) << r.error().message << "\n" << target_->log();
  keep(r);
  ASSERT_EQ(ui->asked.size(), 1u);
  EXPECT_EQ(ui->asked[0].status, "new");
  EXPECT_EQ(ui->asked[0].key_type, "ssh-ed25519");
  EXPECT_EQ(ui->asked[0].fingerprint, target_->host_fingerprint());
  EXPECT_FALSE(ui->asked[0].line);
  // Compares the whole file, so exactly one entry may have been learned.
  EXPECT_EQ(peers::read_file(kh_), label(*target_) + " " + target_->host_key_line() + "\n");

  auto sec = (*r)->snapshot();
  ASSERT_EQ(sec.size(), 1u);
  EXPECT_EQ(sec[0].kex, "curve25519-sha256");
  EXPECT_EQ(sec[0].cipher, "chacha20-poly1305@openssh.com");
  // chacha20-poly1305 authenticates its own packets, so no separate MAC is negotiated.
  EXPECT_EQ(sec[0].mac, "implicit (AEAD cipher)");
  EXPECT_EQ(sec[0].host_key_algorithm, "ssh-ed25519");
  EXPECT_EQ(sec[0].host_key_fingerprint, target_->host_fingerprint());
  EXPECT_FALSE(sec[0].post_quantum);
  EXPECT_TRUE(sec[0].strict_kex);
  ASSERT_TRUE(sec[0].auth_method);
  EXPECT_EQ(sec[0].auth_method->to_json()["kind"], "savedKey");

  auto again = run(hop(*target_), ui);
  ASSERT_TRUE(again) << again.error().message;
  keep(again);
  // Still the one question from the first connect: the learned entry answered for the second.
  EXPECT_EQ(ui->asked.size(), 1u);
}

TEST_F(Connect, HostKeyRefusals) {
  auto ui = std::make_shared<TestUi>();
  ui->answer = false;
  auto r = run(hop(*target_), ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::host_key_rejected);
  EXPECT_EQ(r.error().message,
            "The host key for " + label(*target_) + " was not accepted, so the connection was cancelled.");

  // Another ed25519 key saved: changed, reported once, never asked.
  ASSERT_FALSE(known_hosts::learn(kh_, "127.0.0.1", static_cast<uint16_t>(target_->port()), jump_->host_key_line()));
  // The jump server's key now stands under the target's address: same type, different key, hence
  // "changed" and not "other-types".
  auto c = run(hop(*target_), ui);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, ErrorCode::host_key_changed);
  EXPECT_EQ(c.error().message,
            "WARNING: the host key for " + label(*target_) + " has changed (ssh-ed25519 " +
                target_->host_fingerprint() +
                "). This can mean someone is intercepting the connection, so it was refused. If you "
                "trust the change, remove line 1 of " + kh_.string() + " and connect again.");
  // The count is still the one from the first refusal; a changed key goes to notify_changed and
  // can't be accepted there.
  EXPECT_EQ(ui->asked.size(), 1u);
  ASSERT_EQ(ui->notified.size(), 1u);
  EXPECT_EQ(ui->notified[0].status, "changed");
  EXPECT_EQ(ui->notified[0].line, 1u);

  // Revoked: no question, the bare host in the text.
  peers::write_file(kh_, "@revoked " + label(*target_) + " " + target_->host_key_line() + "\n");
  auto rv = run(hop(*target_), ui);
  ASSERT_FALSE(rv);
  EXPECT_EQ(rv.error().code, ErrorCode::host_key_rejected);
  EXPECT_EQ(rv.error().message, "The host key for 127.0.0.1 is marked as revoked (line 1 of " +
                                    kh_.string() + "); the connection was refused.");

  // Only another type saved: asked as other-types; yes replaces with a backup.
  auto rsa = dir_ / "rsa";
  peers::sh_ok("ssh-keygen -q -t rsa -b 2048 -N '' -f " + peers::q(rsa.string()));
  auto rsa_line = peers::read_file(rsa.string() + ".pub");
  // The .pub text already ends in a newline, so none is added. write_file replaces the content,
  // which removes the revoked entry.
  peers::write_file(kh_, label(*target_) + " " + rsa_line);
  ui->answer = true;
  auto ot = run(hop(*target_), ui);
  ASSERT_TRUE(ot) << ot.error().message;
  keep(ot);
  // One question from the first refusal and one from this connect; the changed and revoked cases
  // added none.
  ASSERT_EQ(ui->asked.size(), 2u);
  EXPECT_EQ(ui->asked[1].status, "other-types");
  EXPECT_EQ(ui->asked[1].known_types, std::vector<std::string>{"ssh-rsa"});
  // The backup holds the old content unchanged, while the new file has only the ed25519 line: the
  // RSA entry was replaced, not kept beside it.
  EXPECT_EQ(peers::read_file(kh_.string() + ".old"), label(*target_) + " " + rsa_line);
  EXPECT_EQ(peers::read_file(kh_), label(*target_) + " " + target_->host_key_line() + "\n");
}

TEST_F(Connect, TcpFailuresAndCancellation) {
  auto ui = std::make_shared<TestUi>();
  ConnectParams p = hop(*target_);
  p.port = static_cast<uint16_t>(peers::free_port());
  auto r = run(p, ui);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::refused);
  EXPECT_EQ(r.error().message,
            "Connection refused by 127.0.0.1:" + std::to_string(p.port) + " (is SSH running on that port?)");

  // The .invalid domain is reserved and never resolves. Only the start of the message is compared,
  // as the resolver's own text can differ.
  p.host = "no-such-host.invalid";
  auto d = run(p, ui);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code, ErrorCode::dns);
  EXPECT_TRUE(d.error().message.starts_with("Couldn't resolve no-such-host.invalid")) << d.error().message;

  // A listener that never speaks: the handshake waits until cancelled.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the kernel picks a free one, and getsockname reads it
  // back. Nothing ever calls accept: the backlog completes the TCP connection, and the client then
  // waits for a banner.
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(lfd, 8);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  p.host = "127.0.0.1";
  p.port = ntohs(a.sin_port);
  PendingConnects pending;
  auto older = begin_pending(pending, "s1");
  std::thread canceller([&] {
    // Gives the connect time to get into the handshake before it is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    begin_pending(pending, "s1");  // a newer connect for the same id cancels the older
  });
  auto c = run(p, ui, older.token);
  // Joined before any assertion can leave the test, since destroying a joinable std::thread ends
  // the process.
  canceller.join();
  ::close(lfd);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, ErrorCode::cancelled);
  EXPECT_EQ(c.error().message, "Connection cancelled");

  ConnectParams many = hop(*target_);
  // Nine jump hosts, one over the limit of 8.
  many.jumps.assign(kMaxJumpHosts + 1, hop(*jump_));
  auto m = run(many, ui);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "Too many jump hosts (at most 8)");
}

TEST_F(Connect, ThroughJumpHosts) {
  // All three keys are known in advance, so any question in this test would be a failure.
  trust(*target_);
  trust(*jump_);
  trust(*closed_jump_);
  auto ui = std::make_shared<TestUi>();
  ConnectParams p = hop(*target_);
  // Eight jump hosts, the jump server again and again: nine hops.
  p.jumps.assign(kMaxJumpHosts, hop(*jump_));
  auto r = run(p, ui);
  ASSERT_TRUE(r) << r.error().message;
  keep(r);
  // One entry per hop, in order: eight jumps and the target make nine, with the target last.
  EXPECT_EQ((*r)->snapshot().size(), kMaxJumpHosts + 1);
  EXPECT_EQ((*r)->snapshot().back().port, target_->port());
  EXPECT_TRUE(ui->asked.empty());

  ConnectParams refused = hop(*target_);
  refused.jumps = {hop(*closed_jump_)};
  auto f = run(refused, ui);
  ASSERT_FALSE(f);
  // The jump host itself was reached and signed in to, so the error is about the target and names
  // both ends.
  EXPECT_EQ(f.error().code, ErrorCode::host_unreachable);
  EXPECT_EQ(f.error().message, "Jump host " + label(*closed_jump_) + " couldn't connect to " + label(*target_) +
                                   " (AdministrativelyProhibited)");

  // A jump host that refuses the sign-in names itself.
  ConnectParams bad = hop(*target_);
  bad.jumps = {hop(*jump_)};
  // The target's client key is unknown to the jump server, so the sign-in fails at the first hop.
  bad.jumps[0].private_key = target_->client_key();
  auto b = run(bad, ui);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().code, ErrorCode::auth_failed);
  EXPECT_TRUE(b.error().message.starts_with("Authentication failed on jump host " + label(*jump_) +
                                            ": server accepted methods publickey; tried the saved private key."))
      << b.error().message;
}

TEST_F(Connect, ThroughHttpAndSocksProxies) {
  trust(*target_);
  auto ui = std::make_shared<TestUi>();
  const int hport = peers::free_port(), sport = peers::free_port();
  peers::write_file(dir_ / "tinyproxy.conf",
                    "User nobody\nGroup nogroup\nPort " + std::to_string(hport) +
                        "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nBasicAuth quser qpass\nLogLevel Info\n",
                    0644);
  peers::Daemon http({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()}, dir_ / "tinyproxy.log");
  peers::Daemon socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(sport), "-u", "suser", "-P", "spass"},
                      dir_ / "microsocks.log");
  // The daemons need a moment to start listening; connecting earlier could be refused and look
  // like a proxy error.
  ASSERT_TRUE(http.wait_port(hport)) << peers::read_file(dir_ / "tinyproxy.log");
  ASSERT_TRUE(socks.wait_port(sport));

  struct Case {
    ProxyKind kind;
    int port;
    std::optional<std::string> user, pass;
    // Empty means the connect must succeed, otherwise this is the expected error code.
    std::optional<ErrorCode> fails;
  } cases[] = {
      {ProxyKind::http, hport, "quser", "qpass", {}},
      {ProxyKind::http, hport, {}, {}, ErrorCode::auth_failed},
      {ProxyKind::socks5, sport, "suser", "spass", {}},
      {ProxyKind::socks5, sport, "suser", "wrong", ErrorCode::auth_failed},
      {ProxyKind::socks5, sport, {}, {}, ErrorCode::auth_failed},
  };
  for (const auto& c : cases) {
    // Names the failing case by port and credentials, with "-" for a missing one.
    SCOPED_TRACE(std::to_string(c.port) + " " + c.user.value_or("-") + " " + c.pass.value_or("-"));
    ConnectParams p = hop(*target_);
    p.proxy = ProxyConfig{c.kind, "127.0.0.1", static_cast<uint16_t>(c.port), c.user, c.pass};
    auto r = run(p, ui);
    if (!c.fails) {
      ASSERT_TRUE(r) << r.error().message;
      keep(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, *c.fails) << r.error().message;
    }
  }
  ConnectParams p = hop(*target_);
  p.proxy = ProxyConfig{ProxyKind::http, "127.0.0.1", static_cast<uint16_t>(hport), {}, {}};
  auto r = run(p, ui);
  ASSERT_FALSE(r);
  // Only the start and the end are fixed; the HTTP version and status text between them come from
  // the proxy.
  EXPECT_TRUE(r.error().message.starts_with("The HTTP proxy requires authentication (HTTP/1.")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("). Check the proxy credentials.")) << r.error().message;
}
