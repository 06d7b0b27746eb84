// The connection security report, over the hop records of real connections to OpenSSH servers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "ssh/ssh_security.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/known_hosts.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"

using testsupport::ServedCore;

namespace asio = boost::asio;
using namespace sshclient;
using namespace sshclient::connect;
using nlohmann::json;

namespace {

// What sshd logged about the key exchange it ran: "kex: <what>: <value>".
std::string logged(const std::string& log, const std::string& what) {
  auto at = log.rfind("kex: " + what + ": ");
  if (at == std::string::npos) return "";
  at += 7 + what.size();
  return log.substr(at, log.find_first_of(" \r\n", at) - at);
}

class SecurityReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The target logs its key exchange, so the report is checked against the server's own view.
    target_ = new peers::Sshd("sectarget", "LogLevel DEBUG1\nMACs hmac-sha2-256-etm@openssh.com\n"
                                           "Ciphers aes128-ctr");
    jump_ = new peers::Sshd("secjump");
  }
  static void TearDownTestSuite() {
    delete target_;
    delete jump_;
  }
  ConnectParams hop(const peers::Sshd& s) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(s.port());
    p.user = "root";
    p.private_key = s.client_key();
    p.known_hosts = testsupport::scratch_dir("security") / "known_hosts";
    return p;
  }
  std::shared_ptr<Connection> connect(ConnectParams p) {
    auto fut = asio::co_spawn(pool_, connect::connect(pool_.get_executor(), std::move(p),
                                                      std::make_shared<testsupport::TrustingUi>(), {}),
                              asio::use_future);
    auto r = fut.get();
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return nullptr;
    open_.push_back(*r);
    return *r;
  }
  void TearDown() override {
    for (auto& c : open_) c->disconnect();
  }

  static peers::Sshd *target_, *jump_;
  asio::thread_pool pool_{4};
  std::vector<std::shared_ptr<Connection>> open_;
};
peers::Sshd *SecurityReport::target_, *SecurityReport::jump_;

}  // namespace

TEST_F(SecurityReport, EveryHopThroughTwoJumpHostsTargetLast) {
  auto p = hop(*target_);
  p.jumps = {hop(*jump_), hop(*jump_)};
  auto c = connect(p);
  ASSERT_TRUE(c);
  auto report = ssh_extras::connection_security(c->security);
  ASSERT_EQ(report.size(), 1u);
  const auto& hops = report.at("hops");
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0]["port"], jump_->port());
  EXPECT_EQ(hops[1]["port"], jump_->port());
  EXPECT_EQ(hops[2]["port"], target_->port());

  std::vector<std::string> keys;
  for (auto it = hops[2].begin(); it != hops[2].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "port", "kex", "cipher", "mac", "hostKeyAlgorithm",
                                            "hostKeyFingerprint", "postQuantum", "strictKex",
                                            "authMethod", "authNotes"}));

  for (const auto& h : hops) {
    EXPECT_EQ(h["host"], "127.0.0.1");
    EXPECT_FALSE(h["postQuantum"].get<bool>());
    EXPECT_TRUE(h["strictKex"].get<bool>()) << h.dump();  // OpenSSH 9 speaks strict kex
    EXPECT_EQ(h["authMethod"]["kind"], "savedKey");
    EXPECT_EQ(h["authMethod"]["keyType"], "ED25519");
    EXPECT_EQ(h["authNotes"], json::array());
  }
  // The client key's fingerprint as ssh-keygen prints it.
  auto fp = peers::sh_ok("ssh-keygen -lf " + peers::q((target_->dir() / "client").string()));
  fp = fp.substr(fp.find("SHA256:"));
  fp = fp.substr(0, fp.find(' '));
  EXPECT_EQ(hops[2]["authMethod"]["fingerprint"], fp);
  EXPECT_EQ(hops[0]["hostKeyFingerprint"], jump_->host_fingerprint());
  EXPECT_EQ(hops[2]["hostKeyFingerprint"], target_->host_fingerprint());
  // The defaults negotiate an AEAD cipher on the jump host; the target was limited to a
  // cipher with a separate MAC.
  EXPECT_EQ(hops[0]["mac"], "implicit (AEAD cipher)");

  const auto log = target_->log();
  EXPECT_EQ(hops[2]["kex"], logged(log, "algorithm"));
  EXPECT_EQ(hops[2]["hostKeyAlgorithm"], logged(log, "host key algorithm"));
  EXPECT_EQ(hops[2]["cipher"], "aes128-ctr");
  EXPECT_EQ(hops[2]["mac"], "hmac-sha2-256-etm@openssh.com");
  EXPECT_NE(log.find("cipher: aes128-ctr MAC: hmac-sha2-256-etm@openssh.com"), std::string::npos);
}

TEST_F(SecurityReport, SnapshotOfRecordsAsTheyAre) {
  auto c = connect(hop(*jump_));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->security.size(), 1u);
  // A hop still signing in has no method yet: the key is there, as null.
  HopSecurity signed_in;
  {
    std::lock_guard lk(c->security[0]->mutex);
    signed_in = c->security[0]->value;
    c->security[0]->value.auth_method.reset();
    c->security[0]->value.auth_notes = {"Agent: no keys"};
  }
  auto before = ssh_extras::connection_security(c->security);
  ASSERT_TRUE(before["hops"][0].contains("authMethod"));
  EXPECT_TRUE(before["hops"][0]["authMethod"].is_null());
  EXPECT_EQ(before["hops"][0]["authNotes"], json({"Agent: no keys"}));

  // Later changes show in the next report only.
  {
    std::lock_guard lk(c->security[0]->mutex);
    c->security[0]->value = signed_in;
  }
  EXPECT_TRUE(before["hops"][0]["authMethod"].is_null());
  EXPECT_EQ(ssh_extras::connection_security(c->security)["hops"][0]["authMethod"]["kind"], "savedKey");

  // A session without hop records reports an empty list.
  EXPECT_EQ(ssh_extras::connection_security(std::vector<HopSecurity>{}).dump(), R"({"hops":[]})");
}

// Over the real bridge: only a running built-in SSH terminal has a report; anything else,
// a local shell included, answers null rather than an error.
TEST(SecurityCommand, NullForWhatIsNotABuiltinTerminal) {
  ServedCore core("security-command");
  auto body = [](const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); };
  auto unknown = core.call("get_connection_security", R"({"sessionId":"nobody"})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(body(unknown).is_null()) << unknown.body;

  auto missing = core.call("get_connection_security", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body(missing),
            "invalid args `sessionId` for command `get_connection_security`: command "
            "get_connection_security missing required key sessionId");

  ASSERT_EQ(core.call("create_ssh_session",
                      R"({"sessionId":"local1","host":"localhost","port":22,"username":"",)"
                      R"("startupCommand":"/bin/sh"})")
                .status,
            200);
  auto local = core.call("get_connection_security", R"({"sessionId":"local1"})");
  EXPECT_EQ(local.status, 200);
  EXPECT_TRUE(body(local).is_null()) << local.body;
  core.call("close_terminal_session", R"({"sessionId":"local1"})");
  EXPECT_EQ(core.terminate(), 0);
}

// 127.0.0.1 and localhost are this computer's own shell; the short form of the same address
// reaches the loopback sshd as a remote host.
constexpr const char* kRemoteLoopback = "127.1";

// A built-in terminal through a jump host: the report has both hops, the target last, with the
// method that signed each in; once closed the session has no report.
TEST(SecurityCommand, EveryHopOfABuiltinTerminal) {
  peers::Sshd target("secbt-target"), jump("secbt-jump");
  ServedCore core("security-builtin");
  auto body = [](const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); };
  const auto kh = core.home() / ".ssh" / "known_hosts";
  std::filesystem::create_directories(kh.parent_path());
  for (const auto* d : {&target, &jump})
    ASSERT_FALSE(known_hosts::learn(kh, kRemoteLoopback, static_cast<uint16_t>(d->port()), d->host_key_line()));

  json request = {{"sessionId", "b1"},
                  {"host", kRemoteLoopback},
                  {"port", target.port()},
                  {"username", "root"},
                  {"privateKey", target.client_key()},
                  {"cols", 80},
                  {"rows", 24},
                  {"backend", "builtin"},
                  {"options",
                   {{"jumpHosts",
                     {{{"host", kRemoteLoopback},
                       {"port", jump.port()},
                       {"username", "root"},
                       {"privateKey", jump.client_key()}}}}}}};
  auto created = core.call("create_ssh_session", request.dump());
  ASSERT_EQ(created.status, 200) << created.body;

  auto report = core.call("get_connection_security", R"({"sessionId":"b1"})");
  ASSERT_EQ(report.status, 200);
  auto hops = body(report)["hops"];
  ASSERT_EQ(hops.size(), 2u) << report.body;
  EXPECT_EQ(hops[0]["port"], jump.port());
  EXPECT_EQ(hops[0]["hostKeyFingerprint"], jump.host_fingerprint());
  EXPECT_EQ(hops[1]["port"], target.port());
  EXPECT_EQ(hops[1]["hostKeyFingerprint"], target.host_fingerprint());
  for (const auto& h : hops) {
    EXPECT_EQ(h["authMethod"]["kind"], "savedKey");
    EXPECT_FALSE(h["kex"].get<std::string>().empty());
    EXPECT_FALSE(h["cipher"].get<std::string>().empty());
  }
  EXPECT_EQ(body(created)["authMethod"], hops[1]["authMethod"]);

  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"b1"})").status, 200);
  EXPECT_TRUE(body(core.call("get_connection_security", R"({"sessionId":"b1"})")).is_null());
  EXPECT_EQ(core.terminate(), 0);
}
