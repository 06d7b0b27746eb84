// Established terminals whose connection breaks in the middle of output, through a relay between
// the served core and a real sshd: the relay cuts the connection, or flips one byte of the
// server's stream. Both engines end the session with its exit event (no exit status: 255), and
// the core keeps answering.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/relay.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

enum class Fault { cut, corrupt };

struct Case {
  const char* name;
  const char* backend;
  Fault fault;
};

class BrokenLink : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { sshd_ = new peers::Sshd("broken-link"); }
  static void TearDownTestSuite() { delete sshd_; }
  static inline peers::Sshd* sshd_;
};

TEST_P(BrokenLink, EndsWithItsExitAndTheCoreKeepsServing) {
  const auto& c = GetParam();
  peers::Relay relay(sshd_->port());
  // The host key is known under the relay's port, to both engines.
  const std::string known = "[" + peers::remote_loopback() + "]:" + std::to_string(relay.port()) + " " +
                            sshd_->host_key_line() + "\n";
  peers::SshClient client(*sshd_);
  peers::write_file(client.known_hosts(), peers::read_file(client.known_hosts()) + known, 0644);
  testsupport::ServedCore core(std::string("broken-") + c.name);
  std::filesystem::create_directories(core.home() / ".ssh");
  peers::write_file(core.home() / ".ssh" / "known_hosts", known);
  testsupport::EventsClient events(core.origin(), core.token());

  const json request{{"sessionId", "t"},
                     {"host", peers::remote_loopback()},
                     {"port", relay.port()},
                     {"username", "root"},
                     {"privateKey", sshd_->client_key()},
                     {"startupCommand", "while :; do echo tick; sleep 0.01; done"},
                     {"backend", c.backend}};
  auto created = core.call("create_ssh_session", request.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_TRUE(events.log().wait_output("t", "tick", 30s)) << events.log().output_of("t");

  if (c.fault == Fault::cut)
    relay.cut();
  else
    relay.corrupt();
  ASSERT_TRUE(events.log().wait_exit("t", 60s)) << events.log().output_of("t");
  EXPECT_EQ((*events.log().exit_of("t"))["code"], 255) << events.log().output_of("t");

  EXPECT_EQ(json::parse(core.call("send_terminal_input", R"({"sessionId":"t","data":"x"})").body),
            "Session is not running");
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"t"})").body, "null");
  EXPECT_EQ(core.terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, BrokenLink,
                         ::testing::Values(Case{"BuiltinCut", "builtin", Fault::cut},
                                           Case{"BuiltinCorrupt", "builtin", Fault::corrupt},
                                           Case{"OpensshCut", "openssh", Fault::cut},
                                           Case{"OpensshCorrupt", "openssh", Fault::corrupt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
