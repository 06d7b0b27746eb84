// Who may call what: the built-in grants, and the check as the bridge applies it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"
#include "shell/permissions.hpp"
#include "support/test_app.hpp"

using nlohmann::json;
using shell::builtin_authority;
using testsupport::TestApp;

namespace {

// Everything a preview toolbar may call. One test checks that each of these is granted, another
// that nothing else is, so a change to the toolbar's grants has to be made here as well.
const char* const kPreviewSix[] = {"web_preview_state",         "web_preview_navigate",
                                   "web_preview_history",       "web_preview_set_size",
                                   "web_preview_open_external", "web_preview_screenshot"};

}  // namespace

TEST(Permissions, MainWindowGrants) {
  const auto& a = builtin_authority();
  // An exact count, so a grant added or dropped by accident fails here even if no other line names
  // its key.
  EXPECT_EQ(a.allowed_keys(), 228u);
  for (const auto& c : shell::core_commands()) EXPECT_TRUE(a.allows(c.name, "main", true)) << c.name;
  for (const char* key : {"plugin:updater|check", "plugin:process|restart",
                          "plugin:window|start_dragging", "plugin:event|listen",
                          "plugin:app|version", "plugin:window|internal_toggle_maximize"})
    EXPECT_TRUE(a.allows(key, "main", true)) << key;
  // Refused even for the main window: a grant for one command of a plugin doesn't extend to the
  // others. plugin:process|restart is allowed above, plugin:process|exit is not.
  for (const char* key : {"plugin:window|maximize", "plugin:window|set_title", "plugin:process|exit",
                          "plugin:dialog|open", "plugin:opener|open_url", "plugin:app|exit",
                          "plugin:deep-link|register", "plugin:log|log", "no_such_command"})
    EXPECT_FALSE(a.allows(key, "main", true)) << key;
}

TEST(Permissions, PreviewToolbarsAndOtherLabels) {
  const auto& a = builtin_authority();
  for (const char* key : kPreviewSix) {
    EXPECT_TRUE(a.allows(key, "webpreview-3-bar", true)) << key;
    EXPECT_TRUE(a.allows(key, "webpreview-12-bar", true)) << key;
    EXPECT_TRUE(a.allows(key, "main", true)) << key;
    // The previewed site, in the same window, is not our page.
    EXPECT_FALSE(a.allows(key, "webpreview-3-bar", false)) << key;
  }
  for (const char* key : {"web_preview_open", "web_preview_free_port", "web_preview_read_image",
                          "create_ssh_session", "get_vault_device_key", "delete_vault_device_key",
                          "plugin:event|listen", "plugin:app|version"})
    EXPECT_FALSE(a.allows(key, "webpreview-3-bar", true)) << key;
  // Near misses of the granted labels: "mainx" would pass a prefix match, "Main" one that ignores
  // case, and "webpreview3" lacks the hyphens of "webpreview-3-bar". The empty label must match
  // nothing either.
  for (const char* label : {"main7", "mainx", "webpreview", "Main", "", "webpreview3"}) {
    EXPECT_FALSE(a.allows("web_preview_state", label, true)) << label;
    EXPECT_FALSE(a.allows("plugin:app|version", label, true)) << label;
  }
  // The label alone isn't enough: with the last argument false, even main loses a command it
  // otherwise has.
  EXPECT_FALSE(a.allows("create_ssh_session", "main", false));
}

// Only the toolbar view gets the six: the window's own label and the page view beside the
// toolbar, which shows a site of its own, get nothing.
TEST(Permissions, PreviewGrantsNameTheToolbarViewOnly) {
  const auto& a = builtin_authority();
  // Every core command plus three plugin keys that main may or may not hold. Running the whole
  // list against the toolbar label finds a grant too many as well as one missing.
  std::vector<std::string> keys;
  for (const auto& c : shell::core_commands()) keys.emplace_back(c.name);
  for (const char* k : {"plugin:event|listen", "plugin:window|close", "plugin:app|version"})
    keys.emplace_back(k);
  std::vector<std::string> bar;
  for (const auto& key : keys) {
    if (a.allows(key, "webpreview-1-bar", true)) bar.push_back(key);
    EXPECT_FALSE(a.allows(key, "webpreview-1", true)) << key;
    EXPECT_FALSE(a.allows(key, "webpreview-1-page", true)) << key;
  }
  // Both lists are sorted because the commands come in the order of their table, not in that of
  // kPreviewSix.
  std::sort(bar.begin(), bar.end());
  std::vector<std::string> six(std::begin(kPreviewSix), std::end(kPreviewSix));
  std::sort(six.begin(), six.end());
  EXPECT_EQ(bar, six);
}

// A star stands for any run of characters, even none, and the pattern must cover the whole text.
// In "axxbyyc" the two stars of "a*b*c" take "xx" and "yy"; "axxbyy" fails because nothing is left
// for the final c. "main" likewise doesn't match "main1".
TEST(Permissions, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"webpreview-*", "webpreview-1", true}, {"webpreview-*", "webpreview-", true},
      {"webpreview-*", "webpreview", false},  {"main", "main", true},
      {"main", "main1", false},               {"*", "", true},
      {"a*b*c", "axxbyyc", true},             {"a*b*c", "axxbyy", false},
      {"*-bar", "webpreview-2-bar", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Permissions, TheBridgeRefusesWithTheExactText) {
  TestApp t("acl-bridge");
  // The body is a JSON string, so it is parsed before comparing. With exceptions off, a malformed
  // body becomes a discarded value and fails the comparison under its key instead of ending the
  // test.
  auto refused = [](const testsupport::HttpReply& r, const std::string& key) {
    EXPECT_EQ(r.status, 403) << key;
    EXPECT_EQ(json::parse(r.body, nullptr, false), "Command " + key + " not allowed by ACL") << key;
  };
  // A page of another origin, with or without a token.
  refused(t.call("plugin:app|version", "{}", "main", {"Origin: http://evil.example"}), "plugin:app|version");
  // Sent without the helper, so that no token goes along. The answer is still 403 with the refusal
  // text, which means the origin is judged before a missing token is.
  refused(testsupport::http("POST", testsupport::ipc_url(t.origin(), "test_null"),
                            {"Origin: http://127.0.0.1:1", "Content-Type: text/plain"}, "{}"),
          "test_null");
  // Another window's token: a preview toolbar may call its six, nothing else.
  refused(t.call("create_ssh_session", R"({"sessionId":"x"})", "webpreview-3-bar"), "create_ssh_session");
  refused(t.call("plugin:event|emit", R"({"event":"x"})", "webpreview-3-bar"), "plugin:event|emit");
  refused(t.call("test_null", "{}", "webpreview-3-bar"), "test_null");
  // The toolbar's grant lets this through to the dispatcher, where this application has no such
  // command. "not found" instead of the refusal text is the proof that the permission check
  // passed.
  auto passes = t.call("web_preview_navigate", R"({"label":"webpreview-3","url":"x"})", "webpreview-3-bar");
  EXPECT_EQ(json::parse(passes.body), "Command web_preview_navigate not found");
  // The window's own label and its page view name no grant.
  for (const char* label : {"webpreview-3", "webpreview-3-page"})
    refused(t.call("web_preview_navigate", R"({"label":"webpreview-3","url":"x"})", label),
            "web_preview_navigate");
  refused(t.call("plugin:app|version", "{}", "main7"), "plugin:app|version");
  // The main window: refused shell commands name their key.
  for (const char* key : {"plugin:window|maximize", "plugin:window|set_title", "plugin:process|exit",
                          "plugin:dialog|open", "plugin:opener|open_url"})
    refused(t.call(key), key);
  EXPECT_EQ(t.call("plugin:app|version").body, "\"0.2.16\"");
}

TEST(Permissions, ShellCommandsOfTheMainWindow) {
  TestApp t("acl-shell");
  // Headless, the window commands have no window to act on.
  for (const char* key : {"plugin:window|close", "plugin:window|minimize", "plugin:window|unminimize",
                          "plugin:window|toggle_maximize", "plugin:window|start_dragging",
                          "plugin:window|set_focus", "plugin:window|request_user_attention",
                          "plugin:window|is_maximized"}) {
    // A 400 about the missing window, not a 403, shows that each key passed the permission check
    // and reached its handler.
    auto r = t.call(key, R"({"value":1})");
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(json::parse(r.body), "Window main is not open") << key;
  }
  // Granted; the updater registers at the setup step, which this application does not run.
  auto u = t.call("plugin:updater|check");
  EXPECT_EQ(json::parse(u.body), "Command plugin:updater|check not found");
  EXPECT_EQ(json::parse(t.call("plugin:app|name").body), "Quenvel");
  // emit is granted to main, but an empty event name is turned down as a bad argument, in the same
  // form as the other argument errors.
  EXPECT_EQ(json::parse(t.call("plugin:event|emit", R"({"event":""})").body),
            "invalid args `event` for command `plugin:event|emit`: the event name is empty");
}

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A blocking client for the event socket, connected and past its handshake once constructed. The
// io_context is declared before the stream because the stream is built on it and must be destroyed
// first.
struct EventClient {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  EventClient(const std::string& origin, const std::string& token) {
    auto port = origin.substr(origin.rfind(':') + 1);
    tcp::resolver r(io);
    boost::asio::connect(ws.next_layer(), r.resolve("127.0.0.1", port));
    // The token travels as the second offered subprotocol, after the protocol's own name. The
    // decorator edits the upgrade request, so it has to be set before the handshake is made.
    ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "quenvel-events, " + token);
    }));
    ws.handshake("127.0.0.1:" + port, "/events");
  }
  // Reads one whole message and blocks until it comes, so call it only when an event is due.
  json next() {
    beast::flat_buffer b;
    ws.read(b);
    return json::parse(beast::buffers_to_string(b.data()));
  }
};

}  // namespace

TEST(Permissions, EventSocketFollowsTheListenGrant) {
  TestApp t("acl-events");
  EventClient main(t.origin(), t.token("main"));
  // The client is connected before this call, since the event goes to sockets that are already
  // listening.
  EXPECT_EQ(t.call("plugin:event|emit", R"({"event":"ping","payload":{"n":1}})").body, "null");
  EXPECT_EQ(main.next(), (json{{"event", "ping"}, {"payload", {{"n", 1}}}}));
  // A preview toolbar may not listen: the socket closes with the refusal as its reason.
  EventClient bar(t.origin(), t.token("webpreview-1"));
  beast::flat_buffer b;
  beast::error_code ec;
  // The handshake has succeeded even for this label; the refusal comes afterwards as a close
  // frame. The read therefore reports closed, and only then does reason() hold the code and text
  // checked below.
  bar.ws.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(bar.ws.reason().code, websocket::close_code::policy_error);
  EXPECT_EQ(std::string(bar.ws.reason().reason.c_str()), "Command plugin:event|listen not allowed by ACL");
}
