// stat, chmod, rename, delete, mkdir and copy of a session on the built-in engine against a
// real sshd with internal-sftp on a loopback address that does not read as this computer, and
// on a session of this computer. Two accounts can't run the copy script: one whose only
// command is internal-sftp (no marker line), one whose PATH finds no shell (status 127); both
// copy over SFTP.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "terminal/pty_builtin.hpp"
#include "files/remote_fs.hpp"
#include "shell/app.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"
#include "support/headless_app.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"

namespace asio = boost::asio;
using namespace sshclient;
using namespace sshclient::connect;

namespace {

using peers::kSshdAddress;

using testsupport::headless_app;

// Folds either outcome into one string, so a test can compare a success and an error with the same
// EXPECT_EQ. The value of a success is dropped; a test that needs it has to look at the result
// itself.
template <class T>
std::string error_or(const std::expected<T, std::string>& r, std::string ok = "(done)") {
  return r ? ok : r.error();
}

// The accounts and the daemon live as long as the suite, while sessions belong to a single test. A
// test connects, registers the session under an id, and then passes that id to the remote_fs
// functions, which look the session up in AppState.
class SessionFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    user_ = new peers::Account(peers::account("qvfiles", "/bin/bash"));
    forced_ = new peers::Account(peers::account("qvfforced", "/bin/bash"));
    nopath_ = new peers::Account(peers::account("qvfnopath", "/bin/bash"));
    // Each Match block touches just the user it names, so qvfiles gets an ordinary shell.
    // ForceCommand replaces whatever command the client asks for, and the PATH set for qvfnopath
    // leads to a folder where no shell is found.
    sshd_ = new peers::Sshd("files-change", std::string("ListenAddress ") + kSshdAddress + "\nSubsystem sftp internal-sftp",
                            "Match User qvfforced\n  ForceCommand internal-sftp\n"
                            "Match User qvfnopath\n  SetEnv PATH=/var/empty\n");
  }
  // The daemon goes first, while the accounts it serves still exist.
  static void TearDownTestSuite() {
    delete sshd_;
    delete user_;
    delete forced_;
    delete nopath_;
  }
  // Runs after a failed ASSERT too, so sessions are closed before the suite stops the daemon.
  void TearDown() override {
    for (auto& s : sessions_) s->close();
  }
  // Starts the coroutine on the pool and blocks the test's thread until it ends; an exception
  // thrown inside it comes out of get(). Call it from the test's thread, since on a pool thread it
  // would hold up a worker.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(*pool_, std::move(a), asio::use_future).get();
  }
  // A failure is recorded here and answered with nullptr, so callers must ASSERT the result before
  // they use it.
  std::shared_ptr<SshSession> connect(const peers::Account& who) {
    ConnectParams p;
    p.host = kSshdAddress;
    p.port = static_cast<uint16_t>(sshd_->port());
    p.user = who.name;
    p.private_key = sshd_->client_key();
    p.known_hosts = testsupport::scratch_dir("files-change-kh") / "known_hosts";
    // With the agent and the default keys off, the outcome doesn't depend on keys that belong to
    // whoever runs the test.
    p.use_agent = p.try_default_keys = false;
    auto r = run(SshSession::connect(pool_->get_executor(), std::move(p), std::make_shared<testsupport::TrustingUi>(), {}, std::nullopt));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r) sessions_.push_back(*r);
    return r ? *r : nullptr;
  }
  // Puts the session where the commands find it by id. The counter starts again with each test's
  // fixture object, so a later test in this process replaces the entry "change-1-<pid>" of an
  // earlier one, whose session TearDown has closed by then.
  std::string registered(std::shared_ptr<SshSession> s) {
    auto t = std::make_shared<BuiltinTerminal>();
    t->session = std::move(s);
    const std::string id = "change-" + std::to_string(++ids_) + "-" + std::to_string(::getpid());
    (void)headless_app().state<AppState>().builtin_terminals.with([&](auto& m) { m[id] = t; });
    return id;
  }
  // Runs the line as the account, so the files belong to it and the session may change them. The
  // line is parsed by two shells: callers quote the paths inside it, and the whole line is quoted
  // once more here.
  static void as(const peers::Account& who, const std::string& line) {
    peers::sh_ok("su -s /bin/sh " + who.name + " -c " + peers::q(line));
  }

  static inline peers::Account *user_, *forced_, *nopath_;
  static inline peers::Sshd* sshd_;
  // Never destroyed: a task's last step may still hold its executor after the answer arrived.
  static inline asio::thread_pool* pool_ = new asio::thread_pool(3);
  // Keeps each connected session reachable for TearDown, even when the test body leaves early.
  std::vector<std::shared_ptr<SshSession>> sessions_;
  int ids_ = 0;
};

}  // namespace

TEST_F(SessionFiles, StatChmodRenameMkdirAndDeleteOverSftp) {
  peers::AccountDir dir(*user_, "change");
  const std::string d = dir.str(), home = user_->home.string();
  // The file gets a mode and a time that creating it would not give, so the exact comparison below
  // can't pass on defaults.
  as(*user_, "cd " + peers::q(d) + " && printf hello > f && chmod 0604 f && touch -d @1700000000 f && mkdir sub"
             " && ln -s missing dangling && printf x > other");
  auto s = connect(*user_);
  ASSERT_TRUE(s);
  const auto id = registered(s);
  auto& a = headless_app();

  // Keeps three outcomes apart in one JSON value: an error becomes a string, a path with nothing
  // there becomes null, and a found path becomes an object. The step from ordered_json to json
  // makes the comparison independent of key order.
  auto stat = [&](const std::string& p) -> nlohmann::json {
    auto r = run(remote_fs::stat_path(a, id, p));
    if (!r) return r.error();
    return *r ? nlohmann::json(nlohmann::ordered_json(**r)) : nlohmann::json(nullptr);
  };
  // The mode holds the permission bits without the file type: 0604 is 388 as a JSON number.
  EXPECT_EQ(stat(d + "/f"), (nlohmann::json{{"path", d + "/f"}, {"is_directory", false}, {"size", 5},
                                            {"mtime", 1700000000}, {"mode", 0604}}));
  // The target is missing, so a stat that followed the link would have nothing to describe here.
  EXPECT_EQ(stat(d + "/dangling")["is_directory"], false) << "the link itself";
  EXPECT_EQ(stat(d + "/dangling")["path"], d + "/dangling");
  EXPECT_EQ(stat(d + "/none"), nullptr);
  // stat gives the path back with its trailing slash, whereas rename below answers without it.
  EXPECT_EQ(stat(d + "/sub/")["path"], d + "/sub/");
  EXPECT_EQ(stat(d + "/sub/")["is_directory"], true);

  EXPECT_TRUE(run(remote_fs::chmod_path(a, id, d + "/f", 0640)));
  // The daemon runs on this computer, so the result is checked on the disk and not through the
  // session under test.
  EXPECT_EQ(peers::sh_out("stat -c %a " + peers::q(d + "/f")), "640");
  EXPECT_EQ(error_or(run(remote_fs::chmod_path(a, id, d + "/none", 0640))), d + "/none: No such file or directory");

  // The arrow marks a success, so a returned path can't be mistaken for an error text.
  auto mv = [&](const std::string& from, const std::string& to) {
    auto r = run(remote_fs::rename_path(a, id, from, to));
    return r ? "->" + *r : r.error();
  };
  // The rows run in order on one folder. The refused moves must leave f where it is, because the
  // last row moves it to g, and the checks and the mkdir table below rely on g.
  struct Move {
    std::string from, to, answer;
  } moves[] = {
      {" ", d + "/x", "Enter a name"},
      {d + "/sub", d + "/sub/", "->" + d + "/sub"},  // the same path: nothing is sent
      {"~", d + "/home", "Refusing to move " + home},
      {"/", d + "/root", "Refusing to move /"},
      {d, d + "/inner", "Can't move " + d + " into itself"},
      {d + "/none", d + "/n2", d + "/none: No such file or directory"},
      {d + "/f", d + "/other", "EEXIST: " + d + "/other already exists"},
      {d + "/f", d + "/dangling", "EEXIST: " + d + "/dangling already exists"},
      {d + "/f", d + "/g", "->" + d + "/g"},
  };
  for (const auto& m : moves) EXPECT_EQ(mv(m.from, m.to), m.answer) << m.from << " -> " << m.to;
  // Shows that the refused move onto this file did not replace its content.
  EXPECT_EQ(peers::read_file(d + "/other"), "x");
  EXPECT_EQ(peers::read_file(d + "/g"), "hello");

  // Folders that exist already, the root included, count as success, and missing parents are made.
  // In the last row g is the file moved above, and the error names that blocking part, not the
  // full path asked for.
  struct Mkdir {
    std::string path, answer;
  } mkdirs[] = {
      {"/", "(done)"},
      {d + "/sub", "(done)"},
      {d + "/new/deeper/", "(done)"},
      {d + "/g/x", d + "/g exists and is not a directory"},
  };
  for (const auto& m : mkdirs) EXPECT_EQ(error_or(run(remote_fs::mkdir_path(a, id, m.path))), m.answer) << m.path;
  EXPECT_TRUE(std::filesystem::is_directory(d + "/new/deeper"));

  // The folder still holds "deeper", so this covers a delete with contents.
  EXPECT_TRUE(run(remote_fs::delete_remote(a, id, d + "/new")));
  EXPECT_FALSE(std::filesystem::exists(d + "/new"));
  EXPECT_EQ(error_or(run(remote_fs::delete_remote(a, id, "~"))), "Refusing to delete " + home);
}

TEST_F(SessionFiles, CopyRunsOnTheServerAndFallsBackToSftpWhereItCannot) {
  peers::AccountDir dir(*user_, "copy");
  const std::string d = dir.str();
  // The folder "locked" can be listed but its two files can't be opened, which makes cp fail once
  // for each. That works because the account is not root, for whom mode 000 would be no obstacle.
  as(*user_, "cd " + peers::q(d) + " && mkdir -p src/in && printf data > src/f && touch -d @1600000000 src/f"
             " && ln -s missing dangling && mkdir locked && printf 1 > locked/a && printf 2 > locked/b"
             " && chmod 000 locked/a locked/b");
  auto s = connect(*user_);
  ASSERT_TRUE(s);
  const auto id = registered(s);
  auto cp = [&](const std::string& from, const std::string& to) {
    auto r = run(remote_fs::copy_remote(headless_app(), id, from, to));
    return r ? "->" + *r : r.error();
  };
  // A target inside the source is refused as a copy into itself, while the source's own path is
  // answered as already existing. The last row shows that cp's messages come back line by line
  // without a final newline.
  struct Copy {
    std::string from, to, answer;
  } copies[] = {
      {"", "x", "Enter a name"},
      {d + "/src", d + "/src/in/deeper", "Can't copy " + d + "/src into itself"},
      {d + "/src", d + "/src", "EEXIST: " + d + "/src already exists"},
      {d + "/src/f", d + "/dangling", "EEXIST: " + d + "/dangling already exists"},
      {d + "/none", d + "/n2", d + "/none: No such file or directory"},
      {"/", d + "/all", "Refusing to copy the whole filesystem"},
      {d + "/locked", d + "/locked2",
       "cp: cannot open '" + d + "/locked/a' for reading: Permission denied\ncp: cannot open '" + d +
           "/locked/b' for reading: Permission denied"},
  };
  for (const auto& c : copies) EXPECT_EQ(cp(c.from, c.to), c.answer) << c.from << " -> " << c.to;
  // The trailing slash of the target is gone from the answer.
  EXPECT_EQ(cp(d + "/src", d + "/copied/"), "->" + d + "/copied");
  // The copy keeps the file's time; a plain copy would carry the current one.
  EXPECT_EQ(peers::sh_out("stat -c %Y " + peers::q(d + "/copied/f")), "1600000000");
  // The count covers the whole table above as well, so a refused or failed copy didn't open a
  // channel either.
  EXPECT_EQ(s->sftp_opened(), 0u) << "the server copied: no SFTP channel was needed";

  // Where the script can't run, SFTP copies and its answer is the command's.
  for (const auto* who : {forced_, nopath_}) {
    peers::AccountDir theirs(*who, "copy");
    as(*who, "printf data > " + peers::q(theirs.str() + "/f"));
    auto other = connect(*who);
    ASSERT_TRUE(other);
    const auto their_id = registered(other);
    // The folder's path below the home: with a home of /home/u, 7 characters long, /home/u/c is
    // cut at 8 and leaves "c".
    const std::string rel = theirs.str().substr(who->home.string().size() + 1);
    // The target is given with "~" and the answer is expected as a full path, so the home is
    // resolved on this route too.
    auto copied = run(remote_fs::copy_remote(headless_app(), their_id, theirs.str() + "/f", "~/" + rel + "/g"));
    EXPECT_EQ(copied ? *copied : copied.error(), theirs.str() + "/g") << who->name;
    EXPECT_EQ(peers::read_file(theirs.str() + "/g"), "data") << who->name;
    // One channel serves the whole fallback, the lookup of paths and the copy together.
    EXPECT_EQ(other->sftp_opened(), 1u) << who->name;
  }
}

TEST(LocalSessionFiles, CommandsWorkOnTheDiskAndNameTheResolvedPath) {
  const auto home = testsupport::scratch_dir("local-session-files");
  const char* saved = std::getenv("HOME");
  // Copied before HOME changes, since setenv may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  peers::sh_ok("cd " + peers::q(home.string()) + " && printf x > f && mkdir start && ln -s nowhere dangling");
  HostConnectionInfo info;
  // The blanks around the name are part of the test: the session must still count as one of this
  // computer.
  info.host = " localhost ";
  info.start_dir = home.string() + "/start";
  const std::string id = "local-files-" + std::to_string(::getpid());
  (void)headless_app().state<AppState>().host_infos.with([&](auto& m) { m[id] = info; });
  // Kept to the end of the process: a task's last step may still hold the pool's executor on
  // another thread after its answer arrived.
  static auto* pool = new asio::thread_pool(2);
  auto run = [&](auto a) { return asio::co_spawn(*pool, std::move(a), asio::use_future).get(); };
  const std::string h = home.string();
  auto& a = headless_app();

  // An empty path means the session's start folder here, while "~" in the calls below means HOME.
  EXPECT_EQ((*run(remote_fs::stat_path(a, id, "")))->path, h + "/start");
  EXPECT_EQ(error_or(run(remote_fs::chmod_path(a, id, "~/f", 0600))), "Permissions can't be changed for " + h + "/f on this computer");
  // 4096 is 010000, one above the largest accepted mode 07777, which is 4095. The session id is
  // unknown in both calls, so the two answers show that the mode is checked before the session is
  // looked up.
  EXPECT_EQ(error_or(run(remote_fs::chmod_path(a, "no-such-session", "~/f", 4096))), "Invalid mode");
  EXPECT_EQ(error_or(run(remote_fs::chmod_path(a, "no-such-session", "~/f", 07777))), "Session is not connected");
  EXPECT_EQ(error_or(run(remote_fs::rename_path(a, id, "~/f", "~/dangling"))), "EEXIST: " + h + "/dangling already exists");
  EXPECT_EQ(error_or(run(remote_fs::rename_path(a, id, "~", "~/x"))), "Refusing to move " + h);
  // Must come after the refused rename of f; the copies below start from g.
  EXPECT_EQ(*run(remote_fs::rename_path(a, id, "~/f", "~/g")), h + "/g");
  EXPECT_EQ(error_or(run(remote_fs::delete_remote(a, id, " "))), "Refusing to delete " + h);
  // On the local disk this message comes without the path that the remote sessions put in front.
  EXPECT_EQ(error_or(run(remote_fs::delete_remote(a, id, "~/none"))), "No such file or directory");
  EXPECT_TRUE(run(remote_fs::mkdir_path(a, id, "~/made/deep")));
  EXPECT_TRUE(std::filesystem::is_directory(h + "/made/deep"));
  EXPECT_EQ(error_or(run(remote_fs::copy_remote(a, id, "~/g", "~"))), "EEXIST: " + h + " already exists");
  // Needs the folder made above. The delete that follows then has a subfolder and a file to
  // remove.
  EXPECT_EQ(*run(remote_fs::copy_remote(a, id, "~/g", "~/made/g2")), h + "/made/g2");
  EXPECT_TRUE(run(remote_fs::delete_remote(a, id, "~/made")));
  EXPECT_FALSE(std::filesystem::exists(h + "/made"));
  ::setenv("HOME", before.c_str(), 1);
}

TEST(RemoteScripts, TheCopyScriptIsOneLineThatPrintsItsMarkerFirst) {
  // Pins the script's length, so an edit that adds or drops even one space fails here and the
  // number has to be changed with it.
  EXPECT_EQ(remote_fs::kCopyScript.size(), 528u);
  // The script holds a backslash and an "n", which printf on the server turns into the newline;
  // that is how it can print a line and still be free of newlines itself.
  EXPECT_TRUE(remote_fs::kCopyScript.starts_with("printf 'quenvel-copy\\n'; "));
  EXPECT_EQ(remote_fs::kCopyScript.find('\n'), std::string_view::npos);
}
