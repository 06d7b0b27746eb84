#include "peers/daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "peers/tools.hpp"
#include "support/process.hpp"

namespace peers {

Daemon::Daemon(std::vector<std::string> argv, const std::filesystem::path& log) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own process group: the children it forks (per-connection servers) go with it.
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
  if (pid_ > 0) (void)::setpgid(pid_, pid_);  // in place before the destructor can signal it
}

Daemon::~Daemon() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  bool reaped = false;
  for (int i = 0; i < 100 && !reaped; ++i) {
    reaped = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child that catches SIGTERM and stays blocked (socat in a write) goes with SIGKILL.
  ::kill(-pid_, SIGKILL);
  if (!reaped) ::waitpid(pid_, nullptr, 0);
}

bool Daemon::wait_port(int port) const {
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Sshd::Sshd(const std::string& name, const std::string& extra, const std::string& tail, bool scratch_home) {
  dir_ = testsupport::scratch_dir("sshd-" + name);
  std::filesystem::create_directories("/run/sshd");
  sh_ok("ssh-keygen -q -t ed25519 -N '' -f " + q((dir_ / "host_ed25519").string()));
  sh_ok("ssh-keygen -q -t ed25519 -N '' -C client -f " + q((dir_ / "client").string()));
  ::chmod(dir_.c_str(), 0755);
  write_file(dir_ / "authorized_keys", read_file(dir_ / "client.pub"), 0644);
  host_key_line_ = read_file(dir_ / "host_ed25519.pub");
  host_key_line_ = host_key_line_.substr(0, host_key_line_.find(' ', host_key_line_.find(' ') + 1));
  port_ = free_port();
  // Remote shells get a scratch HOME: the machine's own start-up files must not run inside a
  // test (a tool's lock left behind by a killed shell stalls every later login). sshd reads
  // only the first SetEnv line, so HOME joins the caller's when there is one.
  const auto home = dir_ / "home";
  std::filesystem::create_directories(home);
  std::string lines = extra;
  const std::string set_env = "SetEnv ";
  const auto at = lines.starts_with(set_env) ? 0 : lines.find("\n" + set_env);
  if (scratch_home && at == std::string::npos) lines = set_env + "HOME=" + home.string() + "\n" + lines;
  else if (scratch_home) lines.insert(at + (at == 0 ? 0 : 1) + set_env.size(), "HOME=" + home.string() + " ");
  // sshd keeps the first value of a keyword, so the caller's lines go first.
  std::string cfg = lines + "\nPort " + std::to_string(port_) +
                    "\nListenAddress 127.0.0.1\nHostKey " + (dir_ / "host_ed25519").string() +
                    "\nPidFile none\nAuthorizedKeysFile " + (dir_ / "authorized_keys").string() +
                    "\nStrictModes no\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nAllowTcpForwarding yes\nLogLevel VERBOSE\n" + tail + "\n";
  write_file(dir_ / "sshd_config", cfg, 0644);
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
      dir_ / "sshd.log");
  daemon_->wait_port(port_);
}

std::string Sshd::host_fingerprint() const {
  auto out = sh_ok("ssh-keygen -lf " + q((dir_ / "host_ed25519.pub").string()));
  auto b = out.find("SHA256:");
  return out.substr(b, out.find(' ', b) - b);
}

std::string Sshd::client_key() const { return read_file(dir_ / "client"); }
std::string Sshd::log() const { return read_file(dir_ / "sshd.log"); }

}  // namespace peers

namespace peers {

const TestUser& test_user() {
  // Test processes run side by side: the first one sets the password, the others read it.
  static const TestUser user = [] {
    TestUser u{"quenveltest", ""};
    const std::filesystem::path store = "/tmp/quenvel-test-user.pw";
    int lock = ::open("/tmp/quenvel-test-user.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    const bool exists = sh("id " + u.name + " >/dev/null 2>&1").status == 0;
    if (exists && std::filesystem::exists(store)) {
      u.password = read_file(store);
    } else {
      auto r = sh("head -c 12 /dev/urandom | base64 | tr -d '/+='");
      u.password = "Pw" + r.output.substr(0, r.output.find('\n'));
      if (!exists) sh_ok("useradd -m -s /bin/sh " + u.name);
      sh_ok("echo " + q(u.name + ":" + u.password) + " | chpasswd");
      write_file(store, u.password, 0600);
    }
    if (lock >= 0) ::close(lock);
    return u;
  }();
  return user;
}

Agent::Agent() {
  dir_ = testsupport::scratch_dir("agent");
  socket_ = (dir_ / "agent.sock").string();
  daemon_ = std::make_unique<Daemon>(std::vector<std::string>{"ssh-agent", "-D", "-a", socket_}, dir_ / "agent.log");
  for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Agent::add(const std::filesystem::path& key) {
  sh_ok("SSH_AUTH_SOCK=" + q(socket_) + " ssh-add -q " + q(key.string()) + " 2>&1");
}

}  // namespace peers
