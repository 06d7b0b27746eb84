// X11 through a System OpenSSH terminal: "-X" and DISPLAY from the X display setting, then a
// real `ssh -X` into a real sshd with X11Forwarding, under a real X server (Xvfb).
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "peers/xserver.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_openssh.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

TEST(OpensshX11, DisplayVariableAndArguments) {
  ::setenv("TMPDIR", testsupport::scratch_dir("openssh-x11-args").c_str(), 1);
  SessionRequest r;
  r.host = "h";
  r.username = "u";
  r.port = 2222;
  r.options.agent_forwarding = true;
  r.x11 = sshclient::x11::Target{"", 6010, 10, true};
  auto s = pty::prepare_openssh(r);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->command.args,
            (std::vector<std::string>{"-p", "2222", "-o", "ConnectTimeout=15", "-o",
                                      "ServerAliveInterval=30", "-X", "-A", "--", "u@h"}));
  EXPECT_EQ(s->command.env, (std::vector<std::pair<std::string, std::string>>{{"DISPLAY", ":10"}}));

  r.x11.reset();
  auto plain = pty::prepare_openssh(r);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->command.env.empty());
  EXPECT_EQ(std::count(plain->command.args.begin(), plain->command.args.end(), "-X"), 0);
}

TEST(OpensshX11, RemoteProgramsReachTheLocalXServer) {
  peers::XServer x;
  ASSERT_GE(x.display(), 0) << "Xvfb did not start";
  // sshd's xauth and the remote X clients share a file of the test's, not root's ~/.Xauthority.
  auto auth = testsupport::scratch_dir("openssh-x11-auth") / "xauthority";
  peers::Sshd sshd("openssh-x11", "X11Forwarding yes\nSetEnv XAUTHORITY=" + auth.string());
  peers::SshClient client(sshd);
  testsupport::ServedCore core("openssh-x11");
  testsupport::EventsClient events(core.origin(), core.token());

  auto created = core.call(
      "create_ssh_session",
      json{{"sessionId", "x1"}, {"host", peers::remote_loopback()}, {"port", sshd.port()},
           {"username", "root"}, {"privateKey", sshd.client_key()}, {"backend", "openssh"},
           {"x11Display", " :" + std::to_string(x.display()) + " "}}
          .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto& log = events.log();
  // Typed before the login is over, ssh would discard it.
  ASSERT_TRUE(log.wait_output("x1", "Last login", 30s)) << log.output_of("x1") << sshd.log();
  core.call("send_terminal_input",
            json{{"sessionId", "x1"},
                 {"data", "echo \"QV-$DISPLAY-QV\"; xdpyinfo >/dev/null && echo XOK-$((40+2))\r"}}
                .dump());
  ASSERT_TRUE(log.wait_output("x1", "XOK-42", 30s)) << log.output_of("x1") << sshd.log();
  // sshd's own display for the session, forwarded back to ours.
  EXPECT_TRUE(std::regex_search(log.output_of("x1"), std::regex("QV-localhost:[0-9]+\\.0-QV")))
      << log.output_of("x1");
  core.call("close_terminal_session", R"({"sessionId":"x1"})");
  EXPECT_EQ(core.terminate(), 0);
}

// A desktop's X server (its Unix socket only, its cookie required): `ssh -X` is given ":N" as
// it is and the core's XAUTHORITY, and puts the real cookie in place of its own by itself.
TEST(OpensshX11, TheLocalDisplaysSocketWithItsRealCookie) {
  peers::XServer x("6a6b6c6d6e6f60616263646566676869", "617x421x24");
  ASSERT_GE(x.display(), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(x.display());
  EXPECT_NE(std::system(("XAUTHORITY=/nonexistent DISPLAY=" + display + " xdpyinfo >/dev/null 2>&1").c_str()), 0);
  auto dir = testsupport::scratch_dir("openssh-x11-cookie");
  peers::Sshd sshd("openssh-x11-cookie", "X11Forwarding yes\nSetEnv XAUTHORITY=" + (dir / "remote-xauthority").string());
  peers::SshClient client(sshd);
  testsupport::ServedCore core(dir / "home", {}, {"XAUTHORITY=" + x.auth_file().string()});
  testsupport::EventsClient events(core.origin(), core.token());

  auto created = core.call(
      "create_ssh_session",
      json{{"sessionId", "x3"}, {"host", peers::remote_loopback()}, {"port", sshd.port()},
           {"username", "root"}, {"privateKey", sshd.client_key()}, {"backend", "openssh"},
           {"x11Display", display}}
          .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto& log = events.log();
  ASSERT_TRUE(log.wait_output("x3", "Last login", 30s)) << log.output_of("x3") << sshd.log();
  core.call("send_terminal_input",
            json{{"sessionId", "x3"}, {"data", "xdpyinfo | grep dimensions && echo XOK-$((40+2))\r"}}.dump());
  ASSERT_TRUE(log.wait_output("x3", "XOK-42", 30s)) << log.output_of("x3") << sshd.log();
  EXPECT_NE(log.output_of("x3").find("617x421 pixels"), std::string::npos) << log.output_of("x3");
  core.call("close_terminal_session", R"({"sessionId":"x3"})");
  EXPECT_EQ(core.terminate(), 0);
}

TEST(OpensshX11, ABadDisplayStartsNothing) {
  testsupport::ServedCore core("openssh-x11-bad");
  testsupport::EventsClient events(core.origin(), core.token());
  auto r = core.call("create_ssh_session",
                     json{{"sessionId", "x2"}, {"host", "example.invalid"}, {"port", 22},
                          {"username", "u"}, {"backend", "openssh"}, {"x11Display", " my host:0 "}}
                         .dump());
  auto body = json::parse(r.body, nullptr, false);
  EXPECT_EQ(body["code"], "other");
  EXPECT_EQ(body["message"],
            "Invalid X server \"my host:0\": use host:port (127.0.0.1:6000) or a display such as :0");
  EXPECT_EQ(core.call("resize_pty", R"({"sessionId":"x2","cols":80,"rows":24})").body,
            "\"Session is not running\"");
  EXPECT_EQ(core.terminate(), 0);
}
