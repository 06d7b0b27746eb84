#pragma once
// The real `ssh` client pointed at a test sshd: a folder with an `ssh` wrapper that keeps the
// user's own config and known_hosts out of the test, put first on PATH while the object lives.
#include <filesystem>
#include <string>

#include "peers/daemon.hpp"

namespace peers {

// 127.0.0.1 reads as the local computer to the terminals: a name for it that does not. The
// machine's own name when it resolves there (ssh shows it as given in its prompts), else "127.1".
const std::string& remote_loopback();

class SshClient {
 public:
  // known_hosts is seeded with ssh-keyscan of the daemon unless `trust` is false.
  explicit SshClient(const Sshd& sshd, bool trust = true);
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;
  const std::filesystem::path& known_hosts() const { return known_hosts_; }
  // Trusts the daemon's host key on another address too.
  void trust_address(const Sshd& sshd, const std::string& address);

 private:
  std::filesystem::path dir_, known_hosts_;
  std::string old_path_;
};

// An `ssh` wrapper first on PATH while the object lives: remote commands holding `pattern` wait
// while the gate is shut, so a test can act while a script is on its way.
class SshGate {
 public:
  explicit SshGate(const std::string& pattern);
  ~SshGate();
  SshGate(const SshGate&) = delete;
  SshGate& operator=(const SshGate&) = delete;
  void shut();
  void open();

 private:
  std::filesystem::path dir_, gate_;
  std::string old_path_;
};

}  // namespace peers
