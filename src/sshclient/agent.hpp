#pragma once
// The local SSH agent: opening it through SSH_AUTH_SOCK, listing its keys, and a narrow agent of
// our own that shows libssh one chosen key at a time and passes its signing to the real agent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace sshclient::agent {

inline constexpr auto kOpenLimit = std::chrono::seconds(3);
inline constexpr auto kListLimit = std::chrono::seconds(5);
inline constexpr auto kSignLimit = std::chrono::seconds(30);
inline constexpr uint32_t kMaxMessage = 256 * 1024;

struct Identity {
  std::string blob, comment;
  bool is_certificate() const;
};

// Cuts short every wait on the agent of one sign-in step (the connect was cancelled); may be fired
// from any thread, and stays fired.
class Abort {
 public:
  Abort();
  ~Abort();
  Abort(const Abort&) = delete;
  Abort& operator=(const Abort&) = delete;
  void fire();
  int fd() const { return pipe_[0]; }  // readable once fired

 private:
  int pipe_[2] = {-1, -1};
  std::atomic<bool> fired_{false};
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
                                               const char* timeout_text, const Abort* abort = nullptr);

 private:
  int fd_ = -1;
};

inline constexpr std::string_view kAbortedText = "cancelled";

std::expected<Raw, std::string> open_raw(const Abort* abort = nullptr);
std::expected<std::vector<Identity>, std::string> list_identities(Raw& agent, const Abort* abort = nullptr);

// Serves one end of a socket pair to libssh: the identity list holds only the selected key.
class OneKeyAgent {
 public:
  OneKeyAgent(Raw real, std::vector<Identity> keys, std::shared_ptr<Abort> abort);
  ~OneKeyAgent();
  int client_fd() const { return client_; }  // handed to libssh, which closes it
  void select(size_t i) { current_ = i; }
  // The last error of the real agent while signing, or empty.
  std::string last_error();

 private:
  void serve();
  Raw real_;
  std::vector<Identity> keys_;
  std::shared_ptr<Abort> abort_;
  std::atomic<size_t> current_{0};
  int server_ = -1, client_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string error_;
  std::thread thread_;
};

// A thread of its own for the calls that wait on the agent (a key may wait for a touch or a PIN
// for as long as the agent's limit): the coroutine waits on a pipe meanwhile, so a runtime
// thread is never held and other sessions go on. One call at a time; the thread ends with the
// object, after the call it is running (which an Abort cuts short).
class Worker {
 public:
  explicit Worker(const boost::asio::any_io_executor& ex);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Not a coroutine: the step goes to the heap before anything is awaited (g++ 12 copies a
  // closure passed into a coroutine wrongly). Await the result before the next run.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> run(F step) {
    using R = std::invoke_result_t<F>;
    auto out = std::make_shared<std::optional<R>>();
    auto body = std::make_shared<F>(std::move(step));
    submit([out, body] { out->emplace((*body)()); });
    return take<R>(this, out);
  }

 private:
  template <class R>
  static boost::asio::awaitable<R> take(Worker* w, std::shared_ptr<std::optional<R>> out) {
    co_await w->finished();
    co_return std::move(**out);
  }
  void submit(std::function<void()> job);
  boost::asio::awaitable<void> finished();
  void loop();

  int pipe_[2] = {-1, -1};
  boost::asio::posix::stream_descriptor done_;
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sshclient::agent
