// The built-in engine's file operations against real OpenSSH servers on a loopback address
// that does not read as this computer: internal-sftp for the commands, walk, copy and delete;
// the sftp-server program, killed to break the channel; a server without SFTP. Fixtures live
// in a test account's home, so that file modes bind; listings are checked against `stat`.
#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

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
#include "shell/main_loop.hpp"
#include "sshclient/session.hpp"
#include "sshclient/sftp.hpp"
#include "registry/state.hpp"
#include "base/text.hpp"
#include "support/headless_app.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;
using namespace sshclient;
using namespace sshclient::connect;
using namespace std::chrono_literals;

namespace {

using peers::kSshdAddress;

using testsupport::headless_app;

// All tests share one account and one daemon, built once for the suite, while GoogleTest makes a
// new fixture object per test, so the thread pool, the session list and the id counter start fresh
// each time. Tests reach the server in two ways: through the remote_fs functions, which take an id
// from registered(), or through the sftp functions, which take the session or the channel from
// client().
class Sftp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    user_ = new peers::Account(peers::account("qvfiles", "/bin/bash"));
    // internal-sftp is served by sshd itself, without a separate program. The test that needs a
    // process to kill sets up a daemon of its own.
    sshd_ = new peers::Sshd("files-sftp", std::string("ListenAddress ") + kSshdAddress + "\nSubsystem sftp internal-sftp");
  }
  static void TearDownTestSuite() {
    // Torn down in the reverse order of creation: the daemon goes before the account it logs in.
    delete sshd_;
    delete user_;
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the sessions are closed while pool_ still
    // has threads to run their work.
    for (auto& s : sessions_) s->close();
  }

  // Blocks the test's thread until the coroutine has finished on the pool, and rethrows what it
  // threw. Calling it from a pool thread would hold up one of the threads the coroutine needs.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(pool_, std::move(a), asio::use_future).get();
  }
  // Logs in to the given daemon as the test account. The optional start directory is what "."
  // later resolves to. A failure is recorded here and gives a null pointer, so callers check the
  // result with ASSERT_TRUE before using it.
  std::shared_ptr<SshSession> connect(const peers::Sshd& d, std::optional<std::string> start = std::nullopt) {
    ConnectParams p;
    p.host = kSshdAddress;
    p.port = static_cast<uint16_t>(d.port());
    p.user = user_->name;
    p.private_key = d.client_key();
    p.known_hosts = testsupport::scratch_dir("files-sftp-kh") / "known_hosts";
    // Without the agent and the default keys, only the daemon's own client key is offered, so the
    // login doesn't depend on the keys of whoever runs the tests.
    p.use_agent = p.try_default_keys = false;
    auto r = run(SshSession::connect(pool_.get_executor(), std::move(p), std::make_shared<testsupport::TrustingUi>(), {}, start));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r) sessions_.push_back(*r);
    return r ? *r : nullptr;
  }
  // The session registered as a built-in terminal, as the commands find it.
  std::string registered(std::shared_ptr<SshSession> s) {
    auto t = std::make_shared<BuiltinTerminal>();
    t->session = std::move(s);
    // ids_ starts from 0 in each fixture, so the first id is the same for every test in one
    // process; the assignment below then replaces an entry that is already there.
    const std::string id = "sftp-" + std::to_string(++ids_) + "-" + std::to_string(::getpid());
    (void)headless_app().state<AppState>().builtin_terminals.with([&](auto& m) { m[id] = t; });
    return id;
  }
  // Asks the session for its SFTP channel and keeps only the client from the result. Like
  // connect(), it records a failure and returns null.
  std::shared_ptr<sftp::Client> client(std::shared_ptr<SshSession> s) {
    auto h = run(s->sftp());
    EXPECT_TRUE(h) << (h ? "" : h.error());
    return h ? h->client : nullptr;
  }
  // Runs a shell line as the test account, as its own files are made.
  void as_user(const std::string& line) { peers::sh_ok("su -s /bin/sh " + user_->name + " -c " + peers::q(line)); }

  static inline peers::Account* user_;
  static inline peers::Sshd* sshd_;
  // More than one thread, so that two transfers spawned together can really overlap. It is
  // declared before sessions_ and so destroyed after it.
  asio::thread_pool pool_{3};
  std::vector<std::shared_ptr<SshSession>> sessions_;
  int ids_ = 0;
};

}  // namespace

TEST_F(Sftp, CommandsListReadSaveAndWrite) {
  // The directory sits directly in the account's home; the parent check below and the paths
  // relative to home both rely on that.
  peers::AccountDir dir(*user_, "cmds");
  const std::string d = dir.str();
  // One entry for each case the listing or the editor treats differently. The doubled backslashes
  // leave the octal escapes to the shell's printf: \351 is a lone byte that is not valid UTF-8,
  // used both as name and as content. 5242880 is exactly 5 MiB, the edit limit, and "over" has one
  // byte more; tr turns the zeros into letters so that size alone decides.
  as_user("cd " + peers::q(d) + " && printf hello > 'a b.txt' && touch -d @1700000000 'a b.txt' && mkdir sub locked"
          " && ln -s sub link-dir && ln -s 'a b.txt' link-file && ln -s missing dangling && mkfifo fifo"
          " && printf x > \"it's\" && printf 'caf\\351' > \"$(printf 'caf\\351')\" && chmod 000 locked"
          " && head -c 5242880 /dev/zero | tr '\\0' a > exact && head -c 5242881 /dev/zero | tr '\\0' a > over"
          " && printf '\\377\\376h\\000i\\000' > utf16 && printf 'a\\000b' > zero && : > empty");
  // Starts in sub rather than in home, so that "." and "~" give different answers further down.
  auto s = connect(*sshd_, d + "/sub");
  ASSERT_TRUE(s);
  const auto id = registered(s);
  auto& a = headless_app();

  auto listed = run(remote_fs::list_directory(a, id, d));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->path, d);
  EXPECT_EQ(listed->parent, user_->home.string());
  std::vector<std::string> seen;
  for (const auto& i : listed->items) seen.push_back((i.is_directory ? "d:" : "") + i.name);
  // Folders come first, then the rest, each group by name. A link to a folder counts as a folder;
  // a dangling link and a link to a file do not. "locked" is listed although its mode is 000,
  // since only its parent has to be readable.
  EXPECT_EQ(seen, (std::vector<std::string>{"d:link-dir", "d:locked", "d:sub", "a b.txt", "caf\xEF\xBF\xBD",
                                            "dangling", "empty", "exact", "fifo", "it's", "link-file", "over",
                                            "utf16", "zero"}));
  // Each row against what stat says of the same entry (stat -c, not following links).
  for (const auto& i : listed->items) {
    // The listed name holds U+FFFD in place of the raw byte, so no file of that name exists for
    // stat to look up.
    if (i.name.starts_with("caf")) continue;
    auto st = peers::sh_out("stat -c '%s|%Y|%A|%U:%G' " + peers::q(d + "/" + i.name));
    // Size and mode are those of the link itself: link-file has size 7, the length of "a b.txt",
    // not the 5 bytes of its target. A missing time compares as 0.
    EXPECT_EQ(std::to_string(i.size) + "|" + std::to_string(i.mtime.value_or(0)) + "|" + i.permissions + "|" + i.owner,
              st)
        << i.name;
    EXPECT_EQ(i.path, d + "/" + i.name);
  }
  // The names as OpenSSH's own client lists them.
  auto theirs = peers::sh_ok("printf 'ls -1a %s\\n' " + peers::q(d) +
                             " | sftp -q -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o BatchMode=yes"
                             " -i " + peers::q((sshd_->dir() / "client").string()) + " -P " +
                             std::to_string(sshd_->port()) + " -b - " + user_->name + "@" + kSshdAddress +
                             " 2>/dev/null | grep -v '^sftp>' | grep -v '/\\.\\.*$' | LC_ALL=C sort");
  std::vector<std::string> ours;
  for (const auto& i : listed->items) ours.push_back(i.path);
  std::sort(ours.begin(), ours.end());
  std::string joined;
  for (const auto& o : ours) joined += o + "\n";
  // sftp writes the byte that is not UTF-8 as an octal escape; the listing shows U+FFFD.
  if (auto esc = theirs.find("\\351"); esc != std::string::npos) theirs.replace(esc, 4, "\xEF\xBF\xBD");
  // Replacing the escape after sorting keeps the order valid, because no other name starts with
  // "caf".
  EXPECT_EQ(theirs, joined);
  // Item 3 is "a b.txt", the first row after the three folders. Its time, 1700000000, is 22:13:20
  // UTC, shown without the seconds.
  EXPECT_EQ(listed->items[3].modified, "2023-11-14 22:13");
  EXPECT_EQ(listed->items[3].extension, "txt");
  // link-dir is grouped with the folders by its target, but its permissions still begin with the
  // link's own letter.
  EXPECT_TRUE(listed->items[0].permissions.starts_with("l"));

  // The blanks around the dot are trimmed before it is resolved to the session's start directory.
  auto start = run(remote_fs::list_directory(a, id, " . "));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, d + "/sub");
  auto home = run(remote_fs::list_directory(a, id, "~"));
  ASSERT_TRUE(home);
  EXPECT_EQ(home->path, user_->home.string());
  auto up = run(remote_fs::list_directory(a, id, d + "/sub/.."));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->path, d);
  EXPECT_EQ(run(remote_fs::list_directory(a, id, d + "/locked")).error(), d + "/locked: Permission denied");
  EXPECT_EQ(run(remote_fs::list_directory(a, id, d + "/none")).error(), d + "/none: No such file or directory");

  // Holds either the byte count of a successful read or the exact error text. "locked/x" doesn't
  // exist, yet the answer is a permission error, because a folder that can't be searched doesn't
  // reveal that. The FIFO has to be refused by its type: opening one to read normally waits for a
  // writer.
  struct ReadCase {
    std::string path;
    std::expected<size_t, std::string> want;
  } reads[] = {
      {"a b.txt", 5u},
      {"link-file", 5u},
      {"empty", 0u},
      {"exact", size_t(remote_fs::kEditLimit)},
      {"over", std::unexpected(remote_fs::too_large(remote_fs::kEditLimit + 1))},
      {"utf16", std::unexpected("This looks like a binary file and can't be opened in the editor")},
      {"zero", std::unexpected("This looks like a binary file and can't be opened in the editor")},
      {"caf\xE9", std::unexpected("File is not valid UTF-8 text")},
      {"sub", std::unexpected(d + "/sub is not a regular file")},
      {"fifo", std::unexpected(d + "/fifo is not a regular file")},
      {"locked/x", std::unexpected(d + "/locked/x: Permission denied")},
  };
  for (const auto& c : reads) {
    auto r = run(remote_fs::read_file(a, id, d + "/" + c.path));
    if (c.want) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(r->size(), *c.want) << c.path;
    } else {
      // "(read)" stands for an unexpected success, so the comparison fails with a clear text
      // instead of asking a good result for its error.
      EXPECT_EQ(r ? "(read)" : r.error(), c.want.error()) << c.path;
    }
  }

  EXPECT_EQ(run(remote_fs::save_file(a, id, d + "/a b.txt", "")).value(), 0u);
  EXPECT_EQ(peers::read_file(d + "/a b.txt"), "");
  // The count is in bytes, not characters: the two characters take 1 + 2 = 3 bytes.
  EXPECT_EQ(run(remote_fs::save_file(a, id, d + "/saved", "h\xC3\xA9")).value(), 3u);
  EXPECT_EQ(peers::read_file(d + "/saved"), "h\xC3\xA9");
  EXPECT_EQ(run(remote_fs::save_file(a, id, d + "/sub", "x")).error(), d + "/sub is a directory");

  // The part of d below home without the slash between them, hence the + 1, to build "~/" paths.
  const std::string rel = d.substr(user_->home.string().size() + 1);
  // "YQ==" is base64 for "a". The last argument says whether an existing file may be replaced;
  // with false the old content "x" has to survive.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, d + "/it's", "YQ==", false)).error(),
            "EEXIST: " + d + "/it's already exists");
  EXPECT_EQ(peers::read_file(d + "/it's"), "x");
  // The path comes back as it was given, with "~" not expanded.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, "~/" + rel + "/it's", "YQ==", true)).value(), "~/" + rel + "/it's");
  EXPECT_EQ(peers::read_file(d + "/it's"), "a");
  // A dangling link counts as existing. Writing through it would create its target, which the
  // check for "missing" rules out.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, d + "/dangling", "YQ==", false)).error(),
            "EEXIST: " + d + "/dangling already exists");
  EXPECT_FALSE(std::filesystem::exists(d + "/missing"));
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, d + "/sub", "YQ==", true)).error(), d + "/sub is a directory");
  // The same data without its padding is refused as invalid base64.
  EXPECT_TRUE(run(remote_fs::write_bytes(a, id, d + "/x", "YQ", false)).error().starts_with("Invalid data: "));
  EXPECT_EQ(s->sftp_opened(), 1u) << "status replies keep the channel";
}

TEST_F(Sftp, PipelinedStreamsCarryEveryByte) {
  peers::AccountDir dir(*user_, "stream");
  const std::string d = dir.str();
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The length is
  // odd, so it is no whole number of power-of-two chunks and the last one is short.
  std::mt19937 rng(7);
  std::string data(3 * 1024 * 1024 + 12345, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  auto s = connect(*sshd_);
  ASSERT_TRUE(s);
  auto c = client(s);
  ASSERT_TRUE(c);
  auto wrote = run(sftp::write_file(c, d + "/blob", data, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate));
  ASSERT_TRUE(wrote) << wrote.error().message;
  EXPECT_TRUE(peers::read_file(d + "/blob") == data);
  // A limit equal to the file's size is not exceeded, so "over" stays empty. With the limit of
  // 100000 below, it holds a value above that limit.
  auto read = run(sftp::read_file(c, d + "/blob", data.size()));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->over);
  EXPECT_TRUE(read->bytes == data);
  auto capped = run(sftp::read_file(c, d + "/blob", 100000));
  ASSERT_TRUE(capped);
  EXPECT_GT(capped->over.value_or(0), 100000u);
  EXPECT_TRUE(run(sftp::copy_file_sftp(c, d + "/blob", d + "/copy")));
  EXPECT_TRUE(peers::read_file(d + "/copy") == data);
  // Exclusive creation of an existing file gets only the general "Failure" status, which is why
  // the text doesn't say that the file exists.
  auto again = run(sftp::write_file(c, d + "/blob", "x", sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive));
  EXPECT_EQ(again.error().message, d + "/blob: Failure");
  // The protocol's own rename never replaces a target.
  EXPECT_EQ(run(c->rename(d + "/copy", d + "/blob")).error().status, sftp::kFailure);
  EXPECT_TRUE(run(c->rename(d + "/copy", d + "/moved")));
  EXPECT_TRUE(std::filesystem::exists(d + "/moved") && !std::filesystem::exists(d + "/copy"));
  // Two streams on one channel at once.
  auto one = asio::co_spawn(pool_, sftp::copy_file_sftp(c, d + "/blob", d + "/c1"), asio::use_future);
  auto two = asio::co_spawn(pool_, sftp::copy_file_sftp(c, d + "/blob", d + "/c2"), asio::use_future);
  EXPECT_TRUE(one.get());
  EXPECT_TRUE(two.get());
  // Both copies matching data also shows that the refused exclusive write of "x" left blob
  // unchanged.
  EXPECT_TRUE(peers::read_file(d + "/c1") == data && peers::read_file(d + "/c2") == data);
}

TEST_F(Sftp, TwoWritersPastTheServersWindowWriteEveryByte) {
  peers::AccountDir dir(*user_, "writers");
  const std::string d = dir.str();
  auto s = connect(*sshd_);
  ASSERT_TRUE(s);
  auto c = client(s);
  ASSERT_TRUE(c);
  // The two keep more in flight than OpenSSH's window of a session channel (2 MiB): the window
  // fills, and a request goes out in parts while the other writer has one to send.
  ASSERT_GT(2 * sftp::kInFlight * c->write_chunk(), size_t(2) << 20);
  std::mt19937 rng(11);
  // Different lengths and contents, so bytes that ended up in the other writer's file would show.
  std::string a((6 << 20) + 333, '\0'), b((5 << 20) + 4321, '\0');
  for (auto& ch : a) ch = static_cast<char>(rng());
  for (auto& ch : b) ch = static_cast<char>(rng());
  const uint32_t flags = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;
  auto one = asio::co_spawn(pool_, sftp::write_file(c, d + "/a", a, flags), asio::use_future);
  auto two = asio::co_spawn(pool_, sftp::write_file(c, d + "/b", b, flags), asio::use_future);
  // Both results are collected before an ASSERT can leave the test, so neither writer is still
  // running when a and b go out of scope.
  auto wrote_a = one.get();
  auto wrote_b = two.get();
  ASSERT_TRUE(wrote_a) << wrote_a.error().message;
  ASSERT_TRUE(wrote_b) << wrote_b.error().message;
  EXPECT_TRUE(peers::read_file(d + "/a") == a);
  EXPECT_TRUE(peers::read_file(d + "/b") == b);
  EXPECT_EQ(s->sftp_opened(), 1u);
}

TEST_F(Sftp, WalkOrderSkipsAndFailures) {
  peers::AccountDir dir(*user_, "walk");
  const std::string d = dir.str();
  // Has regular files and folders, links to a file, to a folder and to nothing, a FIFO and a name
  // that is not UTF-8. The names "a b", "a.txt" and "a/b" are there for the order: they differ
  // first in the byte after "a".
  as_user("cd " + peers::q(d) + " && mkdir -p t/a/b t/empty && printf 0123456789 > t/ten && touch -d @1600000000 t/ten"
          " && printf x > 't/a b' && printf x > t/a.txt && printf x > t/a/b/c && ln -s ten t/to-ten"
          " && ln -s a t/to-a && ln -s nothing t/dangling && mkfifo t/fifo && printf x > \"t/$(printf 'bad\\377')\""
          " && mkdir -p u/ok u/shut && chmod 000 u/shut");
  auto s = connect(*sshd_);
  ASSERT_TRUE(s);
  auto c = client(s);
  auto w = run(sftp::walk(c, d + "/t/"));
  ASSERT_TRUE(w) << w.error().message;
  std::vector<std::string> rels;
  for (const auto& e : w->entries) rels.push_back(e.rel + (e.is_dir ? "/" : ""));
  // Plain byte order of the whole relative path: space (0x20) sorts before "." (0x2E), and that
  // before "/" (0x2F). So "a b" and "a.txt" stand between the folder "a" and its contents, but a
  // folder still precedes what is in it, being a prefix of it.
  EXPECT_EQ(rels, (std::vector<std::string>{"a/", "a b", "a.txt", "a/b/", "a/b/c", "empty/", "ten", "to-ten"}));
  EXPECT_EQ(w->left_out, 4u) << "the link to a folder, the dangling link, the FIFO and the name that is not UTF-8";
  // A link to a file is reported with its target's size and time: 10 bytes, not the 3 of the link
  // text "ten".
  EXPECT_EQ(w->entries.back(), (sftp::WalkEntry{"to-ten", 10, 1600000000, false}));
  EXPECT_EQ(w->entries[0].size, 0u);
  auto missed = w->missed;
  // Sorted here so that the test doesn't depend on the order in which entries were missed.
  std::sort(missed.begin(), missed.end());
  EXPECT_EQ(missed, (std::vector<std::string>{"bad\xEF\xBF\xBD", "dangling", "fifo", "to-a"}));
  // A folder below the root that can't be listed is reported, not fatal; the root itself is.
  auto shut = run(sftp::walk(c, d + "/u"));
  ASSERT_TRUE(shut) << shut.error().message;
  EXPECT_EQ(shut->missed, (std::vector<std::string>{"shut"}));
  EXPECT_EQ(shut->left_out, 1u);
  // "ok" and "shut": the closed folder is itself an entry, and only its contents are missing.
  EXPECT_EQ(shut->entries.size(), 2u);
  auto root_shut = run(sftp::walk(c, d + "/u/shut"));
  ASSERT_FALSE(root_shut);
  EXPECT_EQ(root_shut.error().message, d + "/u/shut: Permission denied");
  // A refusal from the server is a status reply, not a fault of the channel.
  EXPECT_FALSE(root_shut.error().transport());
  auto empty = run(sftp::walk(c, d + "/t/empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST_F(Sftp, WalkStopsAfterTwoHundredThousandEntries) {
  // On a tmpfs of its own when this process may mount one; the files cost no disk then.
  const auto dir = testsupport::scratch_dir("files-walk-cap") / "many";
  std::filesystem::create_directories(dir);
  // Mounting needs privileges; without them the files are made in the plain directory. 250000
  // inodes leave room for the 200000 files, the root and the extra one, and empty files take no
  // data space.
  const bool mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=32m,nr_inodes=250000,mode=0755") == 0;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  // Each descriptor is closed at once, so the loop doesn't run into the limit on open files.
  for (size_t i = 0; i < sftp::kWalkLimit; ++i) ::close(::openat(dfd, std::to_string(i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ::close(dfd);
  ::chmod(dir.c_str(), 0755);
  auto s = connect(*sshd_);
  ASSERT_TRUE(s);
  auto c = client(s);
  auto full = run(sftp::walk(c, dir.string()));
  ASSERT_TRUE(full) << full.error().message;
  // Exactly the limit is still allowed. One more file makes the whole walk fail instead of
  // returning a shortened list.
  EXPECT_EQ(full->entries.size(), sftp::kWalkLimit);
  { std::ofstream f(dir / "one-more"); }
  auto over = run(sftp::walk(c, dir.string()));
  EXPECT_EQ(over ? "(listed)" : over.error().message, dir.string() + " has more than 200000 entries");
  // The lazy unmount succeeds even if something still has the directory open.
  if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  else std::filesystem::remove_all(dir);
}

TEST_F(Sftp, CopyAndDeleteWithTheirRefusals) {
  peers::AccountDir dir(*user_, "copydel");
  const std::string d = dir.str();
  // Modes and times are set explicitly so that the copy can be checked for them. The read-only
  // folder keep/shut makes its file undeletable for the account, and tree/out points out of the
  // tree to be deleted.
  as_user("cd " + peers::q(d) + " && mkdir -p src/in keep/shut && printf data > src/f && chmod 0640 src/f"
          " && touch -d @1600000000 src/f && ln -s f src/lf && ln -s in src/ld && chmod 0750 src"
          " && printf x > exists && ln -s nowhere dang && printf y > keep/shut/stay && chmod 0555 keep/shut"
          " && mkdir tree && printf z > tree/a && mkdir tree/sub && printf w > tree/sub/b && ln -s ../src tree/out");
  auto s = connect(*sshd_);
  ASSERT_TRUE(s);
  auto cp = [&](const std::string& from, const std::string& to) { return run(sftp::copy(s, from, to)); };
  EXPECT_EQ(cp("  ", "x").error(), "Enter a name");
  EXPECT_EQ(s->sftp_opened(), 0u) << "refused before any SFTP work";
  EXPECT_EQ(cp(d + "/src", d + "/src/deeper").error(), "Can't copy " + d + "/src into itself");
  EXPECT_EQ(cp(d + "/src/f", d + "/exists").error(), "EEXIST: " + d + "/exists already exists");
  EXPECT_EQ(cp(d + "/src/f", d + "/dang").error(), "EEXIST: " + d + "/dang already exists");
  EXPECT_EQ(cp(d + "/src/f", d + "/src").error(), "EEXIST: " + d + "/src already exists");
  EXPECT_EQ(cp(d + "/src/f", d + "/no/f").error(), d + "/no/f: No such file or directory");
  // srcb begins with the same letters as src but is not inside it, so the refusal to copy a folder
  // into itself must compare whole path components.
  EXPECT_EQ(cp(d + "/src", d + "/srcb").value(), d + "/srcb");
  // stat doesn't follow links, so "regular file" for srcb/lf shows that the link was copied as its
  // target's content, mode and time. ld, a link to a folder, is left out, while the empty folder
  // "in" is copied. The expected time of srcb is read from srcb itself, so for the folder only
  // mode and type are really checked.
  EXPECT_EQ(peers::sh_out("cd " + peers::q(d) + " && stat -c '%n %a %F %Y' srcb srcb/f srcb/lf && ls srcb"),
            "srcb 750 directory " + peers::sh_out("stat -c %Y " + peers::q(d + "/srcb")) +
                "\nsrcb/f 640 regular file 1600000000\nsrcb/lf 640 regular file 1600000000\nf\nin\nlf");
  EXPECT_EQ(peers::read_file(d + "/srcb/lf"), "data");
  const std::string rel = d.substr(user_->home.string().size() + 1);
  // A path without "~" or a leading slash starts from home here, and the result is absolute and
  // without the trailing slash.
  EXPECT_EQ(cp("~/" + rel + "/src/f", rel + "/copied/").value(), d + "/copied");

  auto del = [&](const std::string& p) { return run(sftp::delete_path(s, p)); };
  const std::string home = user_->home.string();
  // The path is resolved before it is judged, so different spellings of home and of the root are
  // refused alike; d + "/.." is home because d lies directly in it.
  for (auto [path, refused] : std::vector<std::pair<std::string, std::string>>{
           {" ", "Refusing to delete an empty path"}, {"~", "Refusing to delete " + home},
           {".", "Refusing to delete " + home}, {"/", "Refusing to delete /"}, {"///", "Refusing to delete /"},
           {"~/.", "Refusing to delete " + home}, {d + "/..", "Refusing to delete " + home}})
    EXPECT_EQ(del(path).error(), refused) << path;
  EXPECT_TRUE(del(d + "/tree/out"));
  EXPECT_TRUE(std::filesystem::exists(d + "/src/f")) << "a link to a folder goes as a link";
  EXPECT_TRUE(del(d + "/tree"));
  EXPECT_FALSE(std::filesystem::exists(d + "/tree"));
  // Removing a file needs write permission on its folder, which mode 0555 denies. The error names
  // the entry that failed, not the path that was asked for.
  EXPECT_EQ(del(d + "/keep").error(), d + "/keep/shut/stay: Permission denied");
  EXPECT_TRUE(std::filesystem::exists(d + "/keep/shut/stay"));
  EXPECT_EQ(del(d + "/none").error(), d + "/none: No such file or directory");
  EXPECT_EQ(s->sftp_opened(), 1u);
}

TEST_F(Sftp, ABrokenChannelIsRetriedOnlyForReads) {
  // Uses the separate sftp-server program, so that the SFTP side can be killed while the SSH
  // connection lives on.
  peers::Sshd server("files-sftp-server", std::string("ListenAddress ") + kSshdAddress +
                                              "\nSubsystem sftp /usr/lib/openssh/sftp-server");
  peers::AccountDir dir(*user_, "broken");
  const std::string d = dir.str();
  auto s = connect(server);
  ASSERT_TRUE(s);
  const auto id = registered(s);
  // Opens the first channel, which starts the process that kill_server looks for.
  ASSERT_TRUE(run(remote_fs::list_directory(headless_app(), id, d)));
  // The session's sftp-server process: a descendant of this test's sshd.
  auto kill_server = [&] {
    // Follows the parents of each sftp-server upwards and prints those that lead to this daemon's
    // pid, so that other servers on the machine are left alone.
    auto pid = peers::sh_out("for p in $(pgrep -x sftp-server); do a=$p; while [ \"$a\" -gt 1 ]; do"
                      " [ \"$a\" = " + std::to_string(server.pid()) + " ] && echo $p; a=$(ps -o ppid= -p $a | tr -d ' ');"
                      " [ -n \"$a\" ] || break; done; done");
    ASSERT_FALSE(pid.empty());
    // A line break would mean several processes; exactly one must match before its number is used
    // for the kill.
    ASSERT_EQ(pid.find('\n'), std::string::npos);
    ::kill(std::stoi(pid), SIGKILL);
    // Dead, not only signalled: gone, or a zombie waiting for its parent.
    const auto proc = "/proc/" + pid + "/stat";
    // The state letter follows the command name, as in "4242 (sftp-server) Z 4200". The name may
    // itself contain parentheses, so the last ")" is searched for, and the state is two characters
    // after it. An empty read means that the process is gone.
    auto dead = [&] {
      auto st = peers::read_file(proc);
      auto close = st.rfind(')');
      return st.empty() || (close != std::string::npos && st.compare(close + 2, 1, "Z") == 0);
    };
    // Waits at most 1000 times 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && !dead(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(dead());
  };
  kill_server();
  auto listed = run(remote_fs::list_directory(headless_app(), id, d));
  EXPECT_TRUE(listed) << listed.error();
  // The listing met the dead channel, opened a second one and was repeated there, without the
  // caller seeing an error.
  EXPECT_EQ(s->sftp_opened(), 2u);
  kill_server();
  auto saved = run(remote_fs::save_file(headless_app(), id, d + "/f", "x"));
  EXPECT_TRUE(!saved && saved.error().starts_with("File transfer failed: ")) << (saved ? "saved" : saved.error());
  EXPECT_EQ(s->sftp_opened(), 2u) << "a change is never sent twice";
  // The failed save didn't reopen the channel, but the session stays usable: the next operation
  // opens the third one.
  EXPECT_TRUE(run(remote_fs::save_file(headless_app(), id, d + "/f", "x")));
  EXPECT_EQ(s->sftp_opened(), 3u);
}

TEST_F(Sftp, AServerWithoutSftp) {
  // No Subsystem line, so login succeeds and only the request for SFTP is refused. The user gets a
  // plain explanation instead of a protocol error.
  peers::Sshd plain("files-no-sftp", std::string("ListenAddress ") + kSshdAddress);
  auto s = connect(plain);
  ASSERT_TRUE(s);
  const auto id = registered(s);
  EXPECT_EQ(run(remote_fs::list_directory(headless_app(), id, "")).error(),
            "The server doesn't allow SFTP for this account, so file operations are unavailable");
}
