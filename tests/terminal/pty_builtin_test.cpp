// Built-in SSH terminals through the real core: a served core connects to a real sshd on
// loopback, and the page's calls and events drive the terminal: input, size changes, raw bytes,
// the tmux list over an exec channel, the exit after the last output, closing, a connect that
// is closed while it waits for its host key, a failure after connecting, and the goodbyes at
// shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::ServedCore;
using namespace std::chrono_literals;

namespace {

// A body that is not JSON becomes a discarded value instead of an exception, so the comparison
// fails and the test can still print the reply.
json body(const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); }

// The log grows for as long as the daemon runs, so tests on the shared daemon compare with a count
// taken earlier instead of expecting a fixed number.
size_t goodbyes(const peers::Sshd& d) {
  size_t n = 0;
  const auto log = d.log();
  for (auto p = log.find("Received disconnect from"); p != std::string::npos; p = log.find("Received disconnect from", p + 1))
    ++n;
  return n;
}

using testsupport::eventually;

// The sshd's host key, trusted in the core's known_hosts.
void trust(const ServedCore& core, const peers::Sshd& d) {
  // The folder has to exist before the file is written. Without this entry the core asks about the
  // host key, which is what the test of a pending connect relies on.
  std::filesystem::create_directories(core.home() / ".ssh");
  peers::write_file(core.home() / ".ssh" / "known_hosts",
                    "[" + peers::remote_loopback() + "]:" + std::to_string(d.port()) + " " + d.host_key_line() + "\n");
}

json request(const std::string& id, const peers::Sshd& d, json extra = json::object()) {
  json r{{"sessionId", id},       {"host", peers::remote_loopback()}, {"port", d.port()},
         {"username", "root"},    {"privateKey", d.client_key()},
         {"cols", 100},           {"rows", 30},          {"backend", "builtin"}};
  // Top-level fields in extra replace the defaults, so a test can pass cols as 0 and keep the
  // rest.
  r.update(extra);
  return r;
}

class BuiltinTerminal : public ::testing::Test {
 protected:
  // One daemon serves the whole suite. AcceptEnv is needed because sshd drops client variables
  // that it has not been told to accept.
  static void SetUpTestSuite() { sshd_ = new peers::Sshd("builtin-term", "AcceptEnv QUENVEL_*"); }
  static void TearDownTestSuite() { delete sshd_; }
  static inline peers::Sshd* sshd_;
};

TEST_F(BuiltinTerminal, RunsTakesInputAndEndsAfterItsLastOutput) {
  ServedCore core("builtin-term");
  // The listener is connected before the session is created, so the terminal's first output is not
  // missed.
  testsupport::EventsClient events(core.origin(), core.token());
  trust(core, *sshd_);
  auto created = core.call("create_ssh_session",
                           request("b1", *sshd_, {{"options", {{"env", {{{"name", "QUENVEL_X"}, {"value", "v"}}}}}}})
                               .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  auto info = body(created);
  EXPECT_EQ(info["id"], "b1");
  EXPECT_EQ(info["status"], "running");
  EXPECT_EQ(info["authMethod"]["kind"], "savedKey");

  // stty prints rows before columns, so 100 by 30 reads "30 100". The expected text holds the
  // expanded values, so the echo of the typed command cannot satisfy the wait.
  EXPECT_EQ(core.call("send_terminal_input", R"({"sessionId":"b1","data":"echo \"$TERM $QUENVEL_X $(stty size)\"\r"})").status, 200);
  EXPECT_TRUE(events.log().wait_output("b1", "xterm-256color v 30 100", 20s)) << events.log().output_of("b1");
  EXPECT_EQ(core.call("resize_pty", R"({"sessionId":"b1","cols":120,"rows":40})").body, "null");
  core.call("send_terminal_input", R"({"sessionId":"b1","data":"echo size=$(stty size)\r"})");
  EXPECT_TRUE(events.log().wait_output("b1", "size=40 120", 20s));
  // The body is the raw input, so the session id travels in a header. \102 is octal for B: "BIN"
  // appears when the shell has run printf, not when the typing is echoed.
  auto raw = testsupport::http("POST", core.origin() + "/ipc/send_terminal_binary",
                               {"Authorization: Bearer " + core.token(), "Content-Type: application/octet-stream",
                                "x-session-id: b1"},
                               "printf '\\102IN\\n'\r");
  EXPECT_EQ(raw.status, 200) << raw.body;
  EXPECT_TRUE(events.log().wait_output("b1", "BIN", 20s));

  // The lookup finds the built-in session: the tmux list runs on an exec channel.
  auto scan = core.call("list_tmux_sessions", R"({"sessionId":"b1"})");
  ASSERT_EQ(scan.status, 200) << scan.body;
  // "session" says that the list came over the terminal's own connection.
  EXPECT_EQ(body(scan)["method"], "session");

  const auto before = goodbyes(*sshd_);
  // The shell prints the last words and ends at once, so output and exit follow each other
  // closely. The typed line holds "last-%s", which keeps its echo from matching "last-words".
  core.call("send_terminal_input", R"({"sessionId":"b1","data":"printf 'last-%s\\n' words; exit 3\r"})");
  ASSERT_TRUE(events.log().wait_exit("b1", 20s));
  EXPECT_EQ((*events.log().exit_of("b1"))["code"], 3);
  EXPECT_NE(events.log().output_of("b1").find("last-words"), std::string::npos);
  // The exit came after the last output event.
  auto all = events.log().snapshot();
  EXPECT_EQ(all.back().name, "pty-exit-b1");
  // Once the exit is reported the id is no longer usable: input and the tmux list are each refused
  // with their own message.
  EXPECT_EQ(body(core.call("send_terminal_input", R"({"sessionId":"b1","data":"x"})")), "Session is not running");
  EXPECT_EQ(body(core.call("list_tmux_sessions", R"({"sessionId":"b1"})")), "Session is not connected");
  // The daemon writes its log in its own time, so the count is polled and not read once.
  EXPECT_TRUE(eventually([&] { return goodbyes(*sshd_) > before; }, 3000ms)) << sshd_->log();
  EXPECT_EQ(core.terminate(), 0);
}

TEST_F(BuiltinTerminal, TheLoginScriptAnswersThePromptAndReportsAStepThatNeverMatches) {
  ServedCore core("builtin-script");
  testsupport::EventsClient events(core.origin(), core.token());
  trust(core, *sshd_);
  // The first step waits for root's prompt and sends a sum that the shell must work out, giving
  // "scripted-5". The second waits for text that never comes and gives up after one second.
  const json script = json::array({{{"expect", "# "}, {"send", "echo scripted-$((2+3))"}},
                                   {{"expect", "never-printed"}, {"send", "echo no"}, {"timeoutSecs", 1}}});
  ASSERT_EQ(core.call("create_ssh_session", request("l1", *sshd_, {{"options", {{"loginScript", script}}}}).dump()).status,
            200);
  EXPECT_TRUE(events.log().wait_output("l1", "scripted-5", 20s)) << events.log().output_of("l1");
  // The notice is written into the terminal's output, in yellow, and names the text that was not
  // found.
  EXPECT_TRUE(events.log().wait_output("l1", "\x1b[33mLogin script stopped: \"never-printed\"", 20s))
      << events.log().output_of("l1");
  // A step whose text never appeared must not send its command.
  EXPECT_EQ(events.log().output_of("l1").find("echo no"), std::string::npos);
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"l1"})").body, "null");
  EXPECT_EQ(core.terminate(), 0);
}

TEST_F(BuiltinTerminal, ClosingEmitsNoExitAndSaysGoodbye) {
  ServedCore core("builtin-close");
  testsupport::EventsClient events(core.origin(), core.token());
  trust(core, *sshd_);
  // Zero columns and null rows fall back to 80 by 24, which stty reports as "24 80".
  ASSERT_EQ(core.call("create_ssh_session", request("c1", *sshd_, {{"cols", 0}, {"rows", nullptr}}).dump()).status, 200);
  core.call("send_terminal_input", R"({"sessionId":"c1","data":"stty size\r"})");
  EXPECT_TRUE(events.log().wait_output("c1", "24 80", 20s)) << events.log().output_of("c1");
  const auto before = goodbyes(*sshd_);
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"c1"})").body, "null");
  EXPECT_TRUE(eventually([&] { return goodbyes(*sshd_) > before; }, 3000ms)) << sshd_->log();
  // Gives an unwanted exit event time to arrive, since its absence cannot be waited for.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(events.log().exit_of("c1"));
  EXPECT_EQ(body(core.call("resize_pty", R"({"sessionId":"c1","cols":9,"rows":9})")), "Session is not running");
  EXPECT_EQ(core.terminate(), 0);
}

TEST_F(BuiltinTerminal, ClosedWhileAskingAboutTheHostKey) {
  ServedCore core("builtin-pending");
  testsupport::EventsClient events(core.origin(), core.token());
  // The call does not return while the host key question is open, so it runs on a second thread.
  // The key is deliberately not trusted here, which is what raises the question.
  auto answer = std::async(std::launch::async, [&] {
    return core.call("create_ssh_session", request("p1", *sshd_).dump());
  });
  ASSERT_TRUE(events.log().wait_for([](const auto& ev) {
    for (const auto& e : ev)
      if (e.name == "ssh-host-key-prompt") return true;
    return false;
  }, 20s));
  // Closing the id ends a connect that is still waiting. The creating call then returns
  // "cancelled" instead of a session.
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"p1"})").body, "null");
  auto r = answer.get();
  EXPECT_EQ(body(r), json::parse(R"({"code":"cancelled","message":"Connection cancelled"})")) << r.body;
  // The question must be withdrawn as well, or the page would go on showing a prompt that nobody
  // waits for.
  EXPECT_TRUE(events.log().wait_for([](const auto& ev) {
    for (const auto& e : ev)
      if (e.name == "ssh-host-key-prompt-closed") return true;
    return false;
  }, 10s));
  EXPECT_EQ(body(core.call("send_terminal_input", R"({"sessionId":"p1","data":"x"})")), "Session is not running");
  EXPECT_EQ(core.terminate(), 0);
}

TEST_F(BuiltinTerminal, AShellThatCannotOpenClosesTheConnectionFirst) {
  // With MaxSessions 0 the login succeeds but sshd refuses every shell, so the failure comes after
  // the connection is up. It needs its own daemon, and that one's goodbye count starts from zero.
  peers::Sshd refusing("builtin-nosession", "MaxSessions 0");
  ServedCore core("builtin-refused");
  trust(core, refusing);
  auto r = core.call("create_ssh_session", request("f1", refusing).dump());
  const json refused{{"code", "other"}, {"message", "The server refused to open a terminal session (ConnectFailed)"}};
  EXPECT_EQ(body(r), refused) << r.body;
  // Nothing keeps running behind the error: the server saw the goodbye.
  EXPECT_TRUE(eventually([&] { return goodbyes(refusing) > 0; }, 3000ms)) << refusing.log();
  EXPECT_EQ(body(core.call("list_tmux_sessions", R"({"sessionId":"f1"})")), "Session is not connected");
  EXPECT_EQ(core.terminate(), 0);
}

TEST_F(BuiltinTerminal, ShutdownSaysGoodbyeToEveryConnection) {
  ServedCore core("builtin-shutdown");
  testsupport::EventsClient events(core.origin(), core.token());
  trust(core, *sshd_);
  for (std::string id : {"s1", "s2"}) {
    ASSERT_EQ(core.call("create_ssh_session", request(id, *sshd_).dump()).status, 200);
    // The shells finish their start-up first: one cut off there may leave the host's files
    // half-written (a login script's lock, for one).
    core.call("send_terminal_input", json{{"sessionId", id}, {"data", "echo ready-$((6*7))\r"}}.dump());
    // The 42 is worked out by the shell, so this text proves that it is reading commands.
    ASSERT_TRUE(events.log().wait_output(id, "ready-42", 20s)) << events.log().output_of(id);
  }
  // Taken once both sessions are up, so the two goodbyes expected below belong to the shutdown.
  const auto before = goodbyes(*sshd_);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(core.terminate(), 0);
  // Shutdown must stay quick even with open connections.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(eventually([&] { return goodbyes(*sshd_) >= before + 2; }, 2000ms)) << sshd_->log();
}

}  // namespace
