/*
 * Runs the real program as a child process and checks it from outside: over HTTP, through the
 * lines it prints, its exit code and its entries under /proc. Each ServedCore owns one running
 * core with a home folder, and the address it printed supplies the origin and token that later
 * requests use. Tests that start a second core in the same home depend on whether the first is
 * still alive, because the port is remembered there.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "test_paths.hpp"

using testsupport::ServedCore;

TEST(Serve, PrintsOneAddressWithA256BitToken) {
  ServedCore core("serve-url");
  EXPECT_TRUE(core.url().starts_with("http://127.0.0.1:"));
  // Each hex digit carries 4 bits, so 64 of them make the 256 bits.
  EXPECT_EQ(core.token().size(), 64u);
  EXPECT_EQ(core.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(core.terminate(), 0);
}

// Served with a display that does not answer, the toolkit and the window module stay unmapped.
// The display is one no test X server takes: those pick the lowest free numbers.
TEST(Serve, MapsNoWindowLibraries) {
  auto home = testsupport::scratch_dir("serve-maps");
  ServedCore core(home, {}, {"DISPLAY=:60999", "WAYLAND_DISPLAY="});
  std::ifstream maps("/proc/" + std::to_string(core.pid()) + "/maps");
  std::string line;
  std::size_t mapped = 0;
  while (std::getline(maps, line)) {
    // Counts the lines read, because an unreadable maps file would skip the loop and let the test
    // pass without having looked at anything.
    ++mapped;
    for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libgdk-3", "quenvel-window"})
      EXPECT_EQ(line.find(lib), std::string::npos) << line;
  }
  EXPECT_GT(mapped, 0u);
  EXPECT_EQ(core.terminate(), 0);
}

TEST(Serve, BridgeChecksTokenHostAndOrigin) {
  ServedCore core("serve-checks");
  auto ok = core.call("plugin:app|version");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "\"0.2.16\"");

  // The key goes into the path percent-encoded: %3A is the colon and %7C the bar of
  // plugin:app|version.
  auto url = core.origin() + "/ipc/plugin%3Aapp%7Cversion";
  // A missing or wrong token gives 401, and the wrong one has the right length, so its content
  // must be compared. With the right token, a foreign Host or Origin gives 403, while the core's
  // own origin passes.
  struct Case {
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {{}, 401},
      {{"Authorization: Bearer " + std::string(64, '0')}, 401},
      {{"Authorization: Bearer " + core.token(), "Host: evil.example:80"}, 403},
      {{"Authorization: Bearer " + core.token(), "Origin: http://evil.example"}, 403},
      {{"Authorization: Bearer " + core.token(), "Origin: " + core.origin()}, 200},
  };
  for (const auto& c : cases) {
    auto r = testsupport::http("POST", url, c.headers, "{}");
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "no headers" : c.headers.back());
  }
  // The Host check covers the page as well as the bridge, and here no token is involved.
  EXPECT_EQ(testsupport::http("GET", core.origin() + "/", {"Host: rebind.example"}).status, 403);

  // No grant names it, so the permission check refuses it before the dispatcher.
  auto unknown = core.call("no_such_command");
  EXPECT_EQ(unknown.status, 403);
  EXPECT_EQ(nlohmann::json::parse(unknown.body), "Command no_such_command not allowed by ACL");
  EXPECT_EQ(core.terminate(), 0);
}

TEST(Serve, PortIsKeptBetweenRunsAndRechosenWhenTaken) {
  auto home = testsupport::scratch_dir("serve-port");
  std::string first;
  {
    // Has to live until the end of the block: its hold on the port is what forces the second core
    // to choose another.
    ServedCore a(home, {});
    first = a.origin();
    // The same data folder while the port is taken: another port. (Its own runtime folder,
    // or it would hand its arguments to `a` as a second start.)
    ServedCore b(home, {}, {"XDG_RUNTIME_DIR=" + (home / "runtime-b").string()});
    EXPECT_NE(b.origin(), first);
  }
}

TEST(Serve, SameFoldersGiveTheSameOrigin) {
  auto home = testsupport::scratch_dir("serve-origin");
  std::string first;
  {
    // Ends with the block, which frees the port before the next core starts. The origin includes
    // the port, so equality means the same port was taken again.
    ServedCore a(home, {});
    first = a.origin();
  }
  ServedCore again(home, {});
  EXPECT_EQ(again.origin(), first);
}

TEST(Serve, EntryDocumentCarriesThePolicy) {
  ServedCore core("serve-assets");
  // A path of the page's own, not a file name, still gets the entry document, recognised below by
  // its root element.
  auto r = testsupport::http("GET", core.origin() + "/settings");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html");
  // Only the start of the hash is compared, so the inline script may change without touching this
  // test.
  EXPECT_NE(r.headers["content-security-policy"].find("script-src 'self' 'sha256-"),
            std::string::npos);
  EXPECT_NE(r.body.find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(Serve, RestartStartsTheProgramAgainWithANewToken) {
  ServedCore core("serve-restart");
  auto r = core.call("plugin:process|restart");
  EXPECT_TRUE(r.status == 200 || r.status == 0) << r.status;  // the answer may be cut short
  // The restarted program prints its address to the same output, so it arrives as the next line of
  // the first core. Its origin must be unchanged; only the token after "#token=", which is 7
  // characters long, is new.
  std::string again = core.next_line();
  ASSERT_TRUE(again.starts_with(core.origin() + "/#token=")) << again;
  std::string token = again.substr(again.find("#token=") + 7);
  EXPECT_NE(token, core.token());
  auto url = core.origin() + "/ipc/plugin%3Aapp%7Cversion";
  // The old token must stop working at the same address, or a page from before the restart could
  // go on calling.
  EXPECT_EQ(testsupport::http("POST", url, {"Authorization: Bearer " + core.token()}, "{}").status, 401);
  auto ok = testsupport::http("POST", url, {"Authorization: Bearer " + token}, "{}");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "\"0.2.16\"");
  // The old process hands over and ends with 0 by itself once the new one has said it started;
  // the new one, its own process, serves on.
  const auto ended = [](pid_t pid) {
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    return !std::getline(in, line) || line.find(") Z") != std::string::npos;
  };
  // Waits up to 60 seconds, 600 steps of 100 ms, so that the process ends by itself before
  // terminate() collects its exit code.
  for (int i = 0; i < 600 && !ended(core.pid()); ++i) ::usleep(100'000);
  EXPECT_EQ(core.terminate(), 0);
  pid_t next = -1;
  // The new process isn't held by a ServedCore, so it is looked up by its working folder and its
  // binary. Both must match, or another test's core could be picked. The error code overloads turn
  // processes that vanish or can't be read into empty paths instead of exceptions.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        std::filesystem::read_symlink(e.path() / "cwd", ec) == core.home() &&
        std::filesystem::read_symlink(e.path() / "exe", ec) == QUENVEL_BINARY)
      next = std::stoi(name);
  }
  // Must stop the test here: kill with -1 would signal every process this user may signal.
  ASSERT_GT(next, 0);
  ::kill(next, SIGTERM);
  const auto stat = std::filesystem::path("/proc") / std::to_string(next) / "stat";
  // Gives the new process up to 30 seconds to go, so that it doesn't run on into later tests.
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line) || line.find(") Z") != std::string::npos) break;
    ::usleep(100'000);
  }
}

TEST(Serve, ArgumentsNestedTooDeepAreRefusedAndTheCoreServesOn) {
  ServedCore core("serve-deep");
  // Far beyond the limit of 256, and deep enough to exhaust the stack of a parser that recurses
  // once per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Begins with the backtick that closes the command name in each expected answer.
  const std::string reason = "`: nesting deeper than 256 levels";
  struct Case {
    std::string command, body, answer;
  } cases[] = {
      {"create_ssh_session", R"({"sessionId":"s","host":"h","options":)" + deep + "}",
       "invalid args `options` for command `create_ssh_session" + reason},
      {"plugin:event|emit", R"({"event":"e","payload":)" + deep + "}",
       "invalid args `payload` for command `plugin:event|emit" + reason},
      // A member no command reads is refused just the same: it is never parsed into a value.
      {"local_home_dir", R"({"extra":{"a":)" + deep + "}}",
       "invalid args `extra` for command `local_home_dir" + reason},
  };
  for (const auto& c : cases) {
    auto r = core.call(c.command, c.body);
    EXPECT_EQ(r.status, 400) << c.command;
    EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false), c.answer) << c.command;
  }
  // An ordinary call to the same process shows that the deep input neither ended it nor left it
  // unable to answer.
  auto home = core.call("local_home_dir");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(nlohmann::json::parse(home.body), core.home().string());
  EXPECT_EQ(core.terminate(), 0);
}

TEST(Serve, CoreCommandsRefuseBadArgumentsWithTheBridgeTexts) {
  ServedCore core("serve-args");
  auto err = [](const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  // Each row has one bad argument. A wrong JSON type reads "invalid type", even for "22" in
  // quotes; a number outside the 0 to 65535 of a u16, such as -1 or 70000, reads "invalid value".
  struct Case {
    std::string command, body, answer;
  } cases[] = {
      // A plain text, not a connection error object: nothing was tried.
      {"create_ssh_session", R"({"sessionId":"s","port":22,"username":"u"})",
       err("host", "create_ssh_session", "command create_ssh_session missing required key host")},
      {"create_ssh_session", R"({"sessionId":"s","host":"h","port":"22","username":"u"})",
       err("port", "create_ssh_session", "invalid type: string \"22\", expected u16")},
      {"create_ssh_session", R"({"sessionId":"s","host":"h","port":22,"username":"u","cols":-1})",
       err("cols", "create_ssh_session", "invalid value: integer `-1`, expected u16")},
      {"create_ssh_session", R"({"sessionId":"s","host":"h","port":22,"username":"u","options":"x"})",
       err("options", "create_ssh_session", "invalid type: string \"x\", expected struct SshOptions")},
      {"resize_pty", R"({"sessionId":"s","cols":70000,"rows":24})",
       err("cols", "resize_pty", "invalid value: integer `70000`, expected u16")},
      {"respond_auth_prompt", R"({"requestId":"r","answers":[1]})",
       err("answers", "respond_auth_prompt", "invalid type: integer `1`, expected a string")},
      {"save_app_state", R"({"stateJson":null})",
       err("stateJson", "save_app_state", "invalid type: null, expected a string")},
  };
  for (const auto& c : cases) {
    auto r = core.call(c.command, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false), c.answer) << c.body;
  }
  EXPECT_EQ(core.terminate(), 0);
}
