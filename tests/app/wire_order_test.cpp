// Records whose form gives their keys in an order send them in that order: each record as it is
// serialised, and the real core's answers over the bridge, read as text. The tmux listing of a
// local session runs the real tmux of this computer, on a server of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <thread>

#include "app/launch.hpp"
#include "files/remote_fs.hpp"
#include "forward/port_forward.hpp"
#include "peers/tools.hpp"
#include "sshclient/records.hpp"
#include "support/process.hpp"
#include "terminal/tmux.hpp"

using namespace std::chrono_literals;
using Keys = std::vector<std::string>;

namespace {

// Needs ordered_json, which keeps the members as they were inserted or read; plain nlohmann::json
// sorts them by name and would hide a wrong order. Only the top level is listed, so nested records
// are passed in separately.
Keys keys_of(const nlohmann::ordered_json& j) {
  Keys out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}
Keys keys_of(const std::string& text) { return keys_of(nlohmann::ordered_json::parse(text)); }

// These lists are compared as whole vectors: a missing or an additional key fails just like two
// that changed places.
const Keys kItem = {"name", "path", "is_directory", "size", "permissions", "modified", "mtime", "owner", "extension"};
const Keys kListing = {"path", "parent", "items"};
const Keys kPathInfo = {"path", "is_directory", "size", "mtime", "mode"};
const Keys kTmuxScan = {"available", "prefix", "sessions", "method"};
const Keys kTmuxSession = {"name", "windows", "created", "attachedClients", "lastAttached"};
const Keys kBackup = {"name", "savedAt", "source", "hostCount", "hostNames"};

}  // namespace

TEST(WireOrder, RecordsKeepTheirFormsOrder) {
  remote_fs::RemoteFileItem item;
  item.name = "a";
  // The parent is empty here, yet kListing expects its key: an absent parent is still sent as a
  // member.
  remote_fs::DirectoryListing listing{"/x", std::nullopt, {item}};
  tmux::TmuxScan scan;
  scan.sessions.push_back({"main", 1, 2, 3, 4});
  launch::SshLinkState link;
  // Both optional texts are filled because to_json leaves out the empty ones, and then their place
  // in the order could not be checked.
  link.other_handler = "other.desktop";
  link.windows_choice = "choice";
  port_forward::ForwardInfo forward;
  sshclient::connect::HopSecurity hop;
  // `json` is an ordered_json, so the order a record was serialised in survives being stored in
  // the table.
  struct Case {
    const char* name;
    nlohmann::ordered_json json;
    Keys want;
  } cases[] = {
      {"RemoteFileItem", nlohmann::ordered_json(item), kItem},
      {"DirectoryListing", nlohmann::ordered_json(listing), kListing},
      {"its rows", nlohmann::ordered_json(listing)["items"][0], kItem},
      {"PathInfo", nlohmann::ordered_json(remote_fs::PathInfo{}), kPathInfo},
      {"TmuxScan", nlohmann::ordered_json(scan), kTmuxScan},
      {"TmuxSessionInfo", nlohmann::ordered_json(scan)["sessions"][0], kTmuxSession},
      {"SshLinkState", link.to_json(), {"supported", "registered", "otherHandler", "windowsChoice"}},
      {"ForwardInfo", port_forward::to_ordered(forward),
       {"id", "sessionId", "kind", "localPort", "localHost", "remoteHost", "remotePort", "savedId"}},
      {"port-forward-exit", port_forward::to_ordered(port_forward::ForwardExitPayload{}), {"id", "code", "message"}},
      {"HopSecurity", hop.to_json(),
       {"host", "port", "kex", "cipher", "mac", "hostKeyAlgorithm", "hostKeyFingerprint", "postQuantum",
        "strictKex", "authMethod", "authNotes"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.json), c.want) << c.name;
}

TEST(WireOrder, TheCoresAnswersKeepIt) {
  auto home = testsupport::scratch_dir("wire-order");
  // tmux of this computer, on a server in a folder of the test's own (short: a socket's path
  // has a limit).
  char tmpl[] = "/tmp/qv-tmux-XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl itself, so the path may only be read after this call.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path tmux_dir = tmpl;
  // Goes both to the shell commands here and to the core's environment; with different values the
  // core would ask another tmux server and not find the session.
  const std::string tmux_env = "TMUX_TMPDIR=" + tmux_dir.string();
  // The process id keeps the name apart from that of another run at the same time.
  const std::string name = "qv-wire-" + std::to_string(::getpid());
  // TMUX is removed because, when the tests are started inside tmux, it names that session's
  // server and would win over TMUX_TMPDIR.
  peers::sh_ok("env -u TMUX " + tmux_env + " tmux new-session -d -s " + name);
  testsupport::ServedCore core(home, {}, {tmux_env});

  // Gives the listing below one row, whose keys can then be read.
  peers::write_file(home / "folder" / "file.txt", "x", 0644);
  auto stat = core.call("local_stat", nlohmann::json{{"path", (home / "folder" / "file.txt").string()}}.dump());
  ASSERT_EQ(stat.status, 200) << stat.body;
  EXPECT_EQ(keys_of(stat.body), kPathInfo);
  auto list = core.call("local_list_directory", nlohmann::json{{"dirPath", (home / "folder").string()}}.dump());
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(keys_of(list.body), kListing);
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(list.body)["items"][0]), kItem);

  // Makes sure there is at least one backup to list, as an empty list would have no row to check.
  auto saved = core.call("save_state_backup", R"({"stateJson": "{\"hosts\": []}", "source": "manual"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto backups = core.call("list_state_backups");
  ASSERT_EQ(backups.status, 200) << backups.body;
  auto rows = nlohmann::ordered_json::parse(backups.body);
  ASSERT_FALSE(rows.empty()) << backups.body;
  EXPECT_EQ(keys_of(rows[0]), kBackup);

  auto link = core.call("ssh_link_state");
  ASSERT_EQ(link.status, 200) << link.body;
  // Only the first two keys are sure to be there; otherHandler and windowsChoice appear only when
  // they have a value.
  EXPECT_EQ(keys_of(link.body)[0], "supported");
  EXPECT_EQ(keys_of(link.body)[1], "registered");

  // A local terminal: its tmux listing finds the test's session on this computer.
  auto created = core.call("create_ssh_session",
                           R"({"sessionId": "wire-local", "host": "localhost", "port": 22, "username": ""})");
  ASSERT_EQ(created.status, 200) << created.body;
  // The extra parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(keys_of(created.body), (Keys{"id", "host", "port", "username", "status"}));
  auto listed = core.call("list_tmux_sessions", R"({"sessionId": "wire-local"})");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(keys_of(listed.body), kTmuxScan);
  auto scan = nlohmann::ordered_json::parse(listed.body);
  // Shows that the answer came from this computer's tmux and not through an SSH connection.
  EXPECT_EQ(scan["method"], "local");
  EXPECT_EQ(scan["available"], true);
  bool found = false;
  // Every row has to have the right keys, but only one needs to be the test's session. The name is
  // compared because the keys alone would not show which server had answered.
  for (const auto& s : scan["sessions"]) {
    EXPECT_EQ(keys_of(s), kTmuxSession);
    found = found || s["name"] == name;
  }
  EXPECT_TRUE(found) << listed.body;
  core.call("close_terminal_session", R"({"sessionId": "wire-local"})");
  // The server is stopped while its socket still exists. Once the folder is deleted, no client
  // could reach it and it would go on running after the test.
  peers::sh("env " + tmux_env + " tmux kill-server");
  std::filesystem::remove_all(tmux_dir);
}
