// The OpenSSH engine's file scripts through the real `ssh` against a real sshd on a loopback
// address that does not read as this computer, for accounts whose login shells are bash and
// dash, and one whose `ls` is busybox's (three-field dates instead of seconds).
#include <unistd.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "remote_fs.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "ssh.hpp"
#include "state.hpp"
#include "support/headless_app.hpp"
#include "support/process.hpp"

namespace asio = boost::asio;

namespace {

constexpr const char* kAddress = "127.0.0.2";

shell::App& app() { return testsupport::headless_app(); }

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// GoogleTest finds PrintTo through the argument's type and uses it to show the parameter in
// failure messages.
struct Shell {
  std::string account, shell;
  friend void PrintTo(const Shell& s, std::ostream* os) { *os << s.account << " (" << s.shell << ")"; }
};

class OpenSshFiles : public ::testing::TestWithParam<Shell> {
 protected:
  // Builds the accounts, the server and the key once for all three parameters; the static pointers
  // below hold them until TearDownTestSuite.
  static void SetUpTestSuite() {
    ::setenv("TMPDIR", testsupport::scratch_dir("files-openssh").c_str(), 1);
    // Busybox picks its applet from the name it is called by, so a link named ls behaves as ls.
    // The folder and its parent are opened to 0755 because another account has to reach the link.
    bbox_ = new std::filesystem::path(testsupport::scratch_dir("files-bbox"));
    std::filesystem::create_symlink("/bin/busybox", *bbox_ / "ls");
    ::chmod(bbox_->c_str(), 0755);
    ::chmod(bbox_->parent_path().c_str(), 0755);
    for (const auto& s : {Shell{"qvfbash", "/bin/bash"}, Shell{"qvfdash", "/bin/dash"}, Shell{"qvfbbox", "/bin/sh"}})
      peers::account(s.account, s.shell);
    // Only qvfbbox gets the folder at the front of its PATH: its ls is busybox's, while other
    // commands still come from /usr/bin and /bin.
    sshd_ = new peers::Sshd("files-openssh", std::string("ListenAddress ") + kAddress,
                            "Match User qvfbbox\n  SetEnv PATH=" + bbox_->string() + ":/usr/bin:/bin",
                            /*scratch_home=*/false);
    client_ = new peers::SshClient(*sshd_);
    // OpenSSH looks up a host on a non-default port as [address]:port, so the entry has to be
    // written in that form.
    std::ofstream(client_->known_hosts(), std::ios::app)
        << "[" << kAddress << "]:" << sshd_->port() << " " << sshd_->host_key_line() << "\n";
    key_ = new std::filesystem::path(*ssh::write_private_key(sshd_->client_key()));
  }
  // The client was built on the server, so it is deleted first.
  static void TearDownTestSuite() {
    ssh::remove_key_file(*key_);
    delete client_;
    delete sshd_;
    delete key_;
    delete bbox_;
  }

  // The account's host record registered as an OpenSSH-engine session.
  std::string registered(std::optional<std::string> start = std::nullopt) {
    HostConnectionInfo info;
    info.host = kAddress;
    info.port = static_cast<uint16_t>(sshd_->port());
    info.user = GetParam().account;
    info.temp_key_file = *key_;
    info.start_dir = std::move(start);
    // The counter keeps ids apart within a test: the first is ossh-qvfbash-1, and a second session
    // with its own start folder gets ossh-qvfbash-2.
    const std::string id = "ossh-" + info.user + "-" + std::to_string(++ids_);
    (void)app().state<AppState>().host_infos.with([&](auto& m) { m[id] = info; });
    return id;
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    // The coroutine runs on the pool while the test's thread blocks on the future; an exception
    // thrown inside it comes out of get().
    return asio::co_spawn(pool_, std::move(a), asio::use_future).get();
  }

  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline std::filesystem::path* key_;
  static inline std::filesystem::path* bbox_;
  asio::thread_pool pool_{2};
  int ids_ = 0;
};

}  // namespace

TEST_P(OpenSshFiles, ScriptsListReadSaveAndWrite) {
  const auto user = peers::account(GetParam().account, GetParam().shell);
  peers::AccountDir dir(user, "scripts");
  const std::string d = dir.str();
  // The account itself creates the files, so owner and group are its own. The script is quoted
  // once more for su. "exact" is 5 MiB (5242880 bytes) and "over" one byte more; utf16 starts with
  // the bytes FF FE and contains NULs.
  peers::sh_ok("su -s /bin/sh " + user.name + " -c " +
               peers::q("cd " + peers::q(d) + " && printf hello > 'a b.txt' && touch -d @1700000000 'a b.txt'"
                        " && mkdir sub && ln -s sub link-dir && ln -s missing dangling && mkfifo fifo"
                        " && printf q > \"it's\" && printf '\\377\\376h\\000i\\000' > utf16"
                        " && head -c 5242880 /dev/zero | tr '\\0' a > exact && head -c 5242881 /dev/zero | tr '\\0' a > over"));
  const bool busybox = user.name == "qvfbbox";
  auto& a = app();
  const auto id = registered();

  auto listed = run(remote_fs::list_directory(a, id, d));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->path, d);
  EXPECT_EQ(listed->parent, user.home.string());
  std::vector<std::string> seen;
  for (const auto& i : listed->items) seen.push_back((i.is_directory ? "d:" : "") + i.name);
  // The folder comes first, then the rest by name. A link to a folder is not marked as one, so
  // link-dir sorts among the files.
  EXPECT_EQ(seen, (std::vector<std::string>{"d:sub", "a b.txt", "dangling", "exact", "fifo", "it's", "link-dir",
                                            "over", "utf16"}));
  for (const auto& i : listed->items) {
    // stat does not follow links here, so a link is compared by its own size: link-dir has 3
    // bytes, the length of "sub".
    auto st = trimmed(peers::sh_ok("stat -c '%s|%A|%U:%G' " + peers::q(d + "/" + i.name)));
    if (i.permissions.starts_with("p")) st.replace(0, st.find('|'), "0");
    EXPECT_EQ(std::to_string(i.size) + "|" + i.permissions + "|" + i.owner, st) << i.name;
    if (busybox) {
      EXPECT_EQ(i.mtime, std::nullopt) << i.name;
      // Three fields mean two spaces, as in "Nov 14 22:13"; such a date gives no seconds, hence
      // the empty mtime.
      EXPECT_EQ(std::count(i.modified.begin(), i.modified.end(), ' '), 2) << i.modified;
    } else {
      EXPECT_EQ(std::to_string(i.mtime.value_or(0)), trimmed(peers::sh_ok("stat -c %Y " + peers::q(d + "/" + i.name))));
    }
  }
  if (!busybox) {
    // Item 1 is "a b.txt", right after the folder. Its time, 1700000000, is 2023-11-14 22:13:20
    // UTC, shown without the seconds.
    EXPECT_EQ(listed->items[1].modified, "2023-11-14 22:13");
  }
  // A blank path means the home folder, and "." below means the session's start folder.
  auto home = run(remote_fs::list_directory(a, id, " "));
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->path, user.home.string());
  auto start = run(remote_fs::list_directory(a, registered(d + "/sub"), "."));
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->path, d + "/sub");
  auto none = run(remote_fs::list_directory(a, id, d + "/none"));
  // The wording depends on the shell, so any message will do; a success maps to an empty string
  // and fails.
  EXPECT_NE(none ? std::string() : none.error(), "") << "the shell's own cd message";

  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/a b.txt")).value(), "hello");
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/it's")).value(), "q");
  // The limit is inclusive: 5242880 bytes open, 5242881 are refused with the size in the message.
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/exact")).value().size(), remote_fs::kEditLimit);
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/over")).error(), remote_fs::too_large(remote_fs::kEditLimit + 1));
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/utf16")).error(),
            "This looks like a binary file and can't be opened in the editor");
  EXPECT_EQ(run(remote_fs::read_file(a, id, d + "/sub")).error(), d + "/sub is not a regular file");

  // Drops the home folder and the slash after it, so that "~/" + rel names the same folder as d.
  const std::string rel = d.substr(user.home.string().size() + 1);
  EXPECT_EQ(run(remote_fs::save_file(a, id, "~/" + rel + "/it's", "")).value(), 0u);
  EXPECT_EQ(peers::read_file(d + "/it's"), "");
  // The result counts bytes, not characters: "h" is one and the accented letter two.
  EXPECT_EQ(run(remote_fs::save_file(a, id, d + "/new", "h\xC3\xA9")).value(), 3u);
  EXPECT_EQ(peers::read_file(d + "/new"), "h\xC3\xA9");
  // Without the overwrite flag an existing file is refused, and the message shows the path with ~
  // expanded. With the flag, the next call returns the path as it was given.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, "~/" + rel + "/new", "YQ==", false)).error(),
            "EEXIST: " + d + "/new already exists");
  // "AAE=" decodes to the bytes 0 and 1, so a NUL must survive the trip.
  EXPECT_EQ(run(remote_fs::write_bytes(a, id, "~/" + rel + "/new", "AAE=", true)).value(), "~/" + rel + "/new");
  EXPECT_EQ(peers::read_file(d + "/new"), std::string("\0\1", 2));

  // Takes the host record directly instead of a session id, and is called without the pool.
  auto stat = remote_fs::openssh_stat(
      HostConnectionInfo{kAddress, static_cast<uint16_t>(sshd_->port()), user.name, {}, {}, *key_, {}, {}, {}},
      "~/" + rel);
  ASSERT_TRUE(stat) << stat.error();
  EXPECT_EQ(*stat, (remote_fs::PathInfo{d, true, 0, std::nullopt, std::nullopt}));
}

// Tests are named by account, since GoogleTest allows only letters, digits and underscores there
// and a shell's path has slashes.
INSTANTIATE_TEST_SUITE_P(LoginShells, OpenSshFiles,
                         ::testing::Values(Shell{"qvfbash", "/bin/bash"}, Shell{"qvfdash", "/bin/dash"},
                                           Shell{"qvfbbox", "/bin/sh"}),
                         [](const auto& info) { return info.param.account; });
