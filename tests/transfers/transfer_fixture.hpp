#pragma once
// What the transfer tests share: a real sshd on a loopback address that does not read as this
// computer, the `ssh` client trusting it, a served core per test with a scratch folder, and the
// transfer commands called through the real bridge.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"

namespace transfertest {

using namespace std::chrono_literals;
using peers::kSshdAddress;

using testsupport::eventually;

inline void write_random(const std::filesystem::path& p, size_t n, unsigned seed,
                         std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  peers::write_file(p, s, 0600);
  std::filesystem::permissions(p, mode);
}

inline std::string sha(const std::filesystem::path& p) { return peers::sh_out("sha256sum < " + peers::q(p.string())); }
inline uint64_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}
inline std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }
inline bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}
inline std::string summary(uint64_t bytes, uint64_t files = 1, uint64_t skipped = 0) {
  return nlohmann::json({{"bytes", bytes}, {"files", files}, {"skipped", skipped}}).dump();
}

// One sshd and its client per suite; a core, its known hosts and a scratch folder per test.
template <class Suite>
class TransferPeers : public ::testing::Test {
 protected:
  // `sshd_extra` goes into the sshd's config; the gate holds back OpenSSH scripts holding
  // `gate_pattern` while it is shut.
  static void start_peers(const std::string& name, const std::string& gate_pattern) {
    sshd_ = new peers::Sshd(name, std::string("ListenAddress ") + kSshdAddress + "\nSubsystem sftp internal-sftp");
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
    gate_ = new peers::SshGate(gate_pattern);
  }
  static void stop_peers() {
    delete gate_;
    delete client_;
    delete sshd_;
  }

  // The core trusts the sshd's key on each of `ports` (the sshd's own port first).
  void start_core(const std::string& name, const std::vector<std::pair<int, std::string>>& more_keys = {}) {
    core_ = std::make_unique<testsupport::ServedCore>(name);
    std::filesystem::create_directories(core_->home() / ".ssh");
    std::string known = known_line(sshd_->port(), sshd_->host_key_line());
    for (const auto& [port, key] : more_keys) known += known_line(port, key);
    peers::write_file(core_->home() / ".ssh" / "known_hosts", known);
    peers::write_file(client_->known_hosts(), peers::read_file(client_->known_hosts()) + known, 0644);
    dir_ = testsupport::scratch_dir(name + "-files");
  }
  void stop_core() {
    gate_->open();
    for (const auto& id : opened_) core_->call("close_terminal_session", nlohmann::json{{"sessionId", id}}.dump());
    EXPECT_EQ(core_->terminate(), 0);
  }
  static std::string known_line(int port, const std::string& key) {
    return std::string("[") + kSshdAddress + "]:" + std::to_string(port) + " " + key + "\n";
  }

  void connect(const std::string& id, const std::string& backend, int port, const std::string& key) {
    auto r = core_->call("create_ssh_session", nlohmann::json{{"sessionId", id}, {"host", kSshdAddress}, {"port", port},
                                                              {"username", "root"}, {"privateKey", key},
                                                              {"cols", 80}, {"rows", 24}, {"backend", backend}}
                                                   .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    opened_.push_back(id);
  }
  void connect(const std::string& id, const std::string& backend) {
    connect(id, backend, sshd_->port(), sshd_->client_key());
  }
  // A session of this computer.
  void connect_local(const std::string& id) {
    auto r = core_->call("create_ssh_session", nlohmann::json{{"sessionId", id}, {"host", "localhost"}, {"port", 22},
                                                              {"username", ""}, {"startupCommand", "/bin/sh"}}
                                                   .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    opened_.push_back(id);
  }

  std::string copy(const std::string& cmd, const std::string& id, const std::string& sid, const std::string& from,
                   const std::string& to, bool overwrite, bool resume = false, bool move = false) {
    const bool up = cmd == "transfer_upload";
    nlohmann::json a{{"id", id}, {"sessionId", sid}, {"overwrite", overwrite}, {"resume", resume}};
    a[up ? "localPath" : "remotePath"] = from;
    a[up ? "remotePath" : "localPath"] = to;
    if (move) a["move"] = true;
    return core_->call(cmd, a.dump()).body;
  }
  void control(const std::string& cmd, const nlohmann::json& args) {
    auto r = core_->call(cmd, args.dump());
    ASSERT_EQ(r.body, "null") << cmd;
  }
  // Every process below the sshd listener: the connections' own, not the listener.
  void signal_connections(int sig) {
    peers::sh("pkill -" + std::to_string(sig) + " -P " + std::to_string(sshd_->pid()));
  }

  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
  static inline peers::SshGate* gate_;
  std::unique_ptr<testsupport::ServedCore> core_;
  std::vector<std::string> opened_;
  std::filesystem::path dir_;
};

}  // namespace transfertest
