// Faults injected into real transfers against a real sshd on a loopback address that does not
// read as this computer, reached directly or through a socat relay that is cut or frozen: the
// target a transfer replaces is whole after every fault, and no partial stays where the server
// still answers. Moves remove only what arrived unchanged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "support/event_log.hpp"
#include "transfers/transfer_fixture.hpp"
#include "transfers/transfers.hpp"

using nlohmann::json;
using namespace transfertest;

namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
std::string remote_partial(const std::filesystem::path& p) { return transfers::remote_partial(p.string()); }

// The first progress event of `id` from the `from`th event of the log on.
std::optional<json> first_progress(const std::vector<testsupport::Event>& all, const std::string& id, size_t from) {
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].name == "transfer-progress" && all[i].payload.value("id", "") == id) return all[i].payload;
  return std::nullopt;
}

// The resume records a core keeps in its data folder.
std::vector<json> records_in(const std::filesystem::path& home) {
  std::vector<json> out;
  std::error_code ec;
  for (const auto& app : std::filesystem::directory_iterator(home / "data", ec))
    for (const auto& e : std::filesystem::directory_iterator(app.path() / "transfer-resume", ec))
      if (e.path().extension() == ".json" && !e.path().filename().string().starts_with("."))
        out.push_back(json::parse(peers::read_file(e.path()), nullptr, false));
  return out;
}

// A free port on the test address.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, kSshdAddress, &a.sin_addr);
  socklen_t len = sizeof a;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kSshdAddress, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// socat between the test address and the sshd: each relayed connection is a child of the
// listener, so cutting or freezing the children breaks the link and nothing else.
class SocatRelay {
 public:
  explicit SocatRelay(int target) {
    for (int attempt = 0; attempt < 5 && !daemon_; ++attempt) {
      port_ = free_port();
      auto d = std::make_unique<peers::Daemon>(
          std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=" + kSshdAddress + ",reuseaddr,fork",
                                   std::string("TCP:") + kSshdAddress + ":" + std::to_string(target)},
          testsupport::scratch_dir("socat") / "log");
      if (eventually([&] { return accepts(port_); }, 10000ms)) daemon_ = std::move(d);
    }
    if (!daemon_) throw std::runtime_error("socat did not listen");
  }
  int port() const { return port_; }
  void signal_links(int sig) { peers::sh("pkill -" + std::to_string(sig) + " -P " + std::to_string(daemon_->pid())); }
  void cut() { signal_links(SIGKILL); }
  void freeze() { signal_links(SIGSTOP); }
  void thaw() { signal_links(SIGCONT); }

 private:
  int port_ = 0;
  std::unique_ptr<peers::Daemon> daemon_;
};

class TransferFaults : public TransferPeers<TransferFaults> {
 protected:
  static void SetUpTestSuite() {
    // The OpenSSH engine's write waits at the gate, as on a slow connect.
    start_peers("transfer-faults", "exec cat");
    // A server whose sftp-server may write files of at most 1 MiB: a full disk for the upload.
    full_ = new peers::Sshd("transfer-full", std::string("ListenAddress ") + kSshdAddress +
                                                 "\nSubsystem sftp /bin/sh -c 'trap \"\" XFSZ; ulimit -f 2048; exec "
                                                 "/usr/lib/openssh/sftp-server'");
  }
  static void TearDownTestSuite() {
    delete full_;
    stop_peers();
  }

  void SetUp() override {
    relay_ = std::make_unique<SocatRelay>(sshd_->port());
    start_core("transfer-faults", {{relay_->port(), sshd_->host_key_line()}, {full_->port(), full_->host_key_line()}});
  }
  void TearDown() override {
    relay_->thaw();
    stop_core();
  }

  using TransferPeers::connect;
  void connect(const std::string& id, const std::string& backend, bool relayed) {
    connect(id, backend, relayed ? relay_->port() : sshd_->port(), sshd_->client_key());
  }
  std::string upload(const std::string& id, const std::string& sid, const std::filesystem::path& from,
                     const std::filesystem::path& to, bool resume = false) {
    return copy("transfer_upload", id, sid, from.string(), to.string(), true, resume);
  }
  // The file an upload replaces (owner-only, so that a new file's bits would show) and its source.
  struct Pair {
    std::filesystem::path source, target;
    std::string old;
  };
  Pair pair(const std::string& name, size_t size) {
    Pair p{dir_ / (name + ".src"), dir_ / (name + ".dst"), {}};
    write_random(p.source, size, 11, std::filesystem::perms(0644));
    write_random(p.target, 100000, 12, std::filesystem::perms(0600));
    p.old = sha(p.target);
    return p;
  }
  void expect_whole(const Pair& p) {
    EXPECT_EQ(sha(p.target), p.old);
    EXPECT_EQ(mode_of(p.target), 0600u);
  }

  static inline peers::Sshd* full_;
  std::unique_ptr<SocatRelay> relay_;
  // Cores killed on purpose; their homes stay while the next core runs there.
  std::vector<std::unique_ptr<testsupport::ServedCore>> crashed_;
};

constexpr size_t kBig = 64 << 20;

}  // namespace

TEST_F(TransferFaults, AnUploadCutHalfWayKeepsTheOldFileUntilTheRetryIsWhole) {
  testsupport::EventsClient events(core_->origin(), core_->token());
  for (const char* backend : {"builtin", "openssh"}) {
    SCOPED_TRACE(backend);
    const bool builtin = std::string(backend) == "builtin";
    const std::string sid = std::string("cut-") + backend, id = "x" + sid;
    connect(sid, backend, true);
    const auto p = pair(sid, kBig);
    const auto part = remote_partial(p.target);
    auto running = std::async(std::launch::async, [&] { return upload(id, sid, p.source, p.target); });
    ASSERT_TRUE(eventually([&] { return size_of(part) >= (4u << 20); }, 60000ms, 1ms));
    // Held while the link is cut, so that the cut comes before the last byte on a fast engine.
    control("transfer_pause", {{"id", id}, {"paused", true}});
    expect_whole(p);
    relay_->cut();
    control("transfer_pause", {{"id", id}, {"paused", false}});
    ASSERT_EQ(running.wait_for(40s), std::future_status::ready) << "a cut link ends the upload";
    const std::string failed = running.get();
    EXPECT_NE(failed, quoted("Cancelled"));
    EXPECT_EQ(failed.front(), '"') << failed;
    expect_whole(p);
    // The OpenSSH engine starts the file again, so the server, which still answers, keeps
    // nothing; the built-in engine's partial stays, behind a link that is gone, for the resume.
    EXPECT_EQ(exists(part), builtin);
    const uint64_t kept = size_of(part);
    // Again over a direct link: the new file takes the old one's place and permission bits.
    const std::string again = sid + "-again";
    connect(again, backend, false);
    const size_t seen = events.log().snapshot().size();
    EXPECT_EQ(upload(id, again, p.source, p.target, true), summary(kBig));
    EXPECT_EQ(sha(p.target), sha(p.source));
    EXPECT_EQ(mode_of(p.target), 0600u);
    EXPECT_FALSE(exists(part));
    // It continued after what the server had confirmed, which the partial holds.
    ASSERT_TRUE(events.log().wait_for([&](const auto& all) { return first_progress(all, id, seen).has_value(); }));
    const uint64_t resumed = first_progress(events.log().snapshot(), id, seen)->at("bytes").get<uint64_t>();
    if (builtin) {
      EXPECT_GT(resumed, 0u);
      EXPECT_LE(resumed, kept);
    } else {
      EXPECT_EQ(resumed, 0u);
    }
  }
}

TEST_F(TransferFaults, ACancelOnAFrozenLinkStopsAtOnceAndRemovesOnlyItsPartial) {
  for (const char* backend : {"builtin", "openssh"}) {
    SCOPED_TRACE(backend);
    const std::string sid = std::string("frozen-") + backend;
    connect(sid, backend, true);
    const auto p = pair(sid, kBig);
    auto running = std::async(std::launch::async, [&] { return upload("x" + sid, sid, p.source, p.target); });
    ASSERT_TRUE(eventually([&] { return size_of(remote_partial(p.target)) >= (2u << 20); }, 60000ms, 1ms));
    relay_->freeze();
    control("transfer_cancel", {{"id", "x" + sid}});
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready) << "the cancel waits for no frozen link";
    EXPECT_EQ(running.get(), quoted("Cancelled"));
    expect_whole(p);
    relay_->thaw();
    EXPECT_TRUE(eventually([&] { return !exists(remote_partial(p.target)); }));
    expect_whole(p);
  }
}

TEST_F(TransferFaults, AKilledSshChildAFullDiskAndACancelledConnectLeaveTheTargetWhole) {
  connect("o", "openssh", false);
  connect("full", "builtin", full_->port(), full_->client_key());
  const auto killed = pair("killed", kBig);
  auto running = std::async(std::launch::async, [&] { return upload("xk", "o", killed.source, killed.target); });
  ASSERT_TRUE(eventually([&] { return size_of(remote_partial(killed.target)) >= (2u << 20); }, 60000ms, 1ms));
  // Held while its child is killed, so that the kill comes before the last byte.
  control("transfer_pause", {{"id", "xk"}, {"paused", true}});
  peers::sh("pkill -KILL -P " + std::to_string(core_->pid()) + " -x ssh");
  control("transfer_pause", {{"id", "xk"}, {"paused", false}});
  const std::string failed = running.get();
  EXPECT_NE(failed, quoted("Cancelled"));
  expect_whole(killed);
  // The server still answers, so the run took its partial away before it answered.
  EXPECT_FALSE(exists(remote_partial(killed.target)));

  // The server refuses to write past 1 MiB.
  const auto full = pair("full", 4 << 20);
  const std::string refused = upload("xf", "full", full.source, full.target);
  EXPECT_NE(refused, quoted("Cancelled"));
  EXPECT_NE(refused.find(full.target.string()), std::string::npos) << refused;
  expect_whole(full);
  EXPECT_FALSE(exists(remote_partial(full.target)));

  // Cancelled while ssh is still connecting: nothing on the server is touched.
  const auto slow = pair("slow", 1000);
  gate_->shut();
  auto waiting = std::async(std::launch::async, [&] { return upload("xs", "o", slow.source, slow.target); });
  ASSERT_TRUE(eventually([&] {
    return peers::sh("pgrep -P " + std::to_string(core_->pid()) + " -f 'exec cat'").status == 0;
  }));
  control("transfer_cancel", {{"id", "xs"}});
  EXPECT_EQ(waiting.get(), quoted("Cancelled"));
  gate_->open();
  expect_whole(slow);
  EXPECT_FALSE(exists(remote_partial(slow.target)));
}

TEST_F(TransferFaults, NewFilesKeepTheSourcesBitsLessGroupAndOtherWriteOnEveryRoute) {
  connect("b", "builtin", false);
  connect("o", "openssh", false);
  connect_local("l");
  const struct {
    unsigned source, made;
  } modes[] = {{0600, 0600}, {0755, 0755}, {0664, 0644}};
  for (const char* sid : {"b", "o", "l"}) {
    for (const char* cmd : {"transfer_upload", "transfer_download"}) {
      // The OpenSSH engine's reader tells no permission bits.
      if (std::string(sid) == "o" && std::string(cmd) == "transfer_download") continue;
      for (const auto& m : modes) {
        SCOPED_TRACE(std::string(sid) + " " + cmd + " " + std::to_string(m.source));
        const auto source = dir_ / ("m-" + std::to_string(m.source));
        write_random(source, 1000, 3, std::filesystem::perms(m.source));
        const auto made = dir_ / (std::string("made-") + sid + cmd + std::to_string(m.source));
        EXPECT_EQ(copy(cmd, "xm", sid, source.string(), made.string(), false),
                  json({{"bytes", 1000}, {"files", 1}, {"skipped", 0}}).dump());
        EXPECT_EQ(mode_of(made), m.made);
        EXPECT_EQ(sha(made), sha(source));
      }
    }
  }
}

TEST_F(TransferFaults, AMoveRemovesOnlyWhatArrivedUnchanged) {
  connect("b", "builtin", false);
  connect_local("l");
  for (const char* sid : {"b", "l"}) {
    for (const char* cmd : {"transfer_upload", "transfer_download"}) {
      SCOPED_TRACE(std::string(sid) + " " + cmd);
      const bool stalled = std::string(sid) == "b";
      const std::string tag = std::string(sid) + "-" + cmd;
      const auto src = dir_ / ("move-" + tag), dst = dir_ / ("moved-" + tag);
      std::filesystem::create_directories(src / "deep" / "er");
      write_random(src / "a-big.bin", stalled ? kBig : 1000, 5, std::filesystem::perms(0644));
      write_random(src / "deep" / "er" / "tool", 5000, 6, std::filesystem::perms(0755));
      write_random(src / "z-later.txt", 100, 7, std::filesystem::perms(0644));
      const std::string tool = sha(src / "deep" / "er" / "tool");
      const std::string id = "xmv-" + tag;
      auto running = std::async(std::launch::async, [&] { return copy(cmd, id, sid, src.string(), dst.string(), false, false, true); });
      if (stalled) {
        // The move is paused once under way; the source changes meanwhile.
        const auto part = std::string(cmd) == "transfer_download" ? transfers::local_partial((dst / "a-big.bin").string())
                                                                 : remote_partial(dst / "a-big.bin");
        ASSERT_TRUE(eventually([&] { return size_of(part) >= (1u << 20); }, 60000ms, 1ms));
        control("transfer_pause", {{"id", id}, {"paused", true}});
        peers::write_file(src / "z-later.txt", "rewritten", 0644);
        peers::sh_ok("touch -d @1500000000 " + peers::q((src / "z-later.txt").string()));
        peers::write_file(src / "deep" / "new.txt", "new", 0644);
        control("transfer_pause", {{"id", id}, {"paused", false}});
      }
      const json done = json::parse(running.get());
      EXPECT_EQ(done.value("skipped", 0u), stalled ? 2u : 0u) << done;
      EXPECT_EQ(done.value("notes", json::array()),
                stalled ? json::array({"Kept 2 items that changed during the move"}) : json::array());
      // What arrived unchanged is gone from the source; what changed or appeared stays with
      // its folders.
      EXPECT_FALSE(std::filesystem::exists(src / "a-big.bin"));
      EXPECT_FALSE(std::filesystem::exists(src / "deep" / "er"));
      if (stalled) {
        EXPECT_EQ(peers::read_file(src / "z-later.txt"), "rewritten");
        EXPECT_EQ(peers::read_file(src / "deep" / "new.txt"), "new");
      } else {
        EXPECT_FALSE(std::filesystem::exists(src));
      }
      EXPECT_EQ(sha(dst / "deep" / "er" / "tool"), tool);
      EXPECT_EQ(mode_of(dst / "deep" / "er" / "tool"), 0755u);
      EXPECT_EQ(size_of(dst / "a-big.bin"), stalled ? kBig : 1000u);
    }
  }
}

TEST_F(TransferFaults, AfterACrashTheFinalNameIsUntouchedAndTheSameTransferContinuesFromItsRecord) {
  for (const char* cmd : {"transfer_download", "transfer_upload"}) {
    SCOPED_TRACE(cmd);
    const bool up = std::string(cmd) == "transfer_upload";
    const auto p = pair(std::string("crash-") + (up ? "up" : "down"), kBig);
    const std::string part = up ? remote_partial(p.target) : transfers::local_partial(p.target.string());
    connect("b", "builtin", false);
    auto running = std::async(std::launch::async, [&] {
      return copy(cmd, "xc", "b", p.source.string(), p.target.string(), true);
    });
    // Held once well under way, so that the crash comes before the file is whole.
    ASSERT_TRUE(eventually([&] { return size_of(part) >= (20u << 20); }, 60000ms, 1ms));
    control("transfer_pause", {{"id", "xc"}, {"paused", true}});
    ASSERT_TRUE(eventually([&] {
      auto r = records_in(core_->home());
      return r.size() == 1 && r[0].value("offset", 0u) > 0;
    }));
    core_->kill_now();
    running.wait();
    const auto records = records_in(core_->home());
    ASSERT_EQ(records.size(), 1u);
    const uint64_t offset = records[0]["offset"];
    expect_whole(p);
    ASSERT_GE(size_of(part), offset);

    // The same transfer under a new id, as the page queues it after the restart.
    crashed_.push_back(std::move(core_));
    core_ = std::make_unique<testsupport::ServedCore>(crashed_.back()->home(), std::vector<std::string>{});
    testsupport::EventsClient events(core_->origin(), core_->token());
    opened_.clear();
    connect("b", "builtin", false);
    EXPECT_EQ(copy(cmd, "xc-again", "b", p.source.string(), p.target.string(), true), summary(kBig));
    EXPECT_EQ(sha(p.target), sha(p.source));
    EXPECT_EQ(mode_of(p.target), 0600u);
    EXPECT_FALSE(exists(part));
    EXPECT_TRUE(records_in(core_->home()).empty());
    ASSERT_TRUE(events.log().wait_for([&](const auto& all) { return first_progress(all, "xc-again", 0).has_value(); }));
    EXPECT_EQ(first_progress(events.log().snapshot(), "xc-again", 0)->at("bytes"), offset);
    stop_core();
    core_ = std::make_unique<testsupport::ServedCore>(crashed_.back()->home(), std::vector<std::string>{});
    opened_.clear();
  }
}
