#pragma once
// Real peers on loopback for tests: any daemon started in the foreground, and an OpenSSH sshd
// with generated host keys, config and an authorized key for root.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace peers {

// A child process killed (SIGTERM, then SIGKILL) and reaped when the object goes.
class Daemon {
 public:
  Daemon(std::vector<std::string> argv, const std::filesystem::path& log);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // True once 127.0.0.1:port accepts connections (polled up to 10 s).
  bool wait_port(int port) const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The address the tests' sshd listens on for the product: 127.0.0.1 reads as this computer.
inline constexpr const char* kSshdAddress = "127.0.0.2";

class Sshd {
 public:
  // `extra` lines go into sshd_config first, so they win over the defaults; `tail` lines go
  // last (Match blocks). Remote shells get a scratch HOME unless `scratch_home` is false.
  explicit Sshd(const std::string& name, const std::string& extra = "", const std::string& tail = "",
                bool scratch_home = true);
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::string& host_key_line() const { return host_key_line_; }  // "ssh-ed25519 AAAA..."
  std::string host_fingerprint() const;  // as ssh-keygen -lf prints it
  std::string client_key() const;        // private key text accepted for root
  std::string log() const;
  pid_t pid() const { return daemon_->pid(); }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::string host_key_line_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace peers

namespace peers {

// A local account with a fresh random password, made once per test run (tests run as root).
struct TestUser {
  std::string name, password;
};
const TestUser& test_user();

// A real ssh-agent on its own socket, killed with the object.
class Agent {
 public:
  Agent();
  const std::string& socket() const { return socket_; }
  // ssh-add of a private key file.
  void add(const std::filesystem::path& key);

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace peers
