#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/launch.hpp"
#include "peers/tools.hpp"
#include "shell/url_scheme.hpp"
#include "support/process.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// is_registered and is_own compare the whole string, quotes included, so any other spelling of the
// same program counts as somebody else's handler.
constexpr const char* kOurs = "\"/opt/quenvel\" %u";

// The association store as the rules see it: a machine-wide handler, and the user's own class
// with its command and the remembered previous one. Counts writes.
struct MemoryStore final : shell::SchemeStore {
  // Absence has two levels: no class at all, or a class without a command. effective() falls back
  // to the machine's handler in both.
  struct UserClass {
    std::optional<std::string> command;
    std::optional<std::string> previous;
  };
  std::optional<std::string> machine;
  std::optional<UserClass> user;
  std::optional<std::string> choice;
  // When set, register_handler returns this text as its error before it counts or changes
  // anything.
  std::optional<std::string> fail_register;
  // Tells "was already right" from "was written again with the same value", which the final
  // contents alone cannot show.
  int writes = 0;

  // The user's command hides the machine's even when it is only spaces; blank text is sorted out
  // later, by shell::text_value in open_command and user_command.
  std::optional<std::string> effective() const {
    if (user && user->command) return user->command;
    return machine;
  }
  // Reads the effective command, so a machine-wide entry of ours counts as registered although the
  // user has no class.
  std::expected<bool, std::string> is_registered() override { return effective() == kOurs; }
  std::expected<void, std::string> register_handler() override {
    if (fail_register) return std::unexpected(*fail_register);
    ++writes;
    // An existing class is kept, since it may already hold the previous command that a later
    // turning off needs.
    if (!user) user.emplace();
    user->command = kOurs;
    return {};
  }
  std::optional<std::string> open_command() override { return shell::text_value(effective()); }
  std::optional<std::string> user_choice() override { return choice; }
  bool has_user_class() override { return user.has_value(); }
  std::optional<std::string> user_command() override {
    return user ? shell::text_value(user->command) : std::nullopt;
  }
  // The user's class must exist before this call, and likewise for set_previous and
  // delete_previous: they write through `user` and do not create it.
  std::expected<void, std::string> set_user_command(const std::string& c) override {
    ++writes;
    user->command = c;
    return {};
  }
  // Command and remembered predecessor go together, as one write.
  std::expected<void, std::string> delete_user_class() override {
    ++writes;
    user.reset();
    return {};
  }
  bool is_own(const std::string& c) override { return c == kOurs; }
  std::optional<std::string> previous() override { return user ? user->previous : std::nullopt; }
  std::expected<void, std::string> set_previous(const std::string& c) override {
    ++writes;
    user->previous = c;
    return {};
  }
  std::expected<void, std::string> delete_previous() override {
    ++writes;
    user->previous.reset();
    return {};
  }
};

// Gives the command's standard output without its trailing newlines, as $(...) would in a shell.
// The exit status is dropped, and a command that could not be started gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

using peers::read_file;

}  // namespace

TEST(SshLinkRules, TurningOnAndOffAsTheUserHadIt) {
  // `registered` and `other` are expected in the returned state, the fields after them in the
  // store itself.
  struct Case {
    const char* what;
    MemoryStore before;
    bool enable;
    bool registered;
    std::optional<std::string> other;
    bool user_class;                     // after
    std::optional<std::string> command;  // the user's command after
    std::optional<std::string> previous;
    int writes;
  };
  MemoryStore ours_only;
  ours_only.user = MemoryStore::UserClass{kOurs, std::nullopt};
  MemoryStore other_user;
  other_user.user = MemoryStore::UserClass{"putty %1", std::nullopt};
  MemoryStore machine_only;
  machine_only.machine = "machine-ssh %1";
  // Registered, yet with nothing of the user's to undo: turning off makes no write and the state
  // still says registered.
  MemoryStore machine_ours;
  machine_ours.machine = kOurs;
  MemoryStore blank_user;
  blank_user.user = MemoryStore::UserClass{"   ", std::nullopt};
  MemoryStore registered_with_memo;
  registered_with_memo.user = MemoryStore::UserClass{kOurs, "putty %1"};

  // How the write counts arise: turning on over "putty %1" stores it as previous and then sets our
  // command, 2 writes; with no command worth remembering only the second is left, 1 write. Turning
  // off with a memo restores the command and drops the memo, 2 writes; without one, deleting the
  // class is the single write.
  const Case cases[] = {
      {"on when registered writes nothing", ours_only, true, true, {}, true, kOurs, {}, 0},
      {"off when another took the links changes nothing", other_user, false, false, "putty %1",
       true, "putty %1", {}, 0},
      {"on keeps the user's own handler", other_user, true, true, {}, true, kOurs, "putty %1", 2},
      {"off hands it back and forgets it", registered_with_memo, false, false, "putty %1", true,
       "putty %1", {}, 2},
      {"on without a class of one's own remembers nothing", machine_only, true, true, {}, true,
       kOurs, {}, 1},
      {"off without a memo deletes the user's class", ours_only, false, false, {}, false, {}, {}, 1},
      {"registered by the machine only: off changes nothing", machine_ours, false, true, {}, false,
       {}, {}, 0},
      {"a blank command is no handler and is not remembered", blank_user, true, true, {}, true,
       kOurs, {}, 1},
  };
  // Each case is copied because the call changes the store and the table is const.
  for (auto c : cases) {
    auto r = launch::set_ssh_link_handler(c.before, c.enable);
    ASSERT_TRUE(r) << c.what;
    EXPECT_TRUE(r->supported);
    EXPECT_EQ(r->registered, c.registered) << c.what;
    EXPECT_EQ(r->other_handler, c.other) << c.what;
    EXPECT_EQ(c.before.user.has_value(), c.user_class) << c.what;
    if (c.before.user) {
      EXPECT_EQ(c.before.user->command, c.command) << c.what;
      EXPECT_EQ(c.before.user->previous, c.previous) << c.what;
    }
    EXPECT_EQ(c.before.writes, c.writes) << c.what;
  }
}

TEST(SshLinkRules, StateAndFailures) {
  MemoryStore s;
  s.machine = "  ";
  s.choice = "SsH";
  auto st = launch::state_of(s);
  EXPECT_FALSE(st.registered);
  EXPECT_FALSE(st.other_handler);  // only spaces: no handler
  EXPECT_FALSE(st.windows_choice);  // "ssh" in any case is no choice of its own
  s.choice = "PuTTY.ssh";
  EXPECT_EQ(launch::state_of(s).windows_choice, "PuTTY.ssh");
  // With no other handler the key is left out of the JSON; it is not sent as null.
  EXPECT_EQ(launch::state_of(s).to_json(),
            nlohmann::ordered_json::parse(R"({"supported":true,"registered":false,"windowsChoice":"PuTTY.ssh"})"));

  // Our own old entry is never remembered as "the previous handler".
  MemoryStore moved;
  moved.user = MemoryStore::UserClass{kOurs, std::nullopt};
  launch::remember_previous(moved);
  EXPECT_FALSE(moved.user->previous);

  MemoryStore refused;
  refused.user = MemoryStore::UserClass{"putty %1", std::nullopt};
  // Registration fails after the old command was remembered. That order matters: registering first
  // would overwrite "putty %1" before it could be saved.
  refused.fail_register = "read-only folder";
  auto r = launch::set_ssh_link_handler(refused, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't register Quenvel for ssh:// links: read-only folder");
  EXPECT_EQ(refused.user->previous, "putty %1");  // kept for a later turning off
}

class XdgLinks : public ::testing::Test {
 protected:
  // The two _DIRS variables are redirected as well, otherwise the computer's own system-wide
  // associations would show through in the answers.
  void SetUp() override {
    root_ = testsupport::scratch_dir("xdg-links");
    for (auto [k, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "config"},
                          {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_DIRS", "etc"},
                          {"XDG_DATA_DIRS", "usr"}}) {
      // An empty optional records that the variable was not set, so that TearDown removes it again
      // and does not leave it as an empty string.
      if (const char* v = std::getenv(k)) saved_.emplace_back(k, v);
      else saved_.emplace_back(k, std::nullopt);
      fs::create_directories(root_ / sub);
      ::setenv(k, (root_ / sub).c_str(), 1);
    }
    ::unsetenv("XDG_CURRENT_DESKTOP");
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "usr" / "applications");
    // A second handler for xdg-mime to find. Its Exec line is what other_handler is expected to
    // show, while the file's name is what query() returns.
    std::ofstream(root_ / "usr" / "applications" / "othersshapp.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
           "MimeType=x-scheme-handler/ssh;\n";
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    fs::remove_all(root_);
  }
  shell::XdgSchemeStore store() {
    return shell::XdgSchemeStore(QUENVEL_BINARY, "com.brastonel.client", root_ / "memo");
  }
  // Asks xdg-mime and not the store, so a list that only our own code could read correctly would
  // fail the test.
  std::string query() { return run("xdg-mime query default x-scheme-handler/ssh"); }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(XdgLinks, TakesTheUsersHandlerAndGivesItBack) {
  // The lines around the ssh entry, and the semicolon ending it, are there to be compared byte for
  // byte after the round trip.
  const std::string before =
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/ssh=othersshapp.desktop;\n"
      "\n[Added Associations]\nimage/png=viewer.desktop;\n";
  std::ofstream(root_ / "config" / "mimeapps.list") << before;
  ASSERT_EQ(query(), "othersshapp.desktop");
  auto s = store();
  auto st = launch::state_of(s);
  EXPECT_FALSE(st.registered);
  EXPECT_EQ(st.other_handler, "/bin/true %u");

  auto on = launch::set_ssh_link_handler(s, true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->registered);
  EXPECT_FALSE(on->other_handler);
  EXPECT_EQ(query(), "com.brastonel.client.ssh.desktop");
  // The memo holds the list's raw value, semicolon included, and not the command shown to the
  // user; this is what lets the line come back exactly.
  EXPECT_EQ(read_file(root_ / "memo"), "othersshapp.desktop;");
  const std::string entry = read_file(s.desktop_file());
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/ssh;\n"), std::string::npos);
  // Expects the path without quotes, so it holds only while QUENVEL_BINARY has no character that
  // own_exec would quote or escape.
  EXPECT_NE(entry.find(std::string("Exec=") + QUENVEL_BINARY + " %u\n"), std::string::npos);
  EXPECT_NE(entry.find("Icon=com.brastonel.client\n"), std::string::npos);  // installed: see the install test

  // Turning on again writes nothing new.
  EXPECT_TRUE(launch::set_ssh_link_handler(s, true)->registered);
  // Had the second call remembered again, the memo would now name our own entry and turning off
  // would hand the links back to ourselves.
  EXPECT_EQ(read_file(root_ / "memo"), "othersshapp.desktop;");

  auto off = launch::set_ssh_link_handler(s, false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->registered);
  EXPECT_EQ(off->other_handler, "/bin/true %u");
  EXPECT_EQ(query(), "othersshapp.desktop");
  EXPECT_EQ(read_file(root_ / "config" / "mimeapps.list"), before);  // every other line kept
  EXPECT_FALSE(fs::exists(root_ / "memo"));
  EXPECT_TRUE(fs::exists(s.desktop_file()));  // the entry stays, as registered
}

// A mimeapps.list that is a link into the user's dotfiles stays a link; the file behind it
// changes, with its permission bits.
TEST_F(XdgLinks, ALinkedListStaysALink) {
  const auto dotfiles = root_ / "dotfiles" / "mimeapps.list";
  fs::create_directories(dotfiles.parent_path());
  const std::string before = "[Default Applications]\nx-scheme-handler/ssh=othersshapp.desktop;\n";
  std::ofstream(dotfiles) << before;
  // Owner only, unlike the 0644 that a new file gets under the common umask 022, so a rewrite that
  // forgets the bits is noticed.
  fs::permissions(dotfiles, fs::perms::owner_read | fs::perms::owner_write);
  const auto list = root_ / "config" / "mimeapps.list";
  // The target is relative to the link's folder, so it has to be resolved from config/ and not
  // from the working directory. Writing a new file over the link's name would replace the link
  // itself.
  fs::create_symlink("../dotfiles/mimeapps.list", list);
  auto s = store();
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    auto r = launch::set_ssh_link_handler(s, on);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->registered, on);
    EXPECT_TRUE(fs::is_symlink(list));
    EXPECT_EQ(fs::read_symlink(list), "../dotfiles/mimeapps.list");
    EXPECT_EQ(query(), on ? "com.brastonel.client.ssh.desktop" : "othersshapp.desktop");
    EXPECT_EQ(fs::status(dotfiles).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(read_file(dotfiles), before);
}

TEST_F(XdgLinks, WithoutAHandlerOfTheirOwnTheSystemOneComesBack) {
  // This list lies in the system's configuration folder; the user has no list of their own yet.
  std::ofstream(root_ / "etc" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/ssh=othersshapp.desktop\n";
  ASSERT_EQ(query(), "othersshapp.desktop");
  auto s = store();
  ASSERT_TRUE(launch::set_ssh_link_handler(s, true)->registered);
  EXPECT_EQ(query(), "com.brastonel.client.ssh.desktop");
  // There was no line of the user's to remember. Turning off therefore just removes ours, and the
  // system's choice shows through again.
  EXPECT_FALSE(fs::exists(root_ / "memo"));
  auto off = launch::set_ssh_link_handler(s, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->registered);
  EXPECT_EQ(query(), "othersshapp.desktop");
  // Without a memo the desktop entry is deleted too, unlike in the round trip with a remembered
  // handler, where it stays.
  EXPECT_FALSE(fs::exists(s.desktop_file()));
  EXPECT_EQ(read_file(root_ / "config" / "mimeapps.list").find("x-scheme-handler/ssh"), std::string::npos);
}

TEST_F(XdgLinks, AMovedProgramIsNotRegisteredAndShowsItsOldCommand) {
  // Same id and memo as store() but another program path, as if the program had been moved after
  // registering.
  auto old = shell::XdgSchemeStore("/old/place/quenvel", "com.brastonel.client", root_ / "memo");
  ASSERT_TRUE(old.register_handler());
  auto s = store();
  auto st = launch::state_of(s);
  EXPECT_FALSE(st.registered);
  EXPECT_EQ(st.other_handler, "/old/place/quenvel %u");
  ASSERT_TRUE(launch::set_ssh_link_handler(s, true)->registered);
  EXPECT_FALSE(fs::exists(root_ / "memo"));  // our own old entry is not "previous"
  EXPECT_FALSE(launch::set_ssh_link_handler(s, false)->registered);
}

TEST(XdgLinkEntry, ExecQuotesOnlyWhatNeedsIt) {
  // Spaces and dollar signs call for quotes, a percent sign does not. The dollar ends up behind
  // two backslashes because the file is unescaped twice, first as a desktop entry string and then
  // as a quoted argument. A percent sign is doubled since a single one starts a field code such as
  // %u.
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/quenvel", "/usr/bin/quenvel %u"},
      {"/opt/My Apps/quenvel", "\"/opt/My Apps/quenvel\" %u"},
      {"/opt/a$b/q", "\"/opt/a\\\\$b/q\" %u"},
      {"/opt/100%/q", "/opt/100%%/q %u"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::XdgSchemeStore(c.path, "id", "/nonexistent").own_exec().value(), c.exec)
        << c.path;
  // A line break in the path gives no Exec value at all, because an entry's value is a single
  // line.
  EXPECT_FALSE(shell::XdgSchemeStore("/opt/a\nb", "id", "/nonexistent").own_exec());
}

TEST(SshLinkCommands, ThroughTheBridge) {
  testsupport::ServedCore core("link-commands");
  auto st = core.call("ssh_link_state");
  EXPECT_EQ(st.status, 200);
  EXPECT_EQ(json::parse(st.body)["registered"], false);
  // A string is not converted to a boolean: the call is refused, and the message names the
  // argument, the command and the type found.
  auto bad = core.call("set_ssh_link_handler", R"({"enabled":"yes"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body),
            "invalid args `enabled` for command `set_ssh_link_handler`: invalid type: string "
            "\"yes\", expected a boolean");
  auto on = core.call("set_ssh_link_handler", R"({"enabled":true})");
  EXPECT_EQ(on.status, 200) << on.body;
  // Compares the whole object, so an extra otherHandler or windowsChoice key would fail here.
  EXPECT_EQ(json::parse(on.body), json::parse(R"({"supported":true,"registered":true})"));
  EXPECT_TRUE(fs::exists(core.home() / "data" / "applications" / "com.brastonel.client.ssh.desktop"));
  auto off = core.call("set_ssh_link_handler", R"({"enabled":false})");
  EXPECT_EQ(json::parse(off.body)["registered"], false);
}
