#pragma once
// The built-in engine's port forwards on a session's connection: a local listener whose
// connections each get a direct-tcpip channel (to a fixed target, or to the one a SOCKS5
// client asks for), and remote forwards whose server-opened channels come back to a target on
// this computer. Every forward and every connection is a task on the connection's strand.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/cancel.hpp"
#include "sshclient/connect.hpp"

namespace sshclient {
class SshSession;
}

namespace forward {

inline constexpr const char* kConnectionLost = "The SSH connection closed";
// From acceptance to the end of the SOCKS request.
inline constexpr auto kSocksLimit = std::chrono::seconds(15);
inline constexpr auto kConnectLocalLimit = std::chrono::seconds(10);
inline constexpr auto kCancelForwardLimit = std::chrono::seconds(5);
// How long the server has to answer a request to listen for a remote forward.
inline constexpr auto kListenForwardLimit = std::chrono::seconds(15);
// How long a stop waits for the listener to be closed, so that the port is free when it returns.
inline constexpr auto kListenerCloseWait = std::chrono::seconds(2);

// Called at most once, when a forward ends by itself.
using EndFn = std::function<void(std::string message)>;

// What a forward's main task and its handle share.
struct TaskControl {
  explicit TaskControl(sshclient::connect::Strand s) : strand(std::move(s)) {}
  sshclient::connect::Strand strand;
  shell::CancellationToken abort;  // ends the task and every connection of the forward
  std::atomic<bool> finished{false};
  // Set once the forward holds no listener any more.
  void release();
  bool wait_released(std::chrono::steady_clock::duration limit);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

class ForwardTask {
 public:
  ForwardTask(std::shared_ptr<TaskControl> control, std::function<void()> on_stop = {});
  // Aborts the task (its end callback is not called) and runs the stop callback once.
  void stop();
  const std::shared_ptr<TaskControl>& abort_handle() const { return control_; }
  std::string debug() const;  // ForwardTask { finished: … }

 private:
  std::shared_ptr<TaskControl> control_;
  std::function<void()> on_stop_;
};

// A socket bound to 127.0.0.1 and `port` (listening when asked), or the system's error.
std::expected<int, int> open_loopback(uint16_t port, bool listen);
// A listening socket on 127.0.0.1 and `port`, or the text for the failure.
std::expected<int, std::string> bind_local(uint16_t port);
std::string bind_error(uint16_t port, int err);

struct Target {
  std::string host;
  uint16_t port = 0;
};

// One accepted connection: the session, the client's socket and the forward's abort token.
using Handler = std::function<boost::asio::awaitable<void>(std::shared_ptr<sshclient::SshSession>,
                                                           boost::asio::ip::tcp::socket, shell::CancellationToken)>;

// The accept loop on the connection's strand; owns `listen_fd`.
ForwardTask serve(std::shared_ptr<sshclient::SshSession> session, int listen_fd, Handler handler, EndFn on_end);
// A local forward's handler: every connection goes to `target`.
Handler start(std::shared_ptr<const Target> target);
// A dynamic forward's handler: the SOCKS5 server side, then the client's target.
Handler start_dynamic();

// The server side of a SOCKS5 handshake up to the request: its target, or why the client was
// turned away (the refusing reply, when there is one, has been written).
boost::asio::awaitable<std::expected<Target, std::string>> socks5_accept(boost::asio::ip::tcp::socket& client);
// The 10-byte reply with `code` (bound address 0.0.0.0:0).
std::string socks5_reply(uint8_t code);

// A TCP connection to host:port within kConnectLocalLimit, no-delay on, or the error text.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, std::string>> connect_local(
    sshclient::connect::Strand strand, std::string host, uint16_t port);

// Asks the server to listen on listen_host:listen_port for connections to local_host:local_port.
boost::asio::awaitable<std::expected<ForwardTask, std::string>> start_remote(
    std::shared_ptr<sshclient::SshSession> session, std::string listen_host, uint16_t listen_port,
    std::string local_host, uint16_t local_port, EndFn on_end);

}  // namespace forward
