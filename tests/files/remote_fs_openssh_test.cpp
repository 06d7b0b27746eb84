// The OpenSSH engine's file scripts through the real `ssh` against a real sshd on a loopback
// address that does not read as this computer, for accounts whose login shells are bash and
// dash, and one whose `ls` is busybox's (three-field dates instead of seconds).
#include <unistd.h>

#include <fstream>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "files/remote_fs.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "ssh/ssh.hpp"
#include "registry/state.hpp"
#include "support/headless_app.hpp"
#include "support/process.hpp"

namespace asio = boost::asio;

namespace {

using peers::kSshdAddress;

using testsupport::headless_app;

// Drops just the newlines at the end, so other trailing blanks still count in a comparison. An
// empty string stays empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One account and its login shell, the parameter of the suite. gtest finds PrintTo by
// argument-dependent lookup and uses it to name the case in its messages.
struct Shell {
  std::string account, shell;
  friend void PrintTo(const Shell& s, std::ostream* os) { *os << s.account << " (" << s.shell << ")"; }
};

// Sessions here are host records and no open connections: registered() stores one in AppState, and
// the remote_fs functions take its id. The daemon, client, key file and busybox folder are shared
// by the suite, the pool belongs to each test.
class OpenSshFiles : public ::testing::TestWithParam<Shell> {
 protected:
  // TMPDIR is set first, so that temporary files which honour it land in the scratch folder from
  // the start.
  static void SetUpTestSuite() {
    ::setenv("TMPDIR", testsupport::scratch_dir("files-openssh").c_str(), 1);
    bbox_ = new std::filesystem::path(testsupport::scratch_dir("files-bbox"));
    // busybox picks its applet by the name it is started under, so a link called "ls" is enough.
    // The folder and its parent are opened to 0755 because another account has to reach the link.
    std::filesystem::create_symlink("/bin/busybox", *bbox_ / "ls");
    ::chmod(bbox_->c_str(), 0755);
    ::chmod(bbox_->parent_path().c_str(), 0755);
    // The first three accounts are the suite's parameters; qvfquiet is used by a single step of
    // the second test.
    for (const auto& s : {Shell{"qvfbash", "/bin/bash"}, Shell{"qvfdash", "/bin/dash"}, Shell{"qvfbbox", "/bin/sh"},
                          Shell{"qvfquiet", "/bin/bash"}})
      peers::account(s.account, s.shell);
    // The busybox folder stands first in PATH, so "ls" is found there and other tools in the
    // system folders. The forced /bin/true ends with status 0 and prints nothing, whatever command
    // was sent.
    sshd_ = new peers::Sshd("files-openssh", std::string("ListenAddress ") + kSshdAddress,
                            "Match User qvfbbox\n  SetEnv PATH=" + bbox_->string() + ":/usr/bin:/bin\n"
                            "Match User qvfquiet\n  ForceCommand /bin/true",
                            /*scratch_home=*/false);
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    // The key is written to a file because ssh reads identities from files. The host records point
    // to that file, so it has to stay until the suite ends.
    key_ = new std::filesystem::path(*ssh::write_private_key(sshd_->client_key()));
  }
  static void TearDownTestSuite() {
    // Done before key_ is deleted, since that object holds the path. The client is deleted before
    // the daemon it was made for.
    ssh::remove_key_file(*key_);
    delete client_;
    delete sshd_;
    delete key_;
    delete bbox_;
  }

  // The account's host record registered as an OpenSSH-engine session.
  std::string registered(std::optional<std::string> start = std::nullopt, std::optional<std::string> user = std::nullopt) {
    HostConnectionInfo info;
    info.host = kSshdAddress;
    info.port = static_cast<uint16_t>(sshd_->port());
    // Another user can be named to reach an account that isn't the current parameter.
    info.user = user.value_or(GetParam().account);
    info.temp_key_file = *key_;
    info.start_dir = std::move(start);
    // Unique within one test; the counter starts again with the next fixture object, and the
    // user's name keeps different accounts apart.
    const std::string id = "ossh-" + info.user + "-" + std::to_string(++ids_);
    (void)headless_app().state<AppState>().host_infos.with([&](auto& m) { m[id] = info; });
    return id;
  }
  // Blocks the test's thread until the coroutine has ended on the pool, and rethrows what it
  // threw.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(pool_, std::move(a), asio::use_future).get();
  }

  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline std::filesystem::path* key_;
  static inline std::filesystem::path* bbox_;
  // Destroyed with the fixture, which stops the pool and joins its threads before the next test
  // starts.
  asio::thread_pool pool_{2};
  int ids_ = 0;
};

}  // namespace

TEST_P(OpenSshFiles, ScriptsListReadSaveAndWrite) {
  const auto user = peers::account(GetParam().account, GetParam().shell);
  peers::AccountDir dir(user, "scripts");
  const std::string d = dir.str();
  // The line is quoted for su's shell and the path in it once more. "exact" has 5 * 1024 * 1024 =
  // 5242880 bytes and "over" one more, on either side of the edit limit. Their zeros are turned
  // into "a" so that the size and not the content decides. "utf16" is a byte order mark and "hi"
  // in two-byte units, so it contains zero bytes.
  peers::sh_ok("su -s /bin/sh " + user.name + " -c " +
               peers::q("cd " + peers::q(d) + " && printf hello > 'a b.txt' && touch -d @1700000000 'a b.txt'"
                        " && mkdir sub && ln -s sub link-dir && ln -s missing dangling && mkfifo fifo"
                        " && printf q > \"it's\" && printf '\\377\\376h\\000i\\000' > utf16"
                        " && head -c 5242880 /dev/zero | tr '\\0' a > exact && head -c 5242881 /dev/zero | tr '\\0' a > over"));
  // Selects the expected form of the dates below.
  const bool busybox = user.name == "qvfbbox";
  auto& a = headless_app();
  const auto id = registered();

  auto listed = run(remote_fs::list_directory(a, id, d));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->path, d);
  EXPECT_EQ(listed->parent, user.home.string());
  std::vector<std::string> seen;
  for (const auto& i : listed->items) seen.push_back((i.is_directory ? "d:" : "") + i.name);
  // Folders come first. The link to a folder is listed among the files, which shows that its
  // target isn't looked at.
  EXPECT_EQ(seen, (std::vector<std::string>{"d:sub", "a b.txt", "dangling", "exact", "fifo", "it's", "link-dir",
                                            "over", "utf16"}));
  for (const auto& i : listed->items) {
    // stat is run without following links, so size, mode and owner are those of the link itself.
    auto st = trimmed(peers::sh_ok("stat -c '%s|%A|%U:%G' " + peers::q(d + "/" + i.name)));
    // Sets the expected size of the FIFO to 0 and keeps the mode and owner after the bar.
    if (i.permissions.starts_with("p")) st.replace(0, st.find('|'), "0");
    EXPECT_EQ(std::to_string(i.size) + "|" + i.permissions + "|" + i.owner, st) << i.name;
    if (busybox) {
      EXPECT_EQ(i.mtime, std::nullopt) << i.name;
      // A date such as "Jan 5 2024" has three fields and so two spaces; it is kept as text and no
      // time in seconds is derived from it.
      EXPECT_EQ(std::count(i.modified.begin(), i.modified.end(), ' '), 2) << i.modified;
    } else {
      // A missing time turns into "0" and fails the comparison instead of throwing.
      EXPECT_EQ(std::to_string(i.mtime.value_or(0)), trimmed(peers::sh_ok("stat -c %Y " + peers::q(d + "/" + i.name))));
    }
  }
  if (!busybox) {
    // Item 1 is "a b.txt", the first file after the one folder. Its time 1700000000 is expected as
    // text in UTC.
    EXPECT_EQ(listed->items[1].modified, "2023-11-14 22:13");
  }
  auto home = run(remote_fs::list_directory(a, id, " "));
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->path, user.home.string());
  auto start = run(remote_fs::list_directory(a, registered(d + "/sub"), "."));
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->path, d + "/sub");
  auto none = run(remote_fs::list_directory(a, id, d + "/none"));
  // Checks just that there is some text, since the wording differs between shells. A listing that
  // succeeded would give the empty string and fail.
  EXPECT_NE(none ? std::string() : none.error(), "") << "the shell's own cd message";

  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/a b.txt")).value(), "hello");
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/it's")).value(), "q");
  // A file of exactly the limit opens; the next line shows that one byte more is refused, with its
  // real size in the message.
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/exact")).value().size(), remote_fs::kEditLimit);
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/over")).error(), remote_fs::too_large(remote_fs::kEditLimit + 1));
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/utf16")).error(),
            "This looks like a binary file and can't be opened in the editor");
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/sub")).error(), d + "/sub is not a regular file");

  const std::string rel = d.substr(user.home.string().size() + 1);
  // Saving empty content is valid: it empties the file and reports 0 bytes.
  EXPECT_EQ(run(remote_fs::save_file(a, id, "~/" + rel + "/it's", "")).value(), 0u);
  EXPECT_EQ(peers::read_file(d + "/it's"), "");
  // The answer counts bytes and not characters: "h" takes one and the accented letter two.
  EXPECT_EQ(run(remote_fs::save_file(a, id, d + "/new", "h\xC3\xA9")).value(), 3u);
  EXPECT_EQ(peers::read_file(d + "/new"), "h\xC3\xA9");
  // "YQ==" is base64 for "a". Without the overwrite flag an existing file is refused, and the
  // error names the expanded path, while the success below gives the path back as it was passed.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, "~/" + rel + "/new", "YQ==", false)).error(),
            "EEXIST: " + d + "/new already exists");
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, "~/" + rel + "/new", "AAE=", true)).value(), "~/" + rel + "/new");
  // A new file is never written through a link planted at its path.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, d + "/dangling", "YQ==", false)).error(), "EEXIST: " + d + "/dangling already exists");
  EXPECT_FALSE(std::filesystem::exists(d + "/missing"));
  // "AAE=" decodes to the bytes 0 and 1. The length is given because a string built from the
  // literal alone would stop at the zero byte.
  EXPECT_EQ(peers::read_file(d + "/new"), std::string("\0\1", 2));

  // The record is filled by position, so a field added to HostConnectionInfo ahead of the key
  // would shift the values here.
  auto stat = remote_fs::openssh_stat(
      HostConnectionInfo{kSshdAddress, static_cast<uint16_t>(sshd_->port()), user.name, {}, {}, *key_, {}, {}, {}},
      "~/" + rel);
  ASSERT_TRUE(stat) << stat.error();
  // This engine's stat reports kind, size and path, so time and mode stay empty; a folder has size
  // 0.
  EXPECT_EQ(*stat, (remote_fs::PathInfo{d, true, 0, std::nullopt, std::nullopt}));
}

TEST_P(OpenSshFiles, ScriptsStatChmodRenameDeleteMkdirAndCopy) {
  const auto user = peers::account(GetParam().account, GetParam().shell);
  peers::AccountDir dir(user, "change");
  const std::string d = dir.str(), home = user.home.string();
  const std::string rel = d.substr(home.size() + 1);
  // The "./" in front of the name keeps chmod from taking "-r" for an option.
  peers::sh_ok("su -s /bin/sh " + user.name + " -c " +
               peers::q("cd " + peers::q(d) + " && printf hello > ./-r && chmod 0600 ./-r && mkdir -p src/in"
                        " && printf data > src/f && ln -s missing dangling && printf x > other"));
  auto& a = headless_app();
  const auto id = registered();
  // Works for results of different types: a string value is shown behind an arrow and other
  // successes become "(done)". The choice is made at compile time, so the string branch isn't
  // built for a result without a value.
  auto text = [](const auto& r) -> std::string {
    if (!r) return r.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>) return "->" + *r;
    else return "(done)";
  };

  // A name that starts with "-", relative to the home folder, is no option of chmod.
  const std::string dash = "-r" + std::to_string(::getpid());
  peers::sh_ok("su -s /bin/sh " + user.name + " -c " + peers::q("cd && printf x > ./" + dash));
  EXPECT_EQ(text(run(remote_fs::chmod_path(a, id, dash, 0604))), "(done)");
  EXPECT_EQ(trimmed(peers::sh_ok("stat -c %a " + peers::q(home + "/" + dash))), "604");
  std::filesystem::remove(home + "/" + dash);
  // Goes in with "~" and comes back as a full path; the 4 bytes are the word "data".
  auto info = run(remote_fs::stat_path(a, id, "~/" + rel + "/src/f"));
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->path, d + "/src/f");
  EXPECT_EQ((*info)->size, 4u);

  // "what" labels a failure, and "call" runs later in the loop, so building the table changes
  // nothing on the server.
  struct Step {
    std::string what, answer;
    std::function<std::string()> call;
  };
  // The paths are captured by value because the parameters are gone once mv returns; the rest is
  // captured by reference and outlives the table.
  auto mv = [&](std::string from, std::string to) { return [&, from, to] { return text(run(remote_fs::rename_path(a, id, from, to))); }; };
  auto cp = [&](std::string from, std::string to) { return [&, from, to] { return text(run(remote_fs::copy_remote(a, id, from, to))); }; };
  auto rm = [&](std::string p) { return [&, p] { return text(run(remote_fs::delete_remote(a, id, p))); }; };
  auto md = [&](std::string p) { return [&, p] { return text(run(remote_fs::mkdir_path(a, id, p))); }; };
  // The steps run in this order and build on each other: "copied" is made by one and deleted by a
  // later one, and src has to survive until its copies are done. Renaming a folder onto itself
  // with a slash is answered as existing here, where the built-in engine reports success without
  // sending anything.
  const Step steps[] = {
      {"rename onto a broken link", "EEXIST: " + d + "/dangling already exists", mv(d + "/other", d + "/dangling")},
      {"rename a folder onto itself with a slash", "EEXIST: " + d + "/src/ already exists", mv(d + "/src", d + "/src/")},
      {"rename the home", "Refusing to move " + home, mv("~", d + "/h")},
      {"rename a missing source", d + "/none: No such file or directory", mv(d + "/none", d + "/n2")},
      {"rename", "->" + d + "/moved", mv("~/" + rel + "/other", "~/" + rel + "/moved")},
      {"copy onto a broken link", "EEXIST: " + d + "/dangling already exists", cp(d + "/src/f", d + "/dangling")},
      {"copy into itself", "Can't copy " + d + "/src into itself", cp(d + "/src", d + "/src/in/x")},
      {"copy onto itself", "EEXIST: " + d + "/src already exists", cp(d + "/src", d + "/src")},
      {"copy with ~ forms and a trailing slash", "->" + d + "/copied", cp("~/" + rel + "/src", "~/" + rel + "/copied/")},
      {"blank copy", "Enter a name", cp(" ", d + "/x")},
      {"delete the home", "Refusing to delete " + home, rm("~")},
      {"delete a folder", "(done)", rm(d + "/copied")},
      {"mkdir with parents", "(done)", md(d + "/new/deeper")},
      {"mkdir of an existing folder", "(done)", md(d + "/new")},
  };
  for (const auto& s : steps) EXPECT_EQ(s.call(), s.answer) << s.what;
  // The content has moved along with the name, and the next two checks look for the results of the
  // delete and mkdir steps on the disk.
  EXPECT_EQ(peers::read_file(d + "/moved"), "x");
  EXPECT_FALSE(std::filesystem::exists(d + "/copied"));
  EXPECT_TRUE(std::filesystem::is_directory(d + "/new/deeper"));

  // A server whose command prints nothing never ran the script.
  if (user.name == "qvfbash") {
    // The account's command ends with status 0, so success can't be read from the status alone.
    // The missing marker line is what shows that no copy took place.
    const auto quiet = registered(std::nullopt, std::string("qvfquiet"));
    EXPECT_EQ(text(run(remote_fs::copy_remote(a, quiet, "a", "b"))), "The server didn't run the copy command");
  }
}

// The last argument names each case after its account, which works because gtest wants unique
// names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(LoginShells, OpenSshFiles,
                         ::testing::Values(Shell{"qvfbash", "/bin/bash"}, Shell{"qvfdash", "/bin/dash"},
                                           Shell{"qvfbbox", "/bin/sh"}),
                         [](const auto& info) { return info.param.account; });
