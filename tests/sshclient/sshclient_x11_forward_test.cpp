// X11 through a built-in SSH terminal: a served core connects to a real sshd on loopback, the
// shell asks for X11 forwarding, and X clients run on the server reach a real X server (Xvfb)
// through the channels the server opens back; a server with X11 forwarding off only makes
// the terminal show a notice.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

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

// A desktop's X server: its Unix socket only, and only clients with its cookie. The core runs
// with that Xauthority; the remote programs have their own one, written by sshd's xauth.
TEST(BuiltinX11, TheLocalDisplaysSocketWithItsRealCookie) {
  const std::string real = "5a5b5c5d5e5f50515253545556575859";
  peers::XServer x(real, "613x419x24");
  ASSERT_GE(x.display(), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(x.display());
  // Checked first: this computer's own clients need the cookie.
  const std::string probe = "DISPLAY=" + display + " xdpyinfo >/dev/null 2>&1";
  EXPECT_NE(std::system(("XAUTHORITY=/nonexistent " + probe).c_str()), 0);
  EXPECT_EQ(std::system(("XAUTHORITY=" + peers::q(x.auth_file().string()) + " " + probe).c_str()), 0);

  auto dir = testsupport::scratch_dir("builtin-x11-cookie");
  auto remote_auth = dir / "remote-xauthority";
  peers::Sshd sshd("builtin-x11-cookie", "X11Forwarding yes\nSetEnv XAUTHORITY=" + remote_auth.string());
  // An X server that takes TCP clients without a cookie: the Xauthority has none for it, so
  // the setup goes out stripped of the session's cookie.
  peers::XServer open_tcp("", "523x317x24");
  ASSERT_GE(open_tcp.display(), 0) << "Xvfb did not start";
  const std::string auth = "XAUTHORITY=" + x.auth_file().string();
  struct Run {
    const char* what;
    std::string setting;
    std::vector<std::string> env;
    const peers::XServer& server;
    const char* dimensions;
  } runs[] = {
      {"the display typed", display, {"QUENVEL_LOG=trace", auth}, x, "613x419 pixels"},
      {"a blank setting: the core's own display", "", {"QUENVEL_LOG=trace", auth, "DISPLAY=" + display}, x, "613x419 pixels"},
      {"a TCP display without a cookie", "127.0.0.1:" + std::to_string(open_tcp.display()), {"QUENVEL_LOG=trace", auth},
       open_tcp, "523x317 pixels"},
  };
  for (const auto& run : runs) {
    const auto errors = dir / "core-stderr.log";
    ServedCore core(dir / "home", {}, run.env, errors);
    testsupport::EventsClient events(core.origin(), core.token());
    trust(core, sshd);
    auto created = core.call("create_ssh_session", request("x3", sshd, run.setting).dump());
    ASSERT_EQ(created.status, 200) << created.body;
    auto& log = events.log();
    // The odd screen size is the Xvfb's; a window the remote xlogo opens is found on it here;
    // a remote client with another cookie is refused before the X server sees it.
    core.call("send_terminal_input",
              json{{"sessionId", "x3"},
                   {"data", "xdpyinfo | grep dimensions; (xlogo -name qvlogo &) ; "
                            "f=$(mktemp); XAUTHORITY=$f xauth add $DISPLAY . 00000000000000000000000000000000; "
                            "XAUTHORITY=$f xdpyinfo >/dev/null 2>&1 || echo OTHER-REFUSED-$((40+2))\r"}}
                  .dump());
    ASSERT_TRUE(log.wait_output("x3", "OTHER-REFUSED-42", 30s)) << run.what << log.output_of("x3") << sshd.log();
    EXPECT_NE(log.output_of("x3").find(run.dimensions), std::string::npos) << run.what << log.output_of("x3");
    const std::string tree = "XAUTHORITY=" + peers::q(run.server.auth_file().string()) + " DISPLAY=:" +
                             std::to_string(run.server.display()) + " xwininfo -root -tree 2>/dev/null | grep -q qvlogo";
    bool found = false;
    for (int i = 0; i < 300 && !found; ++i) {
      found = std::system(tree.c_str()) == 0;
      if (!found) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(found) << run.what;
    core.call("close_terminal_session", R"({"sessionId":"x3"})");
    EXPECT_EQ(core.terminate(), 0);
    const auto logged = peers::read_file(errors);
    EXPECT_NE(logged.find("x11 connection refused: "), std::string::npos) << run.what << logged;
    EXPECT_EQ(logged.find(real), std::string::npos) << "the real cookie never reaches a log";
  }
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
