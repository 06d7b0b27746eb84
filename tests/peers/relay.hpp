#pragma once
// A TCP relay on loopback in front of a real server that can go silent: from then on it reads
// and drops what either side sends and forwards nothing, without closing anything (a peer host
// that vanished, with no FIN and no RST).
#include <atomic>
#include <cstdint>
#include <thread>

namespace peers {

class Relay {
 public:
  explicit Relay(int target_port);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  int port() const { return port_; }
  void silence() { silent_ = true; }
  // Reads of the client's side so far: forwarded while talking, dropped while silent.
  uint64_t client_reads() const { return client_reads_; }

 private:
  void run();
  int target_port_, port_ = 0, listener_ = -1, wake_[2] = {-1, -1};
  std::atomic<bool> silent_{false}, stop_{false};
  std::atomic<uint64_t> client_reads_{0};
  std::thread thread_;
};

}  // namespace peers
