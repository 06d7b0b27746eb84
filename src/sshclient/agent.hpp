#pragma once
// The local SSH agent: opening it through SSH_AUTH_SOCK, listing its keys, and a narrow agent of
// our own that shows libssh one chosen key at a time and passes its signing to the real agent.
#include <atomic>
#include <chrono>
#include <expected>
#include <string>
#include <thread>
#include <vector>

namespace sshclient::agent {

inline constexpr auto kOpenLimit = std::chrono::seconds(3);
inline constexpr auto kListLimit = std::chrono::seconds(5);
inline constexpr auto kSignLimit = std::chrono::seconds(30);
inline constexpr uint32_t kMaxMessage = 256 * 1024;

struct Identity {
  std::string blob, comment;
  bool is_certificate() const;
};

// A connected agent socket; closed with the object.
class Raw {
 public:
  explicit Raw(int fd) : fd_(fd) {}
  ~Raw();
  Raw(Raw&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Raw(const Raw&) = delete;
  int fd() const { return fd_; }
  // One request and its reply (type byte first), or an error text.
  std::expected<std::string, std::string> call(const std::string& request, std::chrono::milliseconds limit,
                                               const char* timeout_text);

 private:
  int fd_ = -1;
};

std::expected<Raw, std::string> open_raw();
std::expected<std::vector<Identity>, std::string> list_identities(Raw& agent);

// Serves one end of a socket pair to libssh: the identity list holds only the selected key.
class OneKeyAgent {
 public:
  OneKeyAgent(Raw real, std::vector<Identity> keys);
  ~OneKeyAgent();
  int client_fd() const { return client_; }  // handed to libssh, which closes it
  void select(size_t i) { current_ = i; }
  // The last error of the real agent while signing, or empty.
  std::string last_error();

 private:
  void serve();
  Raw real_;
  std::vector<Identity> keys_;
  std::atomic<size_t> current_{0};
  int server_ = -1, client_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string error_;
  std::thread thread_;
};

}  // namespace sshclient::agent
