// The transfer engine's pieces: the job registry and its control, the `ssh` children (stand-ins
// on PATH and the real client), and the endpoints with their byte streams on the three back
// ends against a real sshd on a loopback address that does not read as this computer.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "terminal/pty_builtin.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"
#include "support/headless_app.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using transfers::Endpoint;
using transfers::Fail;
using transfers::JobCtl;

namespace {

using peers::kSshdAddress;

using testsupport::headless_app;

using peers::sh_out;

// The hour is far beyond any test's length, so a test that awaits this and still finishes shows
// that the wait was cut short. Cancelling the timer makes the await throw, and the final value is
// then not reached.
asio::awaitable<int> sleeps_long() {
  asio::steady_timer t(co_await asio::this_coro::executor, 1h);
  co_await t.async_wait(asio::use_awaitable);
  co_return 0;
}
asio::awaitable<int> answers(int v) { co_return v; }

// Stays in place while a Sink or Source is read: the stream's whole content.
asio::awaitable<transfers::Result<std::string>> drain(std::shared_ptr<transfers::ByteReader> r) {
  std::string all;
  for (;;) {
    auto reading = transfers::read_some(r, 65536);
    auto got = co_await std::move(reading);
    if (!got) co_return got;
    // An empty chunk marks the end of the stream, so a reader that gave one early would cut the
    // content short here. The error test comes first because a failed result holds no chunk to
    // look at.
    if (got->empty()) co_return all;
    all += *got;
  }
}

// Signal 0 delivers nothing and only tests whether the process exists. A zombie still counts as
// existing, so ESRCH shows that the child was reaped as well as ended; EPERM does not count as
// gone.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(TransferControl, RegistryLocksAndControl) {
  TransferState st;
  auto first = st.register_job("x1");
  ASSERT_TRUE(first);
  EXPECT_EQ(st.register_job("x1").error(), "This transfer is already running");
  first->first->set_paused(true);
  EXPECT_FALSE(first->first->cancelled());
  { auto moved = std::move(*first); }
  // The block above moves the pair into a local that dies at its closing brace, so the id is freed
  // there even though `first` itself is still in scope.
  EXPECT_TRUE(st.register_job("x1")) << "the guard's end frees the id";

  // A task that fails while holding a map leaves it usable, with its data.
  try {
    auto held = transfers::lock(st.resume_points);
    held->emplace("kept", nullptr);
    // Unwinding destroys `held` before the handler runs, which is what lets the later lock call
    // take the same map again.
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(transfers::lock(st.resume_points)->contains("kept"));

  EXPECT_EQ(Fail::cancelled().message(), "Cancelled");
  EXPECT_EQ(Fail::error("boom").message(), "boom");
}

TEST(TransferControl, CheckpointsWaitWhilePausedAndGuardsEndAtCancel) {
  // The coroutines run on the pool's threads, which leaves the test thread free to block on their
  // futures while it changes the control's flags.
  asio::thread_pool pool(2);
  auto run = [&](asio::awaitable<std::expected<void, Fail>> a) {
    return asio::co_spawn(pool, std::move(a), asio::use_future);
  };
  // Paused twice, cleared once: each write wakes the checkpoint, which reads the flag again.
  auto ctl = JobCtl::make();
  ctl->set_paused(true);
  auto waiting = run(ctl->checkpoint());
  ctl->set_paused(true);
  // A slow machine cannot make this fail: a checkpoint that has not even started also times out.
  // Only one that returned in spite of the pause is caught.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  ctl->set_paused(false);
  // This get has no time limit, so a lost wake-up would show as a hanging test and not as a failed
  // check.
  EXPECT_TRUE(waiting.get());

  // Paused, then cancelled: ends at once without the pause being cleared.
  auto stopped = JobCtl::make();
  stopped->set_paused(true);
  auto held = run(stopped->checkpoint());
  stopped->cancel();
  auto r = held.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  // The temporary control lives until the end of the full expression, and get() is part of it, so
  // the checkpoint finishes before its control goes away.
  EXPECT_TRUE(run(JobCtl::make()->checkpoint()).get());
  // Cancellation sticks: a checkpoint that begins after it fails too, although the pause flag is
  // still set and would otherwise hold it.
  EXPECT_FALSE(run(stopped->checkpoint()).get());

  // A guarded step gives its own value, or Cancelled as soon as the job is cancelled.
  auto g = JobCtl::make();
  EXPECT_EQ(asio::co_spawn(pool, g->guard(answers(7)), asio::use_future).get().value(), 7);
  auto long_step = asio::co_spawn(pool, g->guard(sleeps_long()), asio::use_future);
  // The cancel may land before or after the pool has started the sleep. Both orders must end the
  // step, or the get below would wait the full hour.
  g->cancel();
  auto cancelled = long_step.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(TransferChildren, ScriptsAndExitTexts) {
  // The byte counts catch an accidental edit of a script, such as a lost space or newline, but not
  // a change that keeps the length.
  EXPECT_EQ(remote_fs::kMkdirScript.size(), 34u);
  EXPECT_EQ(transfers::kRemoveScript.size(), 106u);
  EXPECT_EQ(transfers::kReaderScript.size(), 108u);
  EXPECT_EQ(transfers::kWriterScript.size(), 330u);
  EXPECT_EQ(std::string_view(transfers::kFolderRefusal).size(), 136u);
  // The hint starts with its own full stop because it is appended directly, either to the bare
  // failure text or to what ssh wrote.
  const std::string hint =
      ". File transfers for this host use a separate non-interactive connection, so they need key or agent "
      "authentication.";
  struct Case {
    int code;
    std::string err;
    std::optional<std::string> want;
  };
  // Exit code 0 wins over any stderr noise. 255 is the code ssh uses for its own errors, so only
  // those rows carry the hint. Other codes give the trimmed stderr, or the number when stderr is
  // empty. The last row holds a lone 0xE9 byte, which is not valid UTF-8 and comes out as U+FFFD,
  // the bytes EF BF BD.
  for (const auto& c : std::vector<Case>{{0, "noise", std::nullopt},
                                         {255, "", "SSH connection failed" + hint},
                                         {255, " Permission denied \n", "SSH connection failed: Permission denied" + hint},
                                         {1, "", "Remote command failed (exit code 1)"},
                                         {3, "/x is not a regular file\n", "/x is not a regular file"},
                                         {6, "caf\xE9", "caf\xEF\xBF\xBD"}})
    EXPECT_EQ(transfers::judge_exit(c.code, c.err), c.want) << c.code << " " << c.err;
}

TEST(TransferChildren, StandInsEndWithTheirOwnMessagesAndLeaveNoProcess) {
  asio::thread_pool pool(2);
  const auto bin = testsupport::scratch_dir("transfer-standin");
  const char* old = std::getenv("PATH");
  // The value is copied before PATH is changed, since setenv may invalidate the pointer that
  // getenv returned.
  const std::string old_path = old ? old : "/usr/bin:/bin";
  HostConnectionInfo info;
  info.host = "example.invalid";
  info.user = "u";
  // Each call overwrites the `ssh` script in the scratch directory, starts it through the normal
  // spawn path and waits for its verdict, giving "ok" or the error text.
  auto result = [&](const std::string& body) {
    peers::write_file(bin / "ssh", "#!/bin/sh\n" + body + "\n", 0755);
    auto child = transfers::spawn_ssh(info, "true", {}, false);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    // The pid has to be read now, because the child is moved into child_result on the next line.
    const pid_t pid = (*child)->process.pid();
    auto r = asio::co_spawn(pool, transfers::child_result(std::move(*child)), asio::use_future).get();
    EXPECT_TRUE(gone(pid)) << "reaped and gone: " << body;
    return r ? std::string("ok") : r.error();
  };
  ::setenv("PATH", bin.c_str(), 1);
  // This must run before the first call of `result`: PATH names only the scratch directory, which
  // holds no `ssh` until that lambda writes one.
  EXPECT_EQ(transfers::spawn_ssh(info, "true", {}, false).error(),
            "Could not start ssh (No such file or directory). Is the OpenSSH client installed?");
  EXPECT_EQ(result("exit 0"), "ok");
  EXPECT_EQ(result("exit 1"), "Remote command failed (exit code 1)");
  EXPECT_EQ(result("echo '  refused  ' >&2; exit 5"), "refused");
  // Output on both pipes beyond what a pipe holds does not stall the wait.
  EXPECT_EQ(result("/usr/bin/head -c 200000 /dev/zero; /usr/bin/head -c 200000 /dev/zero >&2; exit 0"), "ok");
  // With exec the sleep takes over the shell's pid, so the check in `result` looks at the process
  // that was really still running. The verdict has to come from a time limit, as the script says
  // nothing and does not exit by itself.
  EXPECT_EQ(result("exec /bin/sleep 40"), "ssh did not finish");
  // A name with a leading dash would be read as an option on a command line, so spawn_ssh has to
  // answer with an error instead of a child.
  info.user = "-oProxyCommand=x";
  EXPECT_EQ(transfers::spawn_ssh(info, "true", {}, false).error(), "Username contains invalid characters");
  ::setenv("PATH", old_path.c_str(), 1);
}

namespace {

// Runs the endpoints against one sshd and one account shared by the whole suite, while the thread
// pool and sessions are new for each test. A test registers connection data under a fresh id with
// builtin_id or host_id, and open turns that id into an Endpoint, which is how the back end gets
// chosen.
class TransferEndpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    user_ = new peers::Account(peers::account("qvxfer", "/bin/bash"));
    sshd_ = new peers::Sshd("transfer-ep", std::string("ListenAddress ") + kSshdAddress + "\nSubsystem sftp internal-sftp",
                            "", /*scratch_home=*/false);
    // The client is built from the running sshd, so the server has to exist first; teardown
    // deletes the two in the opposite order.
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    key_ = new std::filesystem::path(*ssh::write_private_key(sshd_->client_key()));
  }
  static void TearDownTestSuite() {
    // The key file is removed while `key_` still holds its path; the deletes follow.
    ssh::remove_key_file(*key_);
    delete client_;
    delete sshd_;
    delete user_;
    delete key_;
  }
  void TearDown() override {
    // Sessions were connected on the pool's executor, so they are closed here, while its threads
    // still exist.
    for (auto& s : sessions_) s->close();
  }
  // Blocks the calling thread until the coroutine ends and rethrows what it threw. Call it from
  // the test thread only: from a pool thread it would tie up a worker that the coroutine may need.
  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(pool_, std::move(a), asio::use_future).get();
  }
  std::shared_ptr<sshclient::SshSession> connect(const peers::Sshd& d) {
    sshclient::connect::ConnectParams p;
    p.host = kSshdAddress;
    p.port = static_cast<uint16_t>(d.port());
    p.user = user_->name;
    p.private_key = d.client_key();
    p.known_hosts = testsupport::scratch_dir("transfer-ep-kh") / "known_hosts";
    // With the agent and default keys off, only the server's client key is offered, so the keys of
    // whoever runs the test cannot change the outcome.
    p.use_agent = p.try_default_keys = false;
    auto r = run(sshclient::SshSession::connect(pool_.get_executor(), std::move(p), std::make_shared<testsupport::TrustingUi>(), {},
                                                std::nullopt));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r) sessions_.push_back(*r);
    return r ? *r : nullptr;
  }
  Endpoint open(const std::string& id) {
    auto ep = run(Endpoint::open(headless_app(), id));
    EXPECT_TRUE(ep) << (ep ? "" : ep.error());
    // The fatal gtest assertions need a void function, so a failed open is recorded as a test
    // failure and the caller goes on with a default Endpoint.
    return ep ? *ep : Endpoint{};
  }
  std::string builtin_id(std::shared_ptr<sshclient::SshSession> s) {
    auto t = std::make_shared<BuiltinTerminal>();
    t->session = std::move(s);
    // `ids_` starts at 0 again in each test, so an id can come back within one process. The
    // assignment through operator[] then replaces the earlier entry.
    const std::string id = "xfer-b" + std::to_string(++ids_) + "-" + std::to_string(::getpid());
    (void)headless_app().state<AppState>().builtin_terminals.with([&](auto& m) { m[id] = t; });
    return id;
  }
  // Host and user together decide which side open picks: "localhost" without a user is this
  // computer, with a user it is an SSH host.
  std::string host_id(const std::string& host, const std::string& user, std::optional<std::string> dir = {}) {
    HostConnectionInfo info;
    info.host = host;
    info.port = static_cast<uint16_t>(sshd_->port());
    info.user = user;
    info.temp_key_file = *key_;
    info.start_dir = std::move(dir);
    const std::string id = "xfer-h" + std::to_string(++ids_) + "-" + std::to_string(::getpid());
    (void)headless_app().state<AppState>().host_infos.with([&](auto& m) { m[id] = info; });
    return id;
  }
  // Two shells read this line. q() here protects it from the outer one, and callers quote the
  // paths inside it for the inner one.
  void as_user(const std::string& line) { peers::sh_ok("su -s /bin/sh " + user_->name + " -c " + peers::q(line)); }
  // What the sink wrote, or its message.
  std::string write_through(const Endpoint& ep, const std::string& path, uint64_t offset, bool exclusive,
                            const std::string& bytes) {
    auto sink = run(ep.writer(path, offset, exclusive));
    if (!sink) return sink.error();
    auto w = sink->get_writer();
    EXPECT_TRUE(w);
    // A failed write is passed through Sink::failure, so that the sink can settle the message. A
    // remote side that refuses early may show up here, before finish is reached.
    if (auto wrote = run(transfers::write_all(*w, bytes)); !wrote)
      return run(transfers::Sink::failure(*sink, path + ": " + wrote.error()));
    // finish consumes the sink, and only its success counts as a completed write.
    auto done = run(transfers::Sink::finish(std::move(*sink)));
    return done ? "ok" : done.error();
  }

  static inline peers::Account* user_;
  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline std::filesystem::path* key_;
  // Declared before `sessions_`, so it is destroyed after them.
  asio::thread_pool pool_{3};
  std::vector<std::shared_ptr<sshclient::SshSession>> sessions_;
  int ids_ = 0;
};

}  // namespace

TEST_F(TransferEndpoints, OpenAndResolve) {
  struct Case {
    std::string host;
    bool local;
  };
  // Blanks around the host are trimmed, but the match is case-sensitive, so "LOCALHOST" goes
  // through SSH. So does the sshd's address, loopback though it is.
  for (const auto& c : std::vector<Case>{{"", true}, {"localhost", true}, {" 127.0.0.1 ", true},
                                         {"LOCALHOST", false}, {kSshdAddress, false}})
    EXPECT_EQ(std::holds_alternative<Endpoint::Local>(open(host_id(c.host, "")).side), c.local) << c.host;
  // A user makes it an SSH host, wherever it is.
  EXPECT_FALSE(std::holds_alternative<Endpoint::Local>(open(host_id("localhost", "u")).side));
  EXPECT_EQ(run(Endpoint::open(headless_app(), "nobody")).error(), "Session is not connected");

  // The null handles are enough because resolve only works on text and the stored home. "~/a/"
  // loses its trailing slash and gains the home, "docs" is taken relative to it, and "///" shrinks
  // to "/" and not to an empty path.
  Endpoint sftp{Endpoint::Sftp{"/home/u", nullptr, nullptr}, &headless_app()};
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"~/a/", "/home/u/a"}, {"docs", "/home/u/docs"}, {"", "/home/u"}, {"///", "/"}, {" /srv/x/ ", "/srv/x"}})
    EXPECT_EQ(sftp.resolve(in), out) << in;
  Endpoint ossh{Endpoint::OpenSsh{}, &headless_app()};
  // This side stores no home directory, so the tilde stays in the path and only the blanks go.
  EXPECT_EQ(ossh.resolve(" ~/a "), "~/a");
  Endpoint local{Endpoint::Local{"/srv/d"}, &headless_app()};
  for (auto in : {"", "~", "."}) EXPECT_EQ(local.resolve(in), "/srv/d") << in;
  // The endpoint has no connection data at all, so the refusal has to come before any attempt to
  // connect.
  EXPECT_EQ(run(ossh.walk("/")).error(), transfers::kFolderRefusal);
}

TEST_F(TransferEndpoints, StreamsAndFileWorkOnEveryBackEnd) {
  peers::AccountDir dir(*user_, "ep");
  const std::string d = dir.str();
  // The files are created as the account that logs in, so both SSH back ends can read and change
  // them.
  as_user("cd " + peers::q(d) + " && printf 0123456789 > ten && mkdir sub && ln -s missing dangling && printf old > old");
  auto s = connect(*sshd_);
  ASSERT_TRUE(s);
  struct Side {
    std::string name;
    Endpoint ep;
  };
  // All three sides work on the same directory, which lets one loop compare them. The order
  // matters, since sides[0] and sides[2] are picked by position after the loop.
  const std::vector<Side> sides = {{"builtin", open(builtin_id(s))},
                                   {"openssh", open(host_id(kSshdAddress, user_->name))},
                                   {"local", open(host_id("localhost", ""))}};
  for (const auto& [name, ep] : sides) {
    SCOPED_TRACE(name);
    const bool ossh = ep.is_openssh();
    auto src = run(ep.reader(d + "/ten", 3));
    ASSERT_TRUE(src) << src.error();
    // The size is that of the whole file, 10, and not the 7 bytes left after offset 3; the stream
    // then gives "3456789".
    EXPECT_EQ(src->second, 10u);
    EXPECT_EQ(run(drain(src->first.reader)).value_or("failed"), "3456789");
    // Where a child feeds the stream, its end alone does not prove success; the exit status does,
    // and it is collected after the drain.
    if (src->first.child) {
      EXPECT_TRUE(run(transfers::child_result(std::move(src->first.child))));
    }
    if (name != "builtin") {
      auto folder = run(ep.reader(d + "/sub", 0));
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error(), ossh ? d + "/sub is not a regular file" : "Cannot read " + d + "/sub: not a regular file");
    }

    // Exclusive creation refuses what is there, on the OpenSSH engine only when the sink ends.
    const std::string eexist = "EEXIST: " + d + "/old already exists";
    EXPECT_EQ(write_through(ep, d + "/old", 0, true, "new"), eexist);
    EXPECT_EQ(peers::read_file(d + "/old"), "old");
    const std::string made = d + "/made-" + name;
    EXPECT_EQ(write_through(ep, made, 0, true, "abc"), "ok");
    if (!ossh) {
      // A resumed write continues its own partial, never the finished file.
      as_user("printf abc > " + peers::q(ep.partial_of(made)));
      // The partial holds 3 bytes and the write starts at offset 3, so "abc" and "de" make
      // "abcde". Finishing puts that under the final name and leaves no partial behind.
      EXPECT_EQ(write_through(ep, made, 3, false, "de"), "ok");
      EXPECT_FALSE(std::filesystem::exists(ep.partial_of(made)));
    }
    EXPECT_EQ(peers::read_file(made), ossh ? "abc" : "abcde");
    // Starting at offset 0 replaces the whole content. Overwriting in place without truncating
    // would leave "zbcde" on the sides that hold "abcde".
    EXPECT_EQ(write_through(ep, made, 0, false, "z"), "ok");
    EXPECT_EQ(peers::read_file(made), "z");

    auto missing = run(ep.stat(d + "/none"));
    ASSERT_TRUE(missing) << missing.error();
    // A missing path is a successful answer with no value, which keeps it apart from a stat that
    // failed.
    EXPECT_EQ(*missing, std::nullopt);
    auto there = run(ep.stat(d + "/sub"));
    ASSERT_TRUE(there && *there);
    EXPECT_TRUE((*there)->is_directory);
    // `sub` already exists, so making a folder that is there counts as success.
    EXPECT_TRUE(run(ep.mkdir(d + "/sub")));
    EXPECT_TRUE(run(ep.mkdir(d + "/new-" + name)));
    EXPECT_TRUE(std::filesystem::is_directory(d + "/new-" + name));
    run(ep.remove_file(made));
    EXPECT_FALSE(std::filesystem::exists(made));
    run(ep.remove_file(d + "/sub"));
    EXPECT_TRUE(std::filesystem::is_directory(d + "/sub")) << "a folder is never removed as a file";
  }

  const auto& sftp = sides[0].ep;
  auto dangling = run(sftp.stat(d + "/dangling"));
  // The link's target is missing, yet stat reports an entry, so the name is not mistaken for a
  // free one.
  ASSERT_TRUE(dangling && *dangling);
  EXPECT_FALSE((*dangling)->is_directory);
  // An existing file in the way is an error, unlike an existing folder, and missing parents are
  // not created.
  EXPECT_FALSE(run(sftp.mkdir(d + "/ten")));
  EXPECT_FALSE(run(sftp.mkdir(d + "/no/such")));
  as_user("touch -d @1600000000 " + peers::q(d + "/ten"));
  // 4294967296 is 2^32, one more than the 32-bit times of SFTP version 3 can hold. Cut to 32 bits
  // it would become 0, so both times must stay as touch left them.
  run(sftp.set_mtime(d + "/ten", 4294967296));
  EXPECT_EQ(sh_out("stat -c '%X %Y' " + peers::q(d + "/ten")), "1600000000 1600000000");
  run(sftp.set_mtime(d + "/ten", 1700000000));
  // SFTP version 3 sends access and modification time as a pair, so here both move.
  EXPECT_EQ(sh_out("stat -c '%X %Y' " + peers::q(d + "/ten")), "1700000000 1700000000");

  // This computer: a FIFO neither hangs a reader nor a writer; times are set without the
  // access time.
  const auto& local = sides[2].ep;
  const std::string fifo = d + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(run(local.reader(fifo, 0)).error(), "Cannot read " + fifo + ": not a regular file");
  EXPECT_TRUE(run(local.writer(fifo, 0, false)).error().starts_with("Cannot write " + fifo + ": ")) << fifo;
  EXPECT_EQ(write_through(local, fifo, 0, true, "x"), "EEXIST: " + fifo + " already exists");
  const std::string link = d + "/dangling";
  // Exclusive creation looks at the name itself, so a link to nothing still counts as existing and
  // its target is not created.
  EXPECT_EQ(write_through(local, link, 0, true, "x"), "EEXIST: " + link + " already exists");
  ::utimensat(AT_FDCWD, (d + "/old").c_str(), nullptr, 0);
  // The null times above set both stamps to now, so the access time differs from 1700000000 and a
  // call that changed it as well would be noticed.
  const auto atime = sh_out("stat -c %X " + peers::q(d + "/old"));
  EXPECT_TRUE(transfers::set_local_mtime(d + "/old", 1700000000));
  EXPECT_EQ(sh_out("stat -c '%X %Y' " + peers::q(d + "/old")), atime + " 1700000000");
  EXPECT_FALSE(transfers::set_local_mtime(d + "/none", 1));
}

TEST_F(TransferEndpoints, OpenSshFailuresCarrySshsOwnWords) {
  // The helper expects open to succeed even for an account that cannot log in; the failure appears
  // once reader starts ssh.
  auto refused = run(open(host_id(kSshdAddress, "qvxnobody")).reader("/etc/hostname", 0));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SSH connection failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("Permission denied"), std::string::npos) << refused.error();
  EXPECT_TRUE(refused.error().ends_with("so they need key or agent authentication.")) << refused.error();
}

TEST_F(TransferEndpoints, RecoverKeepsAHealthyChannelAndResetsAHungOne) {
  // This test stops a server process, so it uses an sshd of its own. The external sftp-server
  // gives a separate process to stop, which internal-sftp would not.
  peers::Sshd server("transfer-ep-hang", std::string("ListenAddress ") + kSshdAddress +
                                             "\nSubsystem sftp /usr/lib/openssh/sftp-server");
  auto s = connect(server);
  ASSERT_TRUE(s);
  const auto ep = open(builtin_id(s));
  // `ep` keeps its client alive to the end of the test, so a new client cannot get the same
  // address and comparing pointers is meaningful.
  const auto* first = std::get<Endpoint::Sftp>(ep.side).sftp.get();
  run(ep.recover());
  EXPECT_EQ(run(s->sftp())->client.get(), first) << "a healthy channel stays";

  // The session's sftp-server process, stopped: REALPATH hangs past the limit.
  const auto pid = sh_out("for p in $(pgrep -x sftp-server); do a=$p; while [ \"$a\" -gt 1 ]; do"
                          " [ \"$a\" = " + std::to_string(server.pid()) + " ] && echo $p; a=$(ps -o ppid= -p $a | tr -d ' ');"
                          " [ -n \"$a\" ] || break; done; done");
  // The shell loop climbs from each sftp-server through its parents and prints only those that
  // descend from this test's sshd, so unrelated ones on the machine are not signalled.
  ASSERT_FALSE(pid.empty());
  // std::stoi would read only the first of several lines, and the wrong process might then be
  // stopped.
  ASSERT_EQ(pid.find('\n'), std::string::npos);
  ::kill(std::stoi(pid), SIGSTOP);
  run(ep.recover());
  ::kill(std::stoi(pid), SIGKILL);
  auto fresh = run(s->sftp());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->client.get(), first);
}
