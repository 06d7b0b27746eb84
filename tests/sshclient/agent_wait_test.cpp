// The SSH agent never holds a runtime thread. With a runtime of one thread, a sign-in waiting on
// an agent that never answers (a key waiting for a touch or a PIN) leaves another session's
// commands running, and cancelling that connect ends it with "Connection cancelled" at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "sshclient/session.hpp"
#include "sshclient/wire.hpp"
#include "support/process.hpp"
#include "support/trusting_ui.hpp"

namespace asio = boost::asio;
using namespace sshclient;
using namespace sshclient::connect;
using namespace std::chrono_literals;

namespace {

void put_u32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}

// An agent on a Unix socket that answers the key list with one key (or nothing at all when
// `silent`) and never answers a signature request. It remembers the last request type it got.
class StandInAgent {
 public:
  StandInAgent(std::filesystem::path socket, std::string blob, bool silent)
      : path_(std::move(socket)), blob_(std::move(blob)), silent_(silent) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("stand-in agent: bind");
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInAgent() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : talks_) t.join();
    for (int fd : clients_) ::close(fd);
  }
  // Waits until a request of this type has come (and been left unanswered, for a signature).
  bool asked(uint8_t type) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 20s, [&] { return last_ == type; });
  }

 private:
  void serve() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      clients_.push_back(fd);
      talks_.emplace_back([this, fd] { talk(fd); });
    }
  }
  void talk(int fd) {
    for (;;) {
      char head[5];
      if (!read_all(fd, head, 5)) return;
      const uint32_t n = (uint8_t(head[0]) << 24) | (uint8_t(head[1]) << 16) | (uint8_t(head[2]) << 8) | uint8_t(head[3]);
      std::string rest(n - 1, '\0');
      if (n > 1 && !read_all(fd, rest.data(), rest.size())) return;
      const auto type = static_cast<uint8_t>(head[4]);
      {
        std::lock_guard lk(m_);
        last_ = type;
      }
      cv_.notify_all();
      if (silent_ || type != 11) continue;  // a signature (13) waits for ever
      std::string body(1, char(12));
      put_u32(body, 1);
      put_u32(body, static_cast<uint32_t>(blob_.size()));
      body += blob_;
      put_u32(body, 3);
      body += "key";
      std::string m;
      put_u32(m, static_cast<uint32_t>(body.size()));
      m += body;
      if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return;
    }
  }
  static bool read_all(int fd, char* p, size_t n) {
    while (n) {
      auto k = ::recv(fd, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }

  std::filesystem::path path_;
  std::string blob_;
  bool silent_;
  int listen_ = -1;
  std::vector<int> clients_;  // held open: the agent never hangs up either
  std::vector<std::thread> talks_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  int last_ = -1;
};

class AgentWait : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sshd_ = new peers::Sshd("agent-wait"); }
  static void TearDownTestSuite() { delete sshd_; }
  void SetUp() override {
    dir_ = testsupport::scratch_dir("agent-wait");
    old_sock_ = getenv("SSH_AUTH_SOCK") ? getenv("SSH_AUTH_SOCK") : "";
  }
  void TearDown() override {
    if (old_sock_.empty()) unsetenv("SSH_AUTH_SOCK");
    else setenv("SSH_AUTH_SOCK", old_sock_.c_str(), 1);
  }
  ConnectParams root(bool with_key) {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = static_cast<uint16_t>(sshd_->port());
    p.user = "root";
    if (with_key) p.private_key = sshd_->client_key();
    p.known_hosts = dir_ / "known_hosts";
    p.use_agent = !with_key;
    p.try_default_keys = false;
    return p;
  }
  // The public key blob of the key the server accepts.
  std::string accepted_blob() {
    peers::write_file(dir_ / "client", sshd_->client_key());
    std::istringstream line(peers::sh_ok("ssh-keygen -y -f " + peers::q((dir_ / "client").string())));
    std::string type, b64;
    line >> type >> b64;
    return wire::base64_decode(b64).value_or("");
  }

  static inline peers::Sshd* sshd_;
  std::filesystem::path dir_;
  std::string old_sock_;
  asio::thread_pool pool_{1};
};

TEST_F(AgentWait, OtherSessionsGoOnAndCancelEndsTheWait) {
  auto other = asio::co_spawn(pool_, SshSession::connect(pool_.get_executor(), root(true),
                                                         std::make_shared<testsupport::TrustingUi>(), {}, "/tmp"),
                              asio::use_future).get();
  ASSERT_TRUE(other) << other.error().message;

  struct Case {
    const char* name;
    bool silent;
    uint8_t waits_on;  // the request left unanswered: the key list, or a signature
  } cases[] = {{"agent that never answers", true, 11}, {"key that waits for a touch", false, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInAgent agent(dir_ / (std::string("agent-") + (c.silent ? "silent" : "sign")), accepted_blob(), c.silent);
    setenv("SSH_AUTH_SOCK", (dir_ / (std::string("agent-") + (c.silent ? "silent" : "sign"))).c_str(), 1);
    shell::CancellationToken cancel;
    auto waiting = asio::co_spawn(pool_, SshSession::connect(pool_.get_executor(), root(false),
                                                             std::make_shared<testsupport::TrustingUi>(), cancel, "/tmp"),
                                  asio::use_future);
    ASSERT_TRUE(agent.asked(c.waits_on));

    // The only runtime thread is free: the other session's command runs and answers.
    auto echo = asio::co_spawn(pool_, (*other)->exec("echo still here", 20s), asio::use_future).get();
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(echo->out, "still here\n");
    // A signature has no limit but the agent's 30 seconds: the connect is still waiting.
    if (c.waits_on == 13) EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

    cancel.cancel();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    auto r = waiting.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::cancelled);
    EXPECT_EQ(r.error().message, "Connection cancelled");
  }
  (*other)->close();
}

}  // namespace
