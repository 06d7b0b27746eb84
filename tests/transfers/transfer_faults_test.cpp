// Faults injected into real transfers against a real sshd on a loopback address that does not
// read as this computer, reached directly or through a socat relay that is cut or frozen: the
// target a transfer replaces is whole after every fault, and no partial stays where the server
// still answers. Moves remove only what arrived unchanged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"
#include "transfers/transfers.hpp"

using nlohmann::json;
using testsupport::ServedCore;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAddress = "127.0.0.2";

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 60000ms, std::chrono::milliseconds step = 20ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

void write_random(const std::filesystem::path& p, size_t n, unsigned seed, std::filesystem::perms mode) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  peers::write_file(p, s, 0600);
  std::filesystem::permissions(p, mode);
}

std::string sha(const std::filesystem::path& p) { return peers::sh_out("sha256sum < " + peers::q(p.string())); }
uint64_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
std::string quoted(const std::string& s) { return json(s).dump(); }
std::string remote_partial(const std::filesystem::path& p) { return transfers::remote_partial(p.string()); }
bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// A free port on the test address.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, kAddress, &a.sin_addr);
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
  ::inet_pton(AF_INET, kAddress, &a.sin_addr);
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
          std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=" + kAddress + ",reuseaddr,fork",
                                   std::string("TCP:") + kAddress + ":" + std::to_string(target)},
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

class TransferFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new peers::Sshd("transfer-faults", std::string("ListenAddress ") + kAddress + "\nSubsystem sftp internal-sftp");
    // A server whose sftp-server may write files of at most 1 MiB: a full disk for the upload.
    full_ = new peers::Sshd("transfer-full", std::string("ListenAddress ") + kAddress +
                                                 "\nSubsystem sftp /bin/sh -c 'trap \"\" XFSZ; ulimit -f 2048; exec "
                                                 "/usr/lib/openssh/sftp-server'");
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kAddress);
    // The OpenSSH engine's write waits here, as on a slow connect.
    gate_ = new peers::SshGate("exec cat");
  }
  static void TearDownTestSuite() {
    delete gate_;
    delete client_;
    delete full_;
    delete sshd_;
  }

  void SetUp() override {
    relay_ = std::make_unique<SocatRelay>(sshd_->port());
    core_ = std::make_unique<ServedCore>("transfer-faults");
    std::filesystem::create_directories(core_->home() / ".ssh");
    std::string known;
    for (int port : {sshd_->port(), relay_->port()})
      known += std::string("[") + kAddress + "]:" + std::to_string(port) + " " + sshd_->host_key_line() + "\n";
    known += std::string("[") + kAddress + "]:" + std::to_string(full_->port()) + " " + full_->host_key_line() + "\n";
    peers::write_file(core_->home() / ".ssh" / "known_hosts", known);
    peers::write_file(client_->known_hosts(), peers::read_file(client_->known_hosts()) + known, 0644);
    dir_ = testsupport::scratch_dir("transfer-faults-files");
  }
  void TearDown() override {
    gate_->open();
    relay_->thaw();
    for (auto id : opened_) core_->call("close_terminal_session", json{{"sessionId", id}}.dump());
    EXPECT_EQ(core_->terminate(), 0);
  }

  void connect(const std::string& id, const std::string& backend, int port, const std::string& key) {
    auto r = core_->call("create_ssh_session", json{{"sessionId", id}, {"host", kAddress}, {"port", port},
                                                    {"username", "root"}, {"privateKey", key},
                                                    {"cols", 80}, {"rows", 24}, {"backend", backend}}
                                                   .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    opened_.push_back(id);
  }
  void connect(const std::string& id, const std::string& backend, bool relayed) {
    connect(id, backend, relayed ? relay_->port() : sshd_->port(), sshd_->client_key());
  }
  std::string copy(const std::string& cmd, const std::string& id, const std::string& sid, const std::string& from,
                   const std::string& to, bool overwrite, bool resume = false, bool move = false) {
    const bool up = cmd == "transfer_upload";
    json a{{"id", id}, {"sessionId", sid}, {"overwrite", overwrite}, {"resume", resume}};
    a[up ? "localPath" : "remotePath"] = from;
    a[up ? "remotePath" : "localPath"] = to;
    if (move) a["move"] = true;
    return core_->call(cmd, a.dump()).body;
  }
  std::string upload(const std::string& id, const std::string& sid, const std::filesystem::path& from,
                     const std::filesystem::path& to, bool resume = false) {
    return copy("transfer_upload", id, sid, from.string(), to.string(), true, resume);
  }
  void control(const std::string& cmd, json args) {
    auto r = core_->call(cmd, args.dump());
    ASSERT_EQ(r.body, "null") << cmd;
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

  static inline peers::Sshd* sshd_;
  static inline peers::Sshd* full_;
  static inline peers::SshClient* client_;
  static inline peers::SshGate* gate_;
  std::unique_ptr<SocatRelay> relay_;
  std::unique_ptr<ServedCore> core_;
  std::vector<std::string> opened_;
  std::filesystem::path dir_;
};

constexpr size_t kBig = 64 << 20;

}  // namespace

TEST_F(TransferFaults, AnUploadCutHalfWayKeepsTheOldFileUntilTheRetryIsWhole) {
  for (const char* backend : {"builtin"}) {
    SCOPED_TRACE(backend);
    const std::string sid = std::string("cut-") + backend;
    connect(sid, backend, true);
    const auto p = pair(sid, kBig);
    auto running = std::async(std::launch::async, [&] { return upload("x" + sid, sid, p.source, p.target); });
    ASSERT_TRUE(eventually([&] { return size_of(remote_partial(p.target)) >= (4u << 20); }, 60000ms, 1ms));
    expect_whole(p);
    relay_->cut();
    const std::string failed = running.get();
    EXPECT_NE(failed, quoted("Cancelled"));
    EXPECT_EQ(failed.front(), '"') << failed;
    expect_whole(p);
    // Again over a direct link: the new file takes the old one's place and permission bits.
    const std::string again = sid + "-again";
    connect(again, backend, false);
    EXPECT_EQ(upload("x" + sid, again, p.source, p.target, true),
              json({{"bytes", kBig}, {"files", 1}, {"skipped", 0}}).dump());
    EXPECT_EQ(sha(p.target), sha(p.source));
    EXPECT_EQ(mode_of(p.target), 0600u);
    EXPECT_TRUE(eventually([&] { return !exists(remote_partial(p.target)); }));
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
  peers::sh("pkill -KILL -P " + std::to_string(core_->pid()) + " -x ssh");
  const std::string failed = running.get();
  EXPECT_NE(failed, quoted("Cancelled"));
  expect_whole(killed);

  // The server refuses to write past 1 MiB.
  const auto full = pair("full", 4 << 20);
  const std::string refused = upload("xf", "full", full.source, full.target);
  EXPECT_NE(refused, quoted("Cancelled"));
  EXPECT_NE(refused.find(full.target.string()), std::string::npos) << refused;
  expect_whole(full);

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
  auto r = core_->call("create_ssh_session", R"({"sessionId":"l","host":"localhost","port":22,"username":"",)"
                                             R"("startupCommand":"/bin/sh"})");
  ASSERT_EQ(r.status, 200) << r.body;
  opened_.push_back("l");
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
  auto r = core_->call("create_ssh_session", R"({"sessionId":"l","host":"localhost","port":22,"username":"",)"
                                             R"("startupCommand":"/bin/sh"})");
  ASSERT_EQ(r.status, 200) << r.body;
  opened_.push_back("l");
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
