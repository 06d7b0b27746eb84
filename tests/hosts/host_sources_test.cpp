// PuTTY for Unix's saved sessions (PuTTY's own plink reads the same fixtures), MobaXterm's file
// finder, and the whole-file replace behind the page's text saves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "hosts/host_sources.hpp"
#include "shell/dialogs.hpp"
#include "peers/scripted_listener.hpp"
#include "peers/tools.hpp"
#include "sshclient/wire.hpp"
#include "support/process.hpp"

namespace hi = host_import;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// plink loads the saved session and opens its SSH connection where the file says.
void expect_plink_reaches(const fs::path& home, const std::string& session, peers::ScriptedListener& listener) {
  std::thread plink([&] {
    peers::sh("HOME=" + peers::q(home.string()) + " plink -load " + peers::q(session) + " -batch -v </dev/null");
  });
  EXPECT_TRUE(listener.accept()) << session;
  EXPECT_EQ(listener.read_exact(4), "SSH-") << session;
  listener.close_client();
  plink.join();
}

}  // namespace

TEST(PuttySessions, NamesAndValues) {
  struct Name {
    const char* file;
    const char* name;
  } names[] = {
      {"My%20Server", "My Server"}, {"caf%C3%A9", "caf\u00e9"}, {"caf%c3%a9", "caf\u00e9"},
      {"50%", "50%"},               {"a%2", "a%2"},              {"x%zz1", "x%zz1"},
      {"bad%FF", "bad\ufffd"},      {"%25%", "%%"},
  };
  for (const auto& n : names) EXPECT_EQ(hi::decode_session_name(n.file), n.name) << n.file;

  auto s = hi::read_putty_session("n", "HostName=db.example\nPortNumber=2222\r\nUserName=ann\nProtocol=ssh\n"
                                       "PublicKeyFile=/keys/a b.ppk\nSerialLine=/dev/ttyS0\nSerialSpeed=x\n"
                                       "Other=1\nHostName=second\n");
  EXPECT_EQ(hi::to_json(s), json::parse(R"({"name":"n","hostName":"db.example","port":2222,"userName":"ann",
    "protocol":"ssh","keyFile":"/keys/a b.ppk","serialLine":"/dev/ttyS0","serialSpeed":null})"));
  struct Port {
    const char* text;
    std::optional<uint32_t> want;
  } ports[] = {{"", std::nullopt}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
               {"-1", std::nullopt}, {"22 ", std::nullopt}, {"0", 0u}};
  for (const auto& p : ports)
    EXPECT_EQ(hi::read_putty_session("n", std::string("PortNumber=") + p.text).port, p.want) << p.text;
  auto empty = hi::read_putty_session("e", "");
  EXPECT_EQ(empty.host_name, "");
  EXPECT_EQ(empty.port, std::nullopt);
}

TEST(PuttySessions, ListedAsPlinkReadsThem) {
  auto home = testsupport::scratch_dir("putty-sessions");
  const auto folder = home / ".putty" / "sessions";
  peers::ScriptedListener one, two;
  peers::write_file(folder / "My%20Server",
                    "HostName=127.0.0.1\nPortNumber=" + std::to_string(one.port()) + "\nProtocol=ssh\nUserName=ann\n");
  peers::write_file(folder / "caf%C3%A9",
                    "HostName=127.0.0.1\nPortNumber=" + std::to_string(two.port()) + "\nProtocol=ssh\n");
  peers::write_file(folder / "Default%20Settings", "Protocol=ssh\n");
  peers::write_file(folder / "Zed", "Protocol=serial\nSerialLine=/dev/ttyS1\nSerialSpeed=115200\n");
  fs::create_directories(folder / "a-folder");
  expect_plink_reaches(home, "My Server", one);
  expect_plink_reaches(home, "caf\u00e9", two);

  auto list = hi::read_putty_sessions(folder);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& s : *list) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Default Settings", "My Server", "Zed", "caf\u00e9"}));
  EXPECT_EQ((*list)[1].port, uint32_t(one.port()));
  EXPECT_EQ((*list)[2].serial_speed, 115200u);

  testsupport::ServedCore core(home, {});
  auto r = core.call("list_putty_sessions");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body);
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[1]["name"], "My Server");
  EXPECT_EQ(j[1]["userName"], "ann");
  EXPECT_EQ(core.terminate(), 0);
}

TEST(PuttySessions, MissingAndUnlistableFolders) {
  auto home = testsupport::scratch_dir("putty-folders");
  auto missing = hi::read_putty_sessions(home / "none");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  peers::write_file(home / "file", "");
  auto bad = hi::read_putty_sessions(home / "file");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Couldn't read PuTTY's sessions: Not a directory");
}

TEST(MobaxtermIni, CandidatesInOrder) {
  auto home = testsupport::scratch_dir("mobaxterm");
  const auto app = home / "appdata", profile = home / "profile";
  const std::string utf16 = "\xff\xfe[\0B\0o\0o\0k\0m\0a\0r\0k\0s\0]\0\r\0\n\0"s;
  peers::write_file(profile / "Documents/MobaXterm/MobaXterm.ini", utf16);
  struct Case {
    const char* appdata;
    const char* userprofile;
    bool found;
  } cases[] = {{nullptr, nullptr, false}, {"", "", false}, {nullptr, "profile", true}, {"appdata", "profile", true}};
  for (const auto& c : cases) {
    auto set = [&](const char* var, const char* v) {
      if (v) ::setenv(var, *v ? (home / v).c_str() : "", 1);
      else ::unsetenv(var);
    };
    set("APPDATA", c.appdata);
    set("USERPROFILE", c.userprofile);
    auto f = hi::find_mobaxterm_ini();
    ASSERT_EQ(f.has_value(), c.found);
    if (!f) continue;
    EXPECT_EQ(f->path, (profile / "Documents/MobaXterm/MobaXterm.ini").string());
    EXPECT_EQ(sshclient::wire::base64_decode(f->base64), utf16);  // byte for byte, BOM kept
  }
  // The first existing candidate decides, even when it is too large to hand over.
  std::string big(hi::kMobaxtermLimit + 1, 'x');
  peers::write_file(app / "MobaXterm/MobaXterm.ini", big);
  ::setenv("APPDATA", app.c_str(), 1);
  EXPECT_FALSE(hi::find_mobaxterm_ini());
  big.pop_back();
  peers::write_file(app / "MobaXterm/MobaXterm.ini", big);
  auto f = hi::find_mobaxterm_ini();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->path, (app / "MobaXterm/MobaXterm.ini").string());

  testsupport::ServedCore core(home, {}, {"APPDATA=" + (home / "none").string(), "USERPROFILE=" + profile.string()});
  auto r = core.call("find_mobaxterm_ini");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["base64"], sshclient::wire::base64_encode(utf16));
  EXPECT_EQ(core.terminate(), 0);
}

TEST(TextFileWrite, ReplacesWholeOrNotAtAll) {
  auto dir = testsupport::scratch_dir("text-write");
  const auto file = dir / "notes.txt";
  peers::write_file(file, std::string(5000, 'o'), 0640);
  ASSERT_TRUE(hi::write_text_file(file.string(), "new\n"));
  EXPECT_EQ(peers::read_file(file), "new\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));

  // Through a link the target is replaced and the link stays a link.
  fs::create_directories(dir / "real");
  peers::write_file(dir / "real/t.txt", "old");
  fs::create_symlink("real/t.txt", dir / "link.txt");
  ASSERT_TRUE(hi::write_text_file((dir / "link.txt").string(), "caf\u00e9"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(peers::read_file(dir / "real/t.txt"), "caf\u00e9");

  // A new file is the account's alone.
  ASSERT_TRUE(hi::write_text_file((dir / "kit.txt").string(), "secret words"));
  EXPECT_EQ(fs::status(dir / "kit.txt").permissions() & fs::perms::all, fs::perms(0600));

  const auto lost = (dir / "missing/x.txt").string();
  auto r = hi::write_text_file(lost, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't write " + lost + ": No such file or directory");

  // A target that can't be replaced leaves nothing beside it.
  fs::create_directories(dir / "adir/inner");
  auto d = hi::write_text_file((dir / "adir").string(), "x");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Couldn't write " + (dir / "adir").string() + ": Is a directory");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"adir", "kit.txt", "link.txt", "notes.txt", "real"}));
}

TEST(SaveTextFile, ThroughTheHeadlessDialog) {
  auto home = testsupport::scratch_dir("save-text");
  const auto fresh = home / "fresh.csv", old = home / "old.json", lost = home / "missing" / "x.txt";
  peers::write_file(old, std::string(3000, 'z'));
  peers::write_file(home / "answers.txt", fresh.string() + "\n" + old.string() + "\n\n" + lost.string() + "\n");
  testsupport::ServedCore core(home, {},
                               {std::string(shell::dialogs::kAnswersVariable) + "=" + (home / "answers.txt").string()});
  const std::string text = "name,host\r\ncaf\u00e9,db\n\"quoted\"\t\\\n";
  const json args = {{"title", "Export hosts"}, {"defaultName", "hosts.csv"}, {"contents", text}};
  struct Step {
    long status;
    json result;
  } steps[] = {
      {200, fresh.string()},
      {200, old.string()},
      {200, nullptr},
      {400, "Couldn't write " + lost.string() + ": No such file or directory"},
  };
  for (const auto& s : steps) {
    auto r = core.call("save_text_file", args.dump());
    EXPECT_EQ(r.status, s.status) << r.body;
    EXPECT_EQ(json::parse(r.body), s.result);
  }
  EXPECT_EQ(peers::read_file(fresh), text);
  EXPECT_EQ(peers::read_file(old), text);
  EXPECT_FALSE(fs::exists(lost.parent_path()));
  EXPECT_EQ(core.terminate(), 0);
}
