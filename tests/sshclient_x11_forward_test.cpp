// X11 through a built-in SSH terminal: a served core connects to a real sshd on loopback, the
// shell asks for X11 forwarding, and X clients run on the server reach a real X server (Xvfb)
// through the channels the server opens back; a server with X11 forwarding off only makes
// the terminal show a notice.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "peers/xserver.hpp"
#include "sshclient/shell_channel.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::ServedCore;
using namespace std::chrono_literals;

namespace {

void trust(const ServedCore& core, const peers::Sshd& d) {
  std::filesystem::create_directories(core.home() / ".ssh");
  peers::write_file(core.home() / ".ssh" / "known_hosts",
                    "[" + peers::remote_loopback() + "]:" + std::to_string(d.port()) + " " + d.host_key_line() + "\n");
}

json request(const std::string& id, const peers::Sshd& d, const std::string& display) {
  return json{{"sessionId", id},       {"host", peers::remote_loopback()}, {"port", d.port()},
              {"username", "root"},    {"privateKey", d.client_key()},      {"cols", 100},
              {"rows", 30},            {"backend", "builtin"},              {"x11Display", display}};
}

}  // namespace

TEST(BuiltinX11, RemoteProgramsReachTheLocalXServerWithTheSessionCookieOnly) {
  peers::XServer x;
  ASSERT_GE(x.display(), 0) << "Xvfb did not start";
  // sshd's xauth and the remote X clients share a file of the test's, not root's ~/.Xauthority.
  auto auth = testsupport::scratch_dir("builtin-x11-auth") / "xauthority";
  peers::Sshd sshd("builtin-x11", "X11Forwarding yes\nSetEnv XAUTHORITY=" + auth.string());
  ServedCore core("builtin-x11");
  testsupport::EventsClient events(core.origin(), core.token());
  trust(core, sshd);

  auto created = core.call("create_ssh_session", request("x1", sshd, "127.0.0.1:" + std::to_string(x.display())).dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto& log = events.log();
  // Two X clients one after the other, then one that presents no cookie at all.
  core.call("send_terminal_input",
            json{{"sessionId", "x1"},
                 {"data", "echo \"QV-$DISPLAY-QV\"; xdpyinfo | grep -c 'screen #0' | sed s/^/XOK-/; "
                          "xprop -root >/dev/null && echo PROP-$((40+2)); "
                          "XAUTHORITY=/nonexistent xdpyinfo >/dev/null 2>&1 || echo NOCOOKIE-$((1+1))\r"}}
                .dump());
  ASSERT_TRUE(log.wait_output("x1", "NOCOOKIE-2", 30s)) << log.output_of("x1") << sshd.log();
  const auto out = log.output_of("x1");
  EXPECT_TRUE(std::regex_search(out, std::regex("QV-localhost:[0-9]+\\.0-QV"))) << out;
  EXPECT_NE(out.find("XOK-1"), std::string::npos) << out;
  EXPECT_NE(out.find("PROP-42"), std::string::npos) << out;
  EXPECT_EQ(out.find("refused X11"), std::string::npos) << out;
  core.call("close_terminal_session", R"({"sessionId":"x1"})");
  EXPECT_EQ(core.terminate(), 0);
}

TEST(BuiltinX11, AServerWithoutX11ShowsTheNoticeFirstAndTheShellStillOpens) {
  peers::Sshd sshd("builtin-x11-off", "X11Forwarding no");
  ServedCore core("builtin-x11-off");
  testsupport::EventsClient events(core.origin(), core.token());
  trust(core, sshd);
  const std::string notice = sshclient::session::kX11RefusedNotice;
  ASSERT_EQ(notice.size(), 117u);

  auto created = core.call("create_ssh_session", request("x2", sshd, ":0").dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto& log = events.log();
  core.call("send_terminal_input",
            json{{"sessionId", "x2"}, {"data", "echo \"D=[$DISPLAY]\" OK-$((40+2))\r"}}.dump());
  ASSERT_TRUE(log.wait_output("x2", "OK-42", 30s)) << log.output_of("x2") << sshd.log();
  const auto out = log.output_of("x2");
  EXPECT_EQ(out.substr(0, notice.size()), notice) << out;
  EXPECT_NE(out.find("D=[]"), std::string::npos) << out;
  core.call("close_terminal_session", R"({"sessionId":"x2"})");
  EXPECT_EQ(core.terminate(), 0);
}
