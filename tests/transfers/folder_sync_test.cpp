// Folder comparison and mirror deletion through the real bridge: the merge rule and the hash
// output reader as tables, then trees compared and pruned on a built-in session of a real sshd
// (with and without the hashing tools on the host's PATH), on a session of this computer, and the
// OpenSSH engine's refusal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "transfers/folder_sync.hpp"
#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"
#include "transfers/transfers.hpp"

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using testsupport::ServedCore;
namespace folders = folder_sync;

namespace {

using peers::kSshdAddress;
// Base modification time in seconds. The tables shift one side from it by a few seconds to choose
// the expected state, and `put` passes it to `touch -d @`.
constexpr uint64_t kT = 1700000000;

// A missing `mtime` stands for a listing that gave no time. The last field is the folder flag, so
// this builder and `dir` differ in it.
sshclient::sftp::WalkEntry file(std::string rel, uint64_t size, std::optional<uint64_t> mtime) {
  return {std::move(rel), size, mtime, false};
}
// Folders carry size 0 and no time, which is what the merged JSON below prints as
// `"size":0,"mtime":null`.
sshclient::sftp::WalkEntry dir(std::string rel) { return {std::move(rel), 0, std::nullopt, true}; }

}  // namespace

TEST(FolderCompare, MergesBothWalksWithTheStateOfEachPath) {
  using S = folders::CompareState;
  // With equal sizes, times up to two seconds apart count as the same: 1000000 against 1000002 is
  // Same, against 1000003 RemoteNewer. With different sizes the same window gives Different (9
  // against 7), and beyond it the later side wins (12 against 7). A missing time behaves as 0, so
  // a remote time of 2 is still Same and 3 is newer. A file facing a folder is a Conflict whatever
  // the sizes and times.
  const struct {
    std::optional<sshclient::sftp::WalkEntry> local, remote;
    S state;
  } cases[] = {
      {file("f", 5, 1000000), file("f", 5, 1000002), S::Same},
      {file("f", 5, 1000000), file("f", 5, 1000003), S::RemoteNewer},
      {file("f", 5, 1000005), file("f", 5, 1000000), S::LocalNewer},
      {file("f", 10, 7), file("f", 11, 7), S::Different},
      {file("f", 10, 9), file("f", 11, 7), S::Different},
      {file("f", 10, 12), file("f", 11, 7), S::LocalNewer},
      {file("f", 5, std::nullopt), file("f", 5, 2), S::Same},
      {file("f", 5, std::nullopt), file("f", 5, 3), S::RemoteNewer},
      {dir("f"), dir("f"), S::Same},
      {file("f", 1, 1), dir("f"), S::Conflict},
      {dir("f"), file("f", 1, 1), S::Conflict},
      {file("f", 1, 1), std::nullopt, S::LocalOnly},
      {std::nullopt, dir("f"), S::RemoteOnly},
  };
  for (const auto& c : cases) {
    // Each side holds at most one entry and both use the name `f`, so the merge has to fold them
    // into exactly one row.
    std::vector<sshclient::sftp::WalkEntry> l, r;
    if (c.local) l.push_back(*c.local);
    if (c.remote) r.push_back(*c.remote);
    auto got = folders::compare_entries(l, r);
    // Has to stop the test on a mismatch, because the next line reads `got[0]`.
    ASSERT_EQ(got.size(), 1u);
    // The states are compared as text so that a failure prints readable names, with the whole
    // entry beside them.
    EXPECT_EQ(folders::state_text(got[0].state), folders::state_text(c.state)) << ojson(got[0]).dump();
  }
  // Bytewise order across both sides; every path once; keys in their order.
  auto merged = folders::compare_entries({file("a0", 1, 1), dir("a"), file("B", 1, 1)}, {file("a/b", 2, 2), file("a0", 1, 1)});
  // The input is unsorted on purpose. `B` comes first because capitals sort before small letters
  // bytewise, and `a/b` precedes `a0` because `/` is one below `0`. Folder `a` stays local-only
  // although the remote side lists `a/b`: a parent the remote walk did not list is not made up.
  EXPECT_EQ(ojson(merged).dump(),
            R"([{"rel":"B","local":{"isDirectory":false,"size":1,"mtime":1},"remote":null,"state":"local-only"},)"
            R"({"rel":"a","local":{"isDirectory":true,"size":0,"mtime":null},"remote":null,"state":"local-only"},)"
            R"({"rel":"a/b","local":null,"remote":{"isDirectory":false,"size":2,"mtime":2},"state":"remote-only"},)"
            R"({"rel":"a0","local":{"isDirectory":false,"size":1,"mtime":1},"remote":{"isDirectory":false,"size":1,"mtime":1},"state":"same"}])");
}

TEST(FolderCompare, ReadsOnlyPlainLinesOfTheHashTools) {
  // `H` and `lower` are the same digest in two cases. The reader has to hand back small letters,
  // or equal files would differ by the spelling of their hash alone.
  const std::string h(64, 'a'), H = std::string(63, 'B') + "0", lower = std::string(63, 'b') + "0";
  // A kept line is 64 hex digits, then two spaces or a space and `*`, then a name that is not
  // empty. One trailing carriage return goes, while spaces inside and after the name stay. A
  // leading backslash is how `sha256sum` marks a name it had to escape; such lines are dropped
  // whole, not unescaped. The first of the two backslash cases is cut to 64 characters before the
  // spaces, so a check of the length alone would let it through.
  const struct {
    std::string line;
    std::optional<std::pair<std::string, std::string>> kept;
  } cases[] = {
      {h + "  name.txt", std::pair{"name.txt", h}},
      {h + " *bin.dat", std::pair{"bin.dat", h}},
      {H + "  upper", std::pair{"upper", lower}},
      {h + "  with\r", std::pair{"with", h}},
      {h + "  two  spaces ", std::pair{"two  spaces ", h}},
      {h + "  x", std::pair{"x", h}},
      {h + "  ", std::nullopt},
      {"\\" + h.substr(1) + "  esc\\nname", std::nullopt},
      {"\\" + h + "  esc\\\\name", std::nullopt},
      {h + " -name", std::nullopt},
      {h + "\t name", std::nullopt},
      {std::string(63, 'a') + "g  bad-hex", std::nullopt},
      {std::string(63, 'a') + "  short", std::nullopt},
      {h + "0  long-digest", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = folders::parse_hash_output(c.line + "\n");
    // A line that does not qualify gives an empty map, not an error, so one odd name cannot spoil
    // the digests of the others.
    if (!c.kept) {
      EXPECT_TRUE(got.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(got, (folders::Digests{{c.kept->first, c.kept->second}})) << c.line;
  }
  // A later line for the same name wins; the last line needs no newline.
  EXPECT_EQ(folders::parse_hash_output(h + "  n\n" + lower + "  n"), (folders::Digests{{"n", lower}}));
}

TEST(FolderCompare, ChecksumScriptNoteAndOutermostPaths) {
  // The text is pinned word for word because its details matter: `shift` drops the folder so that
  // `"$@"` holds names only, `--` keeps a name starting with a dash from being read as an option,
  // and the statuses 3 and 127 tell a folder that cannot be entered from a host without either
  // tool.
  EXPECT_EQ(folders::kChecksumScript,
            "cd -- \"$(expand \"$1\")\" || exit 3; shift; if command -v sha256sum >/dev/null 2>&1; then sha256sum -- \"$@\"; "
            "elif command -v shasum >/dev/null 2>&1; then shasum -a 256 -- \"$@\"; else exit 127; fi");
  // No unreadable files means no note at all, not a note about 0 files. The next two lines pin the
  // singular and the plural.
  EXPECT_EQ(folders::checksum_note(0), std::nullopt);
  EXPECT_EQ(folders::checksum_note(1), "Couldn't read 1 file to compare contents");
  EXPECT_EQ(folders::checksum_note(3), "Couldn't read 3 files to compare contents");
  // The result is sorted, free of repeats and without anything below a kept path. In sorted order
  // `a-b/c` falls between `a` and `a/b`, since `-` sorts before `/`, so comparing a path only with
  // the one kept just before it would let `a/b` through. `ab` shares letters with `a` but no
  // slash, so it stays.
  EXPECT_EQ(folders::outermost({"ab", "a/b/c", "a", "a/b", "ab", "a-b/c", "b/"}), (std::vector<std::string>{"a", "a-b/c", "ab", "b/"}));
  EXPECT_TRUE(folders::outermost({}).empty());
}

namespace {

// One sshd and one account serve the whole suite, while each test gets its own core with four
// sessions: `b` (built-in engine, root), `n` (built-in engine, the account without the hashing
// tools), `o` (OpenSSH engine, root) and `l` (this computer). The tests choose a back end by
// passing one of these ids.
class FolderSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nopath_ = new peers::Account(peers::account("qvsyncnopath", "/bin/sh"));
    // `internal-sftp` runs inside sshd and needs no program from the PATH. The Match block clears
    // PATH for the one account only, so its hashing script finds neither tool while its SFTP still
    // works.
    sshd_ = new peers::Sshd("folder-sync", std::string("ListenAddress ") + kSshdAddress + "\nSubsystem sftp internal-sftp",
                            "Match User qvsyncnopath\n  SetEnv PATH=\n");
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
  }
  // Runs in the reverse order of creation: the client was built from the daemon, and the daemon's
  // configuration names the account.
  static void TearDownTestSuite() {
    delete client_;
    delete sshd_;
    delete nopath_;
  }

  void SetUp() override {
    core_ = std::make_unique<ServedCore>("folder-sync");
    std::filesystem::create_directories(core_->home() / ".ssh");
    // Has to be in place before the first `connect`, as the sessions look for the host key under
    // this core's home. The `[address]:port` form is how known_hosts names a host on a port other
    // than 22.
    peers::write_file(core_->home() / ".ssh" / "known_hosts",
                      std::string("[") + kSshdAddress + "]:" + std::to_string(sshd_->port()) + " " + sshd_->host_key_line() + "\n");
    connect("b", "builtin", "root");
    connect("n", "builtin", nopath_->name);
    connect("o", "openssh", "root");
    // The host `localhost` makes this a session of this computer, so its "remote" side is the
    // local disk, reached without the sshd.
    auto r = core_->call("create_ssh_session", R"({"sessionId":"l","host":"localhost","port":22,"username":"",)"
                                               R"("startupCommand":"/bin/sh"})");
    ASSERT_EQ(r.status, 200) << r.body;
    opened_.push_back("l");
    local_ = testsupport::scratch_dir("folder-sync-local");
  }
  void TearDown() override {
    // Sessions are closed while the core still answers; only then is it told to stop, and it has
    // to exit with status 0.
    for (auto id : opened_) core_->call("close_terminal_session", json{{"sessionId", id}}.dump());
    EXPECT_EQ(core_->terminate(), 0);
  }

  void connect(const std::string& id, const std::string& backend, const std::string& user) {
    auto r = core_->call("create_ssh_session", json{{"sessionId", id}, {"host", kSshdAddress}, {"port", sshd_->port()},
                                                    {"username", user}, {"privateKey", sshd_->client_key()},
                                                    {"cols", 80}, {"rows", 24}, {"backend", backend}}
                                                   .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Recorded only after the session was created, so `TearDown` closes just the ids that exist.
    opened_.push_back(id);
  }
  // Returns either the result object or, on a refusal, a plain JSON string with the message. The
  // status is not checked here, so callers test `is_object()` before they read any fields.
  ojson compare(const std::string& sid, const std::string& local, const std::string& remote, bool checksum) {
    auto r = core_->call("sync_compare", json{{"sessionId", sid}, {"localRoot", local}, {"remoteRoot", remote},
                                              {"checksum", checksum}}.dump(), std::chrono::seconds(110));
    // The ordered type keeps the keys as they arrived, which the key order check in the comparison
    // test depends on.
    return ojson::parse(r.body);
  }
  // `side` picks the tree that loses items, and `rels` are paths below `root`. As with `compare`,
  // a refusal comes back as a JSON string.
  ojson remove(const std::string& sid, const std::string& side, const std::string& root, std::vector<std::string> rels) {
    auto r = core_->call("sync_delete", json{{"sessionId", sid}, {"side", side}, {"root", root}, {"rels", rels}}.dump());
    return ojson::parse(r.body);
  }
  // Writes `text` at rel below root with the time given.
  static void put(const std::filesystem::path& root, const std::string& rel, const std::string& text, uint64_t mtime) {
    const auto p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    peers::write_file(p, text, 0644);
    // The time is set last because writing the file would reset it. `@` makes `touch` read the
    // number as seconds since the epoch.
    peers::sh_ok("touch -d @" + std::to_string(mtime) + " " + peers::q(p.string()));
  }

  // These are raw pointers because they are shared by the tests of the suite and live from
  // `SetUpTestSuite` to `TearDownTestSuite`, not with a single fixture object.
  static inline peers::Account* nopath_;
  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  std::unique_ptr<ServedCore> core_;
  std::vector<std::string> opened_;
  std::filesystem::path local_;
};

}  // namespace

TEST_F(FolderSync, ComparesTreesByTimeAndByContentOnEveryBackEnd) {
  peers::AccountDir remote_dir(*nopath_, "folder-sync");
  const std::filesystem::path remote = remote_dir.path();
  // The hashing tools escape both names, and the reader drops escaped lines. Their rows below
  // still expect "different" by content, so the comparison has to get these digests in another
  // way.
  const std::string nl = "new\nline.txt", bs = "back\\slash.txt";
  // rel, local text and time, remote text and time ("-" for none, "/" for a folder).
  const struct {
    // `state` is the verdict by time and `by_content` the one with checksums. Contents decide only
    // between files of equal size: `hour.txt` is an hour apart yet the same, and `same-size.txt`
    // turns from same to different. Where the contents differ and the times do too, the time
    // verdict stays, as for `sub/inner.txt`, which remains remote-newer.
    std::string rel, ltext;
    uint64_t lt;
    std::string rtext;
    uint64_t rt;
    const char *state, *by_content;
  } rows[] = {
      {"same.txt", "abc", kT, "abc", kT, "same", "same"},
      {"local-only.txt", "l", kT, "-", 0, "local-only", "local-only"},
      {"remote-only.txt", "-", 0, "r", kT, "remote-only", "remote-only"},
      {"two-ahead.txt", "abc", kT, "abc", kT + 2, "same", "same"},
      {"three-ahead.txt", "abc", kT, "abc", kT + 3, "remote-newer", "same"},
      {"sizes.txt", "0123456789", kT, "0123456789a", kT, "different", "different"},
      {"local-later.txt", "0123456789", kT + 5, "01234", kT, "local-newer", "local-newer"},
      {"same-size.txt", "aaaa", kT, "bbbb", kT, "same", "different"},
      {"hour.txt", "text", kT + 3600, "text", kT, "local-newer", "same"},
      {"sub/inner.txt", "in", kT, "ni", kT + 10, "remote-newer", "remote-newer"},
      {"c", "file", kT, "/", 0, "conflict", "conflict"},
      {"c/x.txt", "-", 0, "x", kT, "remote-only", "remote-only"},
      {"only-here/deep.txt", "d", kT, "-", 0, "local-only", "local-only"},
      {nl, "1111", kT, "2222", kT, "same", "different"},
      {bs, "1111", kT, "2222", kT, "same", "different"},
      {"locked/1.txt", "z", kT, "z", kT, "same", "same"},
      {"locked/2.txt", "z", kT, "z", kT, "same", "same"},
      {"locked/3.txt", "z", kT, "z", kT, "same", "same"},
  };
  for (const auto& r : rows) {
    if (r.ltext != "-") put(local_, r.rel, r.ltext, r.lt);
    if (r.rtext == "/") std::filesystem::create_directories(remote / r.rel);
    else if (r.rtext != "-") put(remote, r.rel, r.rtext, r.rt);
  }
  peers::sh_ok("chown -R " + nopath_->name + ": " + peers::q(remote.string()) + " && chmod 000 " +
               peers::q((remote / "locked").string()) + "/*");
  std::map<std::string, std::pair<std::string, std::string>> want;
  for (const auto& r : rows) want[r.rel] = {r.state, r.by_content};
  // Parent folders that `put` made along the way are entries too, though they have no row of their
  // own.
  want["sub"] = want["locked"] = {"same", "same"};
  want["only-here"] = {"local-only", "local-only"};

  // The account without the tools on its PATH hashes everything over SFTP and cannot read the
  // locked files; root reads them, and this computer's session reads the same folder directly.
  for (const std::string sid : {"b", "n", "l"}) {
    for (bool checksum : {false, true}) {
      SCOPED_TRACE(sid + (checksum ? " by content" : " by time"));
      const ojson got = compare(sid, local_.string(), remote.string(), checksum);
      // An error would be a string here, and the field reads below need an object.
      ASSERT_TRUE(got.is_object()) << got.dump();
      EXPECT_EQ(got["localRoot"], local_.string());
      EXPECT_EQ(got["remoteRoot"], remote.string());
      std::vector<std::string> keys;
      for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
      // The list is exact, so it also shows that a complete walk adds no `missedLocal` or
      // `missedRemote` keys, which the test of a partial view expects.
      EXPECT_EQ(keys, (std::vector<std::string>{"localRoot", "remoteRoot", "entries", "checksumNote"}));
      std::vector<std::string> order;
      for (const auto& e : got["entries"]) {
        order.push_back(e["rel"].get<std::string>());
        // Checked before the lookup, because `want[...]` would insert an unknown path and so spoil
        // the count compared after the loop.
        ASSERT_TRUE(want.contains(order.back())) << e.dump();
        EXPECT_EQ(e["state"], checksum ? want[order.back()].second : want[order.back()].first) << e.dump();
      }
      EXPECT_EQ(order.size(), want.size());
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
      // Only hashing opens the files, so a comparison by time has nothing to report. For `n` the
      // three locked files fall back to their time verdict, which is why their rows still say
      // "same".
      const bool locked_out = checksum && sid == "n";
      EXPECT_EQ(got["checksumNote"], locked_out ? ojson("Couldn't read 3 files to compare contents") : ojson(nullptr));
    }
  }
  // "~" forms resolve on both sides; two empty folders compare as nothing.
  peers::sh_ok("mkdir -p " + peers::q((core_->home() / "empty").string()) + " " + peers::q((remote / "empty").string()) +
               " && chown " + nopath_->name + " " + peers::q((remote / "empty").string()));
  // Each `~` means a different home, the core's on the local side and the account's on the remote
  // side. The answer gives both roots as full paths.
  const ojson empty = compare("n", "~/empty", "~/" + remote.filename().string() + "/empty", true);
  EXPECT_EQ(empty, ojson({{"localRoot", (core_->home() / "empty").string()}, {"remoteRoot", (remote / "empty").string()},
                         {"entries", ojson::array()}, {"checksumNote", nullptr}}));

  const std::string file_root = (remote / "same.txt").string(), none = (remote / "none").string();
  // The first row shows the order of checks: the OpenSSH engine is refused before its missing
  // local folder is noticed. The remaining rows give one broken input each, with everything else
  // valid, so each message can come from one cause only.
  const struct {
    std::string sid, local, remote, error;
  } refusals[] = {
      {"o", "/nowhere/at/all", remote.string(), transfers::kFolderRefusal},
      {"b", "//host/share", remote.string(),
       "The local folder //host/share is on another computer or is a device path; only files on this computer can be used"},
      {"gone", local_.string(), remote.string(), "Session is not connected"},
      {"b", (local_ / "same.txt").string(), remote.string(), (local_ / "same.txt").string() + " is not a folder on this computer"},
      {"b", local_.string(), none, none + ": No such file or directory"},
      {"l", local_.string(), none, none + ": No such file or directory"},
      {"b", local_.string(), file_root, file_root + " is not a folder"},
  };
  for (const auto& r : refusals) EXPECT_EQ(compare(r.sid, r.local, r.remote, true), ojson(r.error)) << r.sid << " " << r.local;
}

TEST_F(FolderSync, DeletesTheOutermostItemsAndRefusesProtectedRoots) {
  peers::AccountDir remote_dir(*nopath_, "folder-delete");
  const std::string home = core_->home().string(), account_home = nopath_->home.string();
  const auto refusal = [](const std::string& p) { return ojson("Refusing to delete inside " + p + ". Choose a subfolder to sync."); };
  const ojson empty_root = ojson("Refusing to delete from an empty or home folder root");
  // Blank roots and a bare `~` are refused after trimming, before the engine matters, as the `o`
  // row shows. Other spellings are resolved first, so `.`, `~/` and a home with a trailing slash
  // all end up at the protected folder. The OpenSSH engine refuses even an ordinary remote folder.
  // `Local` fails because the side is matched by exact case, and the last two rows are the roots
  // that are accepted.
  const struct {
    std::string sid, side, root;
    ojson answer;
  } refusals[] = {
      {"b", "local", " ~ ", empty_root},
      {"b", "remote", "", empty_root},
      {"o", "remote", "\t~\n", empty_root},
      {"b", "local", ".", refusal(home)},
      {"b", "local", "/", refusal("/")},
      {"b", "remote", "/", refusal("/")},
      {"n", "remote", "~/", refusal(account_home)},
      {"n", "remote", account_home + "/", refusal(account_home)},
      {"l", "remote", home, refusal(home)},
      {"l", "remote", "/", refusal("/")},
      {"o", "remote", remote_dir.str(), refusal(remote_dir.str())},
      {"b", "Local", local_.string(), ojson("Unknown side")},
      {"b", "local", local_.string(), ojson({{"deleted", 0}, {"errors", ojson::array()}})},
      {"n", "remote", remote_dir.str(), ojson({{"deleted", 0}, {"errors", ojson::array()}})},
  };
  // The list of items is empty, so even a root that got through by mistake would lose nothing.
  for (const auto& r : refusals) EXPECT_EQ(remove(r.sid, r.side, r.root, {}), r.answer) << r.sid << " " << r.side << " [" << r.root << "]";

  // Each side drops a, a/b, a/b/c and ab at once, reports the missing item first and goes on.
  const std::string tree = "a/b/c/file";
  // Each row has a root of its own. The last one lies on the local disk although its side is
  // "remote", because that is what the session of this computer works on.
  const struct {
    std::string sid, side;
    std::filesystem::path root;
  } sides[] = {{"b", "local", local_ / "l"}, {"n", "remote", remote_dir.path() / "n"}, {"l", "remote", local_ / "s"}};
  for (const auto& s : sides) {
    SCOPED_TRACE(s.sid + " " + s.side);
    put(s.root, tree, "x", kT);
    put(s.root, "ab", "x", kT);
    put(s.root, "keep", "x", kT);
    // Deleting needs write access to the containing folders, and session `n` acts as this account,
    // not as the user running the test.
    peers::sh_ok("chown -R " + nopath_->name + ": " + peers::q(remote_dir.str()));
    // The six names shrink to `0missing`, `a` and `ab`. The first fails and the other two go, so
    // `deleted` is 2: it counts outermost items, not the files and folders inside them.
    const ojson got = remove(s.sid, s.side, s.root.string(), {"ab", "a/b/c", "a", "a/b", "0missing", "ab"});
    ASSERT_TRUE(got.is_object()) << got.dump();
    EXPECT_EQ(got["deleted"], 2);
    ASSERT_EQ(got["errors"].size(), 1u);
    EXPECT_NE(got["errors"][0].get<std::string>().find("0missing"), std::string::npos) << got.dump();
    EXPECT_FALSE(std::filesystem::exists(s.root / "a"));
    EXPECT_FALSE(std::filesystem::exists(s.root / "ab"));
    EXPECT_TRUE(std::filesystem::exists(s.root / "keep"));
  }
}

TEST(FolderCompare, WhatAWalkMissedIsNeitherCopiedOverNorDeleted) {
  using folder_sync::CompareState;
  // Every file has the same size and time, so `plain` is Same on its own and any Conflict below
  // comes from the marking alone.
  const auto f = [](std::string rel) { return sshclient::sftp::WalkEntry{std::move(rel), 1, 5, false}; };
  const auto d = [](std::string rel) { return sshclient::sftp::WalkEntry{std::move(rel), 0, 5, true}; };
  // Here a link to a folder and an unreadable folder; there a real folder under each name, and
  // a folder holding something the server would not list.
  auto entries = folder_sync::compare_entries({d("locked"), f("plain")},
                                              {d("link"), f("link/x"), d("locked"), f("locked/y"), d("gone"), f("plain")});
  // The first list is what the local walk missed, the second what the remote walk missed. A missed
  // path marks itself, everything below it (`link/x`, `locked/y`) and the folders above it: `gone`
  // becomes a conflict because of `gone/hidden`, which gets no entry itself. Unmarked, `link` and
  // `gone` would be remote-only and `locked` the same.
  folder_sync::mark_missed(entries, {"link", "locked"}, {"gone/hidden"});
  std::map<std::string, CompareState> got;
  for (const auto& e : entries) got[e.rel] = e.state;
  EXPECT_EQ(got, (std::map<std::string, CompareState>{{"link", CompareState::Conflict},
                                                      {"link/x", CompareState::Conflict},
                                                      {"locked", CompareState::Conflict},
                                                      {"locked/y", CompareState::Conflict},
                                                      {"gone", CompareState::Conflict},
                                                      {"plain", CompareState::Same}}));
}

TEST_F(FolderSync, APartialViewOffersNoDeletionAndNothingIsWrittenThroughALink) {
  peers::AccountDir remote_dir(*nopath_, "folder-sync-partial");
  const std::filesystem::path remote = remote_dir.path();
  const auto outside = testsupport::scratch_dir("folder-sync-outside");
  put(local_, "keep/mine.txt", "mine", kT);
  put(remote, "secret/inner.txt", "s", kT);
  put(remote, "lk/f.txt", "there", kT);
  // The local walk does not follow this link, so it reports `lk` as missed while the remote side
  // has a real folder of that name.
  std::filesystem::create_directory_symlink(outside, local_ / "lk");
  // The folder itself is locked this time, so `secret/inner.txt` cannot be listed at all. The
  // comparison has to run as `n`, since root would read it regardless.
  peers::sh_ok("chown -R " + nopath_->name + ": " + peers::q(remote.string()) + " && mkdir -p " +
               peers::q((local_ / "secret").string()) + " && chmod 000 " + peers::q((remote / "secret").string()));
  put(local_, "secret/here.txt", "h", kT);
  const ojson got = compare("n", local_.string(), remote.string(), false);
  ASSERT_TRUE(got.is_object()) << got.dump();
  EXPECT_EQ(got["missedLocal"], ojson::array({"lk"}));
  EXPECT_EQ(got["missedRemote"], ojson::array({"secret"}));
  std::map<std::string, std::string> states;
  for (const auto& e : got["entries"]) states[e["rel"].get<std::string>()] = e["state"].get<std::string>();
  // `secret/here.txt` would be local-only if the unreadable remote folder were taken for an empty
  // one. `secret/inner.txt` is absent because neither walk saw it, and `keep` shows that paths
  // away from the gaps keep their normal state.
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"keep", "local-only"},
                                                        {"keep/mine.txt", "local-only"},
                                                        {"lk", "conflict"},
                                                        {"lk/f.txt", "conflict"},
                                                        {"secret", "conflict"},
                                                        {"secret/here.txt", "conflict"}}));
  // A sync told to download below the link is refused there: nothing lands outside the root.
  json sync{{"id", "xp"}, {"sessionId", "n"}, {"direction", "download"}, {"localRoot", local_.string()},
            {"remoteRoot", remote.string()}, {"dirs", json::array()},
            {"files", json::array({json{{"rel", "lk/f.txt"}, {"size", 5}, {"mtime", kT}}})}, {"resume", false}};
  const auto r = core_->call("transfer_sync", sync.dump());
  EXPECT_EQ(r.body, json((local_ / "lk").string() + " is a link to a folder, so nothing is written through it").dump());
  // Checked besides the message, because a refusal given only after the write would read the same.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}
