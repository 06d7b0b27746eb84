// The terminal commands over the real bridge: a served core, its events WebSocket and calls
// over HTTP, as the page makes them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/event_log.hpp"
#include "support/process.hpp"

using nlohmann::json;
using testsupport::ServedCore;

namespace {

// Posts the body bytes as they are, with the bearer token and the octet-stream type. The caller
// adds further headers, such as the session id, or leaves them out to see the refusal.
testsupport::HttpReply raw_call(ServedCore& core, const std::string& command,
                                const std::vector<std::string>& extra, const std::string& body) {
  std::vector<std::string> headers{"Authorization: Bearer " + core.token(),
                                   "Content-Type: application/octet-stream"};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return testsupport::http("POST", core.origin() + "/ipc/" + command, headers, body);
}

// Parses without exceptions: a body that isn't JSON gives a discarded value, which equals none of
// the expected ones, so a comparison fails with a message instead of a throw.
json body(const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); }

}  // namespace

TEST(TerminalCommands, LocalShellRoundTripOverTheBridge) {
  ServedCore core("terminal-commands");
  // Calls go out over HTTP and what the shell prints comes back through this client's log. It is
  // opened before the session is created so that the first output is not missed.
  testsupport::EventsClient events(core.origin(), core.token());

  // The blanks around localhost don't make it a remote host, and the reply returns it untrimmed.
  // An unusable x11Display and a persistentSession name don't stop a local shell from starting,
  // and null is accepted for password, rows and options.
  auto created = core.call("create_ssh_session", json{{"sessionId", "t1"},
                                                      {"host", " localhost "},
                                                      {"port", 22},
                                                      {"username", ""},
                                                      {"password", nullptr},
                                                      {"startupCommand", "/bin/sh"},
                                                      {"defaultDir", "/tmp"},
                                                      {"cols", 90},
                                                      {"rows", nullptr},
                                                      {"backend", "builtin"},
                                                      {"x11Display", "not a display"},
                                                      {"persistentSession", "work"},
                                                      {"options", nullptr}}
                                                     .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(body(created), json::parse(R"({"id":"t1","host":" localhost ","port":22,
                                           "username":"","status":"running"})"));

  // The \r in the JSON text is the Enter key that makes the shell run the line. stty prints rows
  // before columns: 24 stands in for the null rows, 90 is the value given.
  EXPECT_EQ(core.call("send_terminal_input", R"({"sessionId":"t1","data":"stty size; pwd\r"})").status, 200);
  EXPECT_TRUE(events.log().wait_output("t1", "24 90"));
  EXPECT_TRUE(events.log().wait_output("t1", "/tmp"));

  // Raw bytes: the header names the session; a JSON body or a bad header is refused.
  auto sent = raw_call(core, "send_terminal_binary", {"x-session-id: t1"}, "printf '\\102IN'\r");
  EXPECT_EQ(sent.status, 200) << sent.body;
  // Octal 102 is B, so BIN can only come from printf having run. An echo of the typed line would
  // show \102IN and not match.
  EXPECT_TRUE(events.log().wait_output("t1", "BIN"));
  EXPECT_EQ(body(raw_call(core, "send_terminal_binary", {}, "x")), "Missing x-session-id");
  // A header value with a character outside ASCII is answered like a header that isn't there.
  EXPECT_EQ(body(raw_call(core, "send_terminal_binary", {"x-session-id: t\xC3\xA9"}, "x")),
            "Missing x-session-id");
  // A well-formed id passes the header check and fails at the session lookup, hence the different
  // message.
  EXPECT_EQ(body(raw_call(core, "send_terminal_binary", {"x-session-id: nobody"}, "x")),
            "Session is not running");
  // Built by hand because raw_call fixes the content type to octet-stream, and this call needs the
  // JSON type together with a valid session header.
  EXPECT_EQ(body(testsupport::http("POST", core.origin() + "/ipc/send_terminal_binary",
                                   {"Authorization: Bearer " + core.token(),
                                    "Content-Type: application/json", "x-session-id: t1"},
                                   "{}")),
            "Expected raw bytes");

  // Each bad size is tried on a running session and on an unknown one. The session is looked up
  // first, so an unknown id is reported even when the size is wrong too.
  for (const char* size : {R"("cols":0,"rows":24)", R"("cols":80,"rows":0)"}) {
    EXPECT_EQ(body(core.call("resize_pty", std::string(R"({"sessionId":"t1",)") + size + "}")),
              "A terminal needs at least one column and one row");
    EXPECT_EQ(body(core.call("resize_pty", std::string(R"({"sessionId":"nobody",)") + size + "}")),
              "Session is not running");
  }
  EXPECT_EQ(core.call("set_terminal_output_paused", R"({"sessionId":"t1","paused":false})").body, "null");
  // The function of this name in terminal_io returns false when no switch is registered for the
  // id; this local shell gets that answer as well.
  EXPECT_EQ(core.call("set_terminal_raw_output", R"({"sessionId":"t1","raw":true})").body, "false");
  EXPECT_EQ(body(core.call("set_terminal_encoding", R"({"sessionId":"t1","encoding":" UTF-16 "})")),
            "UTF-16 isn't a character encoding Quenvel supports");
  EXPECT_EQ(body(core.call("execute_agent_script", R"({"sessionId":"nobody","script":"ls"})")),
            "Session is not running");

  // Closing a session that is already gone gives null like the first close, so the page may repeat
  // the call; input sent afterwards is refused.
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"t1"})").body, "null");
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"t1"})").body, "null");
  EXPECT_EQ(body(core.call("send_terminal_input", R"({"sessionId":"t1","data":"x"})")),
            "Session is not running");

  // A session that ends by itself reports its code after its output.
  ASSERT_EQ(core.call("create_ssh_session",
                      R"({"sessionId":"t2","host":"127.0.0.1","port":22,"username":"","startupCommand":"/bin/dash"})")
                .status,
            200);
  // Octal 114 is L, so LAST can't be matched by an echo of the typed line, only by what the shell
  // printed before it left with code 5.
  core.call("send_terminal_input", R"({"sessionId":"t2","data":"printf '\\114AST'; exit 5\r"})");
  // This one wait serves the output check below as well, because the exit event comes last.
  ASSERT_TRUE(events.log().wait_exit("t2"));
  EXPECT_EQ((*events.log().exit_of("t2"))["code"], 5);
  EXPECT_NE(events.log().output_of("t2").find("LAST"), std::string::npos);
  EXPECT_FALSE(events.log().exit_of("t1"));  // closed by the page: no exit event
  EXPECT_EQ(core.terminate(), 0);
}

// Failures come in two shapes. Arguments that can't be read give status 400 and a plain string
// naming the command and the argument; a session that can't be opened gives an object with a code
// and a message.
TEST(TerminalCommands, RefusalsAreConnectErrorsOrBridgeErrors) {
  ServedCore core("terminal-refusals");
  auto missing = core.call("create_ssh_session", R"({"sessionId":"r1","host":"localhost","username":""})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body(missing),
            "invalid args `port` for command `create_ssh_session`: command create_ssh_session "
            "missing required key port");
  // With an empty host the startupCommand is taken as the shell to start, and this one is not
  // accepted.
  auto shell = core.call("create_ssh_session",
                         R"({"sessionId":"r1","host":"","port":22,"username":"","startupCommand":"wsl:a b"})");
  EXPECT_EQ(body(shell)["code"], "other");
  EXPECT_TRUE(body(shell)["message"].get<std::string>().starts_with("wsl:a b isn't a shell"));
  // Capitals make a remote host: the built-in engine refuses the blank user name.
  auto remote = core.call("create_ssh_session", R"({"sessionId":"r2","host":"LOCALHOST","port":22,"username":"  "})");
  // The user name sent was two spaces, so one made only of blanks counts as empty.
  EXPECT_EQ(body(remote), json::parse(R"({"code":"other","message":"Username is empty"})"));
  // A user on this computer's address is an SSH host: the built-in engine finds no server there.
  auto forwarded = core.call("create_ssh_session", R"({"sessionId":"r4","host":"127.0.0.1","port":1,"username":"me"})");
  // Relies on nothing listening on port 1 of this machine; a server there would change the code.
  EXPECT_EQ(body(forwarded)["code"], "refused");
  // Options that cannot be read fail the request itself, before any engine is chosen.
  auto options = core.call("create_ssh_session",
                           R"({"sessionId":"r3","host":"example.org","port":22,"username":"u",)"
                           R"("options":{"loginScript":[5]}})");
  EXPECT_EQ(options.status, 400);
  // The message names the outer argument, options, although the wrong value is an element of
  // loginScript inside it.
  EXPECT_EQ(body(options),
            "invalid args `options` for command `create_ssh_session`: invalid type: integer `5`, "
            "expected struct ScriptStep");

  auto shells = core.call("list_local_shells");
  ASSERT_EQ(shells.status, 200);
  auto rows = body(shells);
  ASSERT_TRUE(rows.is_array());
  ASSERT_FALSE(rows.empty());
  // The login shell comes first and has an empty id. The rows after it depend on the shells of the
  // machine, so they aren't compared.
  EXPECT_EQ(rows[0]["id"], "");
  EXPECT_EQ(rows[0]["label"], "Login shell");
  EXPECT_EQ(core.terminate(), 0);
}
