/*
 * Puts shell wrappers named `ssh` in front of the real client by changing PATH for the whole
 * process. Each object saves the PATH it found and restores it at its end, so nested objects must
 * end in reverse order.
 */
#include "peers/openssh.hpp"

#include <cstdlib>
#include <fstream>

#include "peers/tools.hpp"
#include "support/process.hpp"

namespace peers {

const std::string& remote_loopback() {
  static const std::string name = [] {
    auto host = sh("hostname").output;
    while (!host.empty() && (host.back() == '\n' || host.back() == ' ')) host.pop_back();
    if (!host.empty() && host != "localhost" &&
        sh("getent ahostsv4 " + q(host) + " | grep -q '^127\\.0\\.0\\.1 '").status == 0)
      return host;
    return std::string("127.1");
  }();
  return name;
}

SshClient::SshClient(const Sshd& sshd, bool trust) {
  dir_ = sshd.dir() / "client-bin";
  std::filesystem::create_directories(dir_);
  known_hosts_ = sshd.dir() / "known_hosts";
  std::string kh;
  if (trust)
    kh = sh_ok("ssh-keyscan -t ed25519 -p " + std::to_string(sshd.port()) + " 127.0.0.1 " +
               q(remote_loopback()) + " 2>/dev/null");
  write_file(known_hosts_, kh, 0644);
  // A config file rather than options: ssh hands -F on to the ssh it starts for a jump host.
  const auto config = dir_ / "ssh_config";
  write_file(config, "UserKnownHostsFile \"" + known_hosts_.string() + "\"\nGlobalKnownHostsFile /dev/null\n", 0644);
  // The full path keeps the wrapper from finding itself on PATH.
  write_file(dir_ / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F " + q(config.string()) + " \"$@\"\n", 0755);
  const char* p = std::getenv("PATH");
  old_path_ = p ? p : "/usr/bin:/bin";
  ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
}

// Uses the "[address]:port" form in which ssh looks up hosts on a port other than 22.
void SshClient::trust_address(const Sshd& sshd, const std::string& address) {
  std::ofstream(known_hosts_, std::ios::app)
      << "[" << address << "]:" << sshd.port() << " " << sshd.host_key_line() << "\n";
}

SshClient::~SshClient() { ::setenv("PATH", old_path_.c_str(), 1); }

SshGate::SshGate(const std::string& pattern) {
  static int n = 0;
  dir_ = testsupport::scratch_dir("ssh-gate-" + std::to_string(n++));
  gate_ = dir_ / "open";
  write_file(gate_, "");
  // Looked up before the gate's own folder joins PATH, so this may be an SshClient wrapper, which
  // then still applies.
  const std::string real = sh_out("command -v ssh");
  // Quoting makes the pattern match literally. The gate is a file: the script checks for it every
  // 20 ms and goes on once it exists.
  write_file(dir_ / "ssh",
             "#!/bin/sh\ncase \"$*\" in *" + q(pattern) + "*) while [ ! -e " + q(gate_.string()) +
                 " ]; do sleep 0.02; done;; esac\nexec " + q(real) + " \"$@\"\n",
             0755);
  old_path_ = std::getenv("PATH");
  ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
}
SshGate::~SshGate() { ::setenv("PATH", old_path_.c_str(), 1); }
void SshGate::shut() { std::filesystem::remove(gate_); }
void SshGate::open() { write_file(gate_, ""); }

}  // namespace peers
