// Installing in place: packages checked entry by entry before anything moves, the old files
// kept until the new program has started, and the real restart of an installed copy (the
// program built with the tests' key) into the new version or back into the old one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "support/process.hpp"
#include "update/fixtures.hpp"
#include "update/package.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using namespace updatetest;

namespace {

using updatetest::bytes;

// Every entry under `root` with its content ("<dir>" for folders, "-> target" for links).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Paths are stored relative to `root` in a sorted map, so two snapshots compare equal with ==
  // exactly when the names, kinds, contents and link targets agree. Permissions are not recorded,
  // so a test that cares about them has to check them itself.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // The link test comes first because is_directory() follows links: a link to a folder would
    // otherwise be noted as "<dir>". The iterator does not descend into linked folders by default,
    // so what lies behind one never shows up here.
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "<dir>";
    else out[rel] = read(it->path());
  }
  return out;
}

// There is no share folder in this tree. One test adds it as a link and another lets a package
// create it, so adding one here would break both.
fs::path small_tree(const fs::path& dir) {
  const fs::path root = dir / "tree";
  write(root / "bin" / "quenvel", "old program");
  write(root / "lib" / "quenvel" / "quenvel-window.so", "old window");
  return root;
}

// The pid of the process running `program`, once there is one.
pid_t running(const fs::path& program) {
  // Polls /proc every 100 ms, 600 times at most, so a program that never appears costs about a
  // minute and gives -1.
  for (int i = 0; i < 600; ++i) {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      // Entries such as /proc/self and /proc/meminfo are not processes. Only names made entirely
      // of digits reach stoi below.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      // The link can't be read for a process that has just ended or that belongs to another user.
      // With `ec` that gives an empty path, which simply fails to match, instead of an exception.
      // The comparison is on the full path, so `program` must be absolute and free of links.
      if (fs::read_symlink(e.path() / "exe", ec) == program) return std::stoi(name);
    }
    ::usleep(100'000);
  }
  return -1;
}

void stop(pid_t pid) {
  // running() gives -1 when it finds nothing, and kill(-1, ...) would signal every process this
  // user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // The pid need not be a child of the test, so waitpid can't be relied on. Signal 0 only asks
  // whether the process still exists.
  for (int i = 0; i < 600 && ::kill(pid, 0) == 0; ++i) {
    std::string state = read(fs::path("/proc") / std::to_string(pid) / "stat");
    // An ended process that its parent has not collected still answers signal 0, which would keep
    // this loop going for the full minute. In /proc/<pid>/stat the state letter follows the
    // command name in parentheses, hence the search for ") Z".
    if (state.find(") Z") != std::string::npos) break;
    ::usleep(100'000);
  }
}

std::string version_at(const std::string& url) {
  // An address has the form base + "/#token=" + token. The marker is 8 characters long, so hash +
  // 8 is where the token starts. The reply body is JSON, so callers compare with a quoted string
  // such as "\"0.2.17\"".
  const auto hash = url.find("/#token=");
  auto r = testsupport::http("POST", url.substr(0, hash) + "/ipc/plugin%3Aapp%7Cversion",
                             {"Authorization: Bearer " + url.substr(hash + 8), "Content-Type: application/json"}, "{}");
  return r.body;
}

// An installed copy run as `quenvel --serve` in `home`'s folders: its address lines (a restart
// prints the new one on the same output) and its calls.
class Program {
 public:
  // Returns only after the program has printed its first line, so url() and call() can be used at
  // once. `program` should be absolute, because the child changes to `home` before it is executed.
  Program(const fs::path& program, const fs::path& home, const std::vector<std::string>& env_overrides,
          const fs::path& log) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These actions run in the child in the order they are added: standard output becomes the
    // pipe, the child's copy of the read end is closed, and standard error is appended to the log,
    // so a second start with the same log keeps the first one's text.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
    auto env_s = testsupport::core_environment(home, env_overrides);
    // argv and envp hold bare pointers into args_s and env_s. Those vectors must stay unchanged
    // until posix_spawn returns, and both pointer lists must end with a null.
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_s{program.string(), "--serve"};
    std::vector<char*> argv;
    for (auto& a : args_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start " + program.string());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The stream now owns the read end, and fclose in the destructor closes it. As the parent's
    // write end is already closed, next_line() sees the end of output once no process holds the
    // pipe any more.
    out_ = ::fdopen(out[0], "r");
    url_ = next_line();
    if (url_.empty()) throw std::runtime_error("the program printed no address");
  }
  ~Program() {
    // Stop the program before closing the pipe, or it could be hit by SIGPIPE while still
    // printing. After an earlier wait_exit() this does nothing, since pid_ is -1.
    terminate();
    if (out_) std::fclose(out_);
  }
  const std::string& url() const { return url_; }
  // Blocks until a line arrives or the output ends. An empty result stands for the end of output
  // as well as for a blank line. One call reads at most 511 characters.
  std::string next_line() {
    char line[512] = {};
    if (!out_ || !std::fgets(line, sizeof line, out_)) return {};
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  testsupport::HttpReply call(const std::string& command, const std::string& json = "{}",
                              std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto hash = url_.find("/#token=");
    std::string key;
    // Only ':' and '|' are escaped, so "plugin:app|version" becomes "plugin%3Aapp%7Cversion". A
    // command holding other characters special to URLs would need more cases here.
    for (char c : command) key += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
    return testsupport::http("POST", url_.substr(0, hash) + "/ipc/" + key,
                             {"Authorization: Bearer " + url_.substr(hash + 8), "Content-Type: application/json"}, json,
                             limit);
  }
  // Follows the program to the address it printed after a restart.
  void moved_to(std::string url) { url_ = std::move(url); }
  // Gives the exit code, or 128 plus the signal number: 143 for a program killed by SIGTERM (15).
  // A second call gives -1, as there is nothing left to wait for.
  int wait_exit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once collected, the pid may be reused by the system, so forgetting it keeps terminate() from
    // signalling a stranger.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return wait_exit();
  }

 private:
  // The process started here, or -1 once it has been waited for. A new process that takes over
  // after a restart is not tracked by it.
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string url_;
};

}  // namespace

// The cases share one tree, so each must leave it untouched for the next. Packages with a bad
// entry put a valid bin/quenvel first: an installer that moved files while still reading would
// already have replaced the program and would fail the snapshot comparison.
TEST(UpdateInstall, RefusedPackagesLeaveTheTreeAsItWas) {
  const fs::path dir = testsupport::scratch_dir("update-refused");
  const fs::path root = small_tree(dir);
  fs::create_directories(dir / "outside");
  // With share linked to a folder outside the root, the entry share/applications/quenvel.desktop
  // has a harmless name but would land in `outside`.
  fs::create_directory_symlink(dir / "outside", root / "share");
  const auto before = snapshot(root);
  const TarEntry exe{"bin/quenvel", "exe", "new program"};
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    const char* error;
  } cases[] = {
      {"a name with ..", {exe, {"../x", "file", "x"}}, "outside its tree"},
      {"a name deep with ..", {exe, {"lib/../../x", "file", "x"}}, "outside its tree"},
      {"an absolute name", {exe, {"/tmp/x", "file", "x"}}, "outside its tree"},
      {"a symbolic link out", {exe, {"lib/evil", "symlink", "/etc/passwd"}}, "holds a link"},
      {"a hard link", {exe, {"lib/hard", "hardlink", "bin/quenvel"}}, "holds a link"},
      {"a named pipe", {exe, {"lib/pipe", "fifo", ""}}, "neither a file nor a folder"},
      {"through a link of the tree", {exe, {"share/applications/quenvel.desktop", "file", "x"}}, "through a link"},
      {"no program", {{"lib/quenvel/quenvel-window.so", "file", "w"}}, "has no bin/quenvel"},
      {"not a tar", {}, "not a gzip tar"},
  };
  std::vector<std::pair<fs::path, std::vector<TarEntry>>> tars;
  // The index ties a case to its file name in both loops. The last case has no entries, so no tar
  // is made for index 8 and the second loop writes plain text to package-8.tar.gz instead.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (!cases[i].entries.empty()) tars.push_back({dir / ("package-" + std::to_string(i) + ".tar.gz"), cases[i].entries});
  make_tars(tars);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path tar = dir / ("package-" + std::to_string(i) + ".tar.gz");
    if (c.entries.empty()) write(tar, "plain text");
    auto r = update::install_package(root, bytes(read(tar)));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(snapshot(root), before) << c.what;
    // The snapshot shows share only as a link, so a file written through it has to be looked for
    // here.
    EXPECT_TRUE(fs::is_empty(dir / "outside")) << c.what;
  }
}

TEST(UpdateInstall, KeepsTheOldFilesUntilCommittedAndPutsThemBack) {
  const fs::path dir = testsupport::scratch_dir("update-inplace");
  const fs::path root = small_tree(dir);
  const auto before = snapshot(root);
  // The package replaces two files and adds a third in folders the tree lacks, so putting things
  // back means removing as well as restoring.
  make_tar(dir / "p.tar.gz", {{"bin/", "dir", ""},
                              {"bin/quenvel", "exe", "new program"},
                              {"lib/quenvel/quenvel-window.so", "file", "new window"},
                              {"share/applications/quenvel.desktop", "file", "[Desktop Entry]\n"}});
  const std::string pkg = read(dir / "p.tar.gz");
  auto done = update::install_package(root, bytes(pkg));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read(root / "bin" / "quenvel"), "new program");
  EXPECT_EQ(read(root / "bin" / "quenvel.old"), "old program");
  // The mode comes from the tar entry ("exe" is 0o755). Without the execute bit the new program
  // could not be started.
  EXPECT_EQ(fs::status(root / "bin" / "quenvel").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read(root / "share" / "applications" / "quenvel.desktop"), "[Desktop Entry]\n");
  update::roll_back(*done);
  // Folders are part of the snapshot, so the share and share/applications folders made by the
  // install must be gone too, not just the file in them.
  EXPECT_EQ(snapshot(root), before);

  // Installing the same package again also shows that the rollback left nothing behind that blocks
  // a new attempt.
  auto again = update::install_package(root, bytes(pkg));
  ASSERT_TRUE(again.has_value()) << again.error();
  update::commit(*again);
  EXPECT_FALSE(fs::exists(root / "bin" / "quenvel.old"));
  EXPECT_FALSE(fs::exists(root / "lib" / "quenvel" / "quenvel-window.so.old"));
  // The installer's working folder must not stay in the tree either.
  for (const auto& e : fs::directory_iterator(root)) EXPECT_FALSE(e.path().filename().string().starts_with(".quenvel-update"));
}

TEST(UpdateInstall, AReadOnlyProgramFolderSaysHowToUpdate) {
  const fs::path dir = testsupport::scratch_dir("update-readonly");
  const fs::path root = small_tree(dir);
  // Opens the scratch folder and the folders down to `root` for reading by other users. The prefix
  // test stops the change at `dir`, leaving the system's folders above it alone.
  for (fs::path p = root; p != p.root_path(); p = p.parent_path())
    if (p.string().starts_with(dir.string())) fs::permissions(p, fs::perms(0755));
  fs::permissions(dir, fs::perms(0755));
  make_tar(dir / "p.tar.gz", {{"bin/quenvel", "exe", "new program"}});
  // Read before the fork, so the child needs no access to the package file after it gives up its
  // rights.
  const std::string pkg = read(dir / "p.tar.gz");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // As a user who may read the installed copy but not change it (root may change anything).
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because a process that has given up root may no longer change it. If
    // either call fails the child writes nothing, and the comparison of `text` below fails.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto r = update::install_package(root, bytes(pkg));
    const std::string text = r ? "installed" : r.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  // Reads until the child's end of the pipe closes. That works only because the parent has closed
  // its own write end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The message names the resolved path, so the expectation goes through canonical() in case the
  // scratch folder is reached through a link.
  EXPECT_EQ(text, "Quenvel can't update itself here: " + fs::canonical(root).string() +
                      " isn't writable. Update it the way you installed it.");
  EXPECT_EQ(read(root / "bin" / "quenvel"), "old program");
}

namespace {

// An installed copy of the test program at 0.2.16 and an update server offering 0.2.17.
class InstalledCopy {
 public:
  // Signs with the key the test programs were built with, since a freshly made key would be
  // refused by the installed program.
  explicit InstalledCopy(const std::string& name)
      : dir_(testsupport::scratch_dir(name)), peers_(dir_), key_(build_key()) {
    root_ = dir_ / "opt" / "quenvel";
    install_program(root_, QUENVEL_UPDATE_OLD_PROGRAM);
    fs::create_directories(dir_ / "home");
  }
  const fs::path& root() const { return root_; }
  fs::path program() const { return root_ / "bin" / "quenvel"; }
  const fs::path& dir() const { return dir_; }
  // Serves a package of the tree made by `fill` as version 0.2.17.
  void offer(const std::function<void(const fs::path&)>& fill) {
    const fs::path tree = dir_ / "new-tree";
    // Clears the tree of an earlier offer, whose files would otherwise be packed again.
    fs::remove_all(tree);
    fill(tree);
    const fs::path pkg = dir_ / "quenvel-0.2.17.tar.gz";
    pack_tree(tree, pkg);
    // Signing follows packing because it covers the finished file. The version in the trusted
    // comment has to match the one in the manifest.
    const std::string sig = sign(key_, pkg, "version:0.2.17");
    peers_.script({{"/updates/latest.json", {200, manifest("0.2.17", "https://" + kHost + "/pkg/q.tar.gz", sig)}},
                   {"/pkg/q.tar.gz", {200, read(pkg), "application/gzip"}}});
  }
  std::unique_ptr<Program> start() {
    return std::make_unique<Program>(program(), dir_ / "home", peers_.env(), dir_ / "core.log");
  }
  static void install_program(const fs::path& root, const fs::path& program) {
    fs::create_directories(root / "bin");
    fs::copy_file(program, root / "bin" / "quenvel", fs::copy_options::overwrite_existing);
    // The window library is taken from beside the main binary and is optional: where it wasn't
    // built, the copy consists of the program alone.
    const fs::path window = fs::path(QUENVEL_BINARY).parent_path() / "quenvel-window.so";
    if (fs::exists(window)) {
      fs::create_directories(root / "lib" / "quenvel");
      fs::copy_file(window, root / "lib" / "quenvel" / "quenvel-window.so", fs::copy_options::overwrite_existing);
    }
  }

 private:
  // Members are initialised in this order, and peers_ is built from dir_, so dir_ must stay ahead
  // of it.
  fs::path dir_, root_;
  UpdatePeers peers_;
  Key key_;
};

// Check, download and install through the bridge, as the page does; then the restart.
void update_and_restart(Program& core) {
  auto check = core.call("plugin:updater|check", R"({"timeout":15000})");
  ASSERT_EQ(check.status, 200) << check.body;
  const auto offer = nlohmann::json::parse(check.body);
  ASSERT_EQ(offer.value("version", ""), "0.2.17") << check.body;
  const std::string args = nlohmann::json{{"handle", offer["handle"]}, {"channel", "c1"}}.dump();
  auto download = core.call("plugin:updater|download", args, std::chrono::seconds(120));
  ASSERT_EQ(download.status, 200) << download.body;
  // The downloaded bytes go back to the program as the JSON value it returned, so they make a
  // round trip through the caller just as they do through the page.
  const std::string install_args =
      nlohmann::json{{"handle", offer["handle"]}, {"bytes", nlohmann::json::parse(download.body)}}.dump();
  auto install = core.call("plugin:updater|install", install_args, std::chrono::seconds(120));
  ASSERT_EQ(install.status, 200) << install.body;
  // A 200 doesn't mean the new version runs: the test with a program that can't start gets one
  // too. The outcome shows in the next address printed.
  auto restart = core.call("plugin:process|restart");
  ASSERT_EQ(restart.status, 200) << restart.body;
}

}  // namespace

TEST(UpdateRestart, InstalledCopyRestartsIntoTheNewVersion) {
  InstalledCopy copy("update-restart");
  copy.offer([](const fs::path& tree) {
    InstalledCopy::install_program(tree, QUENVEL_UPDATE_NEW_PROGRAM);
    write(tree / "share" / "applications" / "quenvel.desktop", "[Desktop Entry]\nName=Quenvel\n");
  });
  auto core = copy.start();
  EXPECT_EQ(core->call("plugin:app|version").body, "\"0.2.16\"");
  ASSERT_NO_FATAL_FAILURE(update_and_restart(*core));
  EXPECT_TRUE(fs::exists(copy.root() / "bin" / "quenvel.old"));
  const std::string url = core->next_line();
  ASSERT_FALSE(url.empty());
  // The old program ends with 0 once the new one serves its page, and the old files go.
  EXPECT_EQ(core->wait_exit(), 0);
  // `core` knows only the old pid, which has just been collected, so the new process has to be
  // found by its path.
  const pid_t next = running(copy.program());
  // Asks at the new address directly, as core->call() would still use the address of the program
  // that ended.
  EXPECT_EQ(version_at(url), "\"0.2.17\"");
  EXPECT_FALSE(fs::exists(copy.root() / "bin" / "quenvel.old"));
  EXPECT_EQ(read(copy.program()), read(QUENVEL_UPDATE_NEW_PROGRAM));
  EXPECT_TRUE(fs::exists(copy.root() / "share" / "applications" / "quenvel.desktop"));
  // The destructor of `core` can't reach this process, so without this call it would outlive the
  // test.
  stop(next);
}

TEST(UpdateRestart, ANewProgramThatCannotStartLeavesTheOldOneRunning) {
  InstalledCopy copy("update-failed-start");
  copy.offer([](const fs::path& tree) {
    write(tree / "bin" / "quenvel", "#!/bin/sh\nexit 3\n");
    // The script must be executable, so that it does start and then ends with 3 without printing
    // an address.
    fs::permissions(tree / "bin" / "quenvel", fs::perms(0755));
  });
  auto core = copy.start();
  ASSERT_NO_FATAL_FAILURE(update_and_restart(*core));
  // The old program is back in place and running again, in the same process.
  const std::string url = core->next_line();
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(version_at(url), "\"0.2.16\"");
  EXPECT_EQ(read(copy.program()), read(QUENVEL_UPDATE_OLD_PROGRAM));
  EXPECT_FALSE(fs::exists(copy.root() / "bin" / "quenvel.old"));
  // This waits on the pid from the first start, so a 0 here confirms that the original process
  // lived through the failed update.
  EXPECT_EQ(core->terminate(), 0);
}

// ServedCore runs a program built without a key. The check is refused with status 400, and the
// message arrives as a JSON string, hence the inner quotes.
TEST(UpdateRestart, ABuildWithoutAKeyChecksNothing) {
  testsupport::ServedCore core("update-no-key");
  auto r = core.call("plugin:updater|check", R"({"timeout":15000})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "\"This build of Quenvel has no update key, so it can't check for updates.\"");
}
