#pragma once
// A TCP relay on loopback between a client and one target port, for connections that break
// on the way: cut() ends every relayed connection at once, corrupt() flips one byte of the next
// chunk that goes to the client, silence() makes it read and drop what either side sends from
// then on without closing anything (a peer host that vanished, with no FIN and no RST).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace peers {

class Relay {
 public:
  explicit Relay(int target_port);
  // A relay that first reads the client's request head (up to the empty line) and sends back
  // what `greet` answers, as a proxy does, before it connects the client to the target.
  using Greet = std::function<std::string(const std::string& head)>;
  Relay(int target_port, Greet greet);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  int port() const { return port_; }
  // Bytes relayed from the target to clients so far.
  std::size_t to_client() const { return to_client_.load(); }
  // Reads of the client's side so far: forwarded while talking, dropped while silent.
  uint64_t client_reads() const { return client_reads_.load(); }
  void cut();
  void corrupt() { corrupt_.store(true); }
  void silence() { silent_.store(true); }

 private:
  void accept_loop();
  bool greeted(int client);
  void pump(int client, int target);

  Greet greet_;
  int target_port_ = 0, port_ = 0, listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> corrupt_{false}, silent_{false}, stopping_{false};
  std::atomic<std::size_t> to_client_{0};
  std::atomic<uint64_t> client_reads_{0};
  std::mutex m_;
  std::vector<int> open_;  // the sockets of relayed connections
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace peers
