#pragma once
// The road from a host's hop parameters to connected, host-key-checked SSH sessions: TCP or the
// proxy to the first hop, direct-tcpip tunnels to the later ones, up to kMaxJumpHosts jump hosts.
// All libssh calls of one connection run on its one strand; sockets are waited on by Asio.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <libssh/libssh.h>

#include "base/cancel.hpp"
#include "sshclient/error.hpp"
#include "sshclient/records.hpp"

namespace sshclient::connect {

inline constexpr size_t kMaxJumpHosts = 8;
inline constexpr auto kResolveLimit = std::chrono::seconds(15);
inline constexpr auto kTcpLimit = std::chrono::seconds(15);
inline constexpr auto kProxyLimit = std::chrono::seconds(20);
inline constexpr auto kTunnelLimit = std::chrono::seconds(15);
inline constexpr auto kHandshakeLimit = std::chrono::seconds(20);
inline constexpr auto kHandshakeGrace = std::chrono::seconds(10);
inline constexpr auto kAuthStepLimit = std::chrono::seconds(20);
inline constexpr uint64_t kRekeyBytes = uint64_t(1) << 30;
inline constexpr uint32_t kRekeySeconds = 3600;
// A keepalive request after this long without anything from the server; the connection is lost
// once kKeepaliveMisses of them have gone unanswered.
inline constexpr auto kKeepaliveInterval = std::chrono::seconds(30);
inline constexpr int kKeepaliveMisses = 3;
// At most this long for libssh to write what it holds before the goodbye.
inline constexpr std::chrono::milliseconds kGoodbyeFlush{50};
inline constexpr int kGoodbyePolls = 8;

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The algorithm preferences offered, in order; what libssh 0.10.6 lacks is left out.
const std::vector<std::string>& kex_preference();
const std::vector<std::string>& host_key_preference();
const std::vector<std::string>& cipher_preference();
const std::vector<std::string>& mac_preference();

// One connected hop: its libssh session and the descriptor Asio waits on. Only touched on the
// connection's strand.
struct Hop {
  Hop(Strand strand, ssh_session s, int fd);
  ~Hop();
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  Strand strand;
  ssh_session session;
  boost::asio::posix::stream_descriptor fd;  // released, never closed: libssh owns the socket
  std::shared_ptr<SharedHopSecurity> security;
  bool disconnected = false;
  // State that libssh's session callbacks point into; lives as long as the libssh session.
  std::shared_ptr<void> handler;
  // What libssh has moved over the socket and in packets; the keepalive reads them.
  ssh_counter_struct socket_traffic{}, packet_traffic{};
  // Set when libssh first takes the socket (ssh_connect): from then on libssh closes it when
  // the server ends the connection; its disconnect leaves it open.
  bool handed_to_libssh = false;
  // A global request of ours waits for its answer: libssh keeps one answer for the whole
  // session, so the keepalive (another global request) must not take it meanwhile.
  bool global_request_pending = false;
  // The SSH disconnect message, once; then our sending side of the socket ends. Answers the
  // socket, still open, so that the caller can wait for the server to close it; -1 the second
  // time or when libssh has closed it already. The hop closes it when it goes.
  int disconnect();

 private:
  int socket_ = -1;  // ours to close once libssh has let go of it
  int left_open_ = -1;
};

// A cancellation that Asio waits can race against: fires once, on the strand.
class StopSignal {
 public:
  explicit StopSignal(Strand strand);
  void attach(const shell::CancellationToken& token);
  void fire();
  bool fired() const;
  boost::asio::awaitable<void> wait();  // returns when fired

 private:
  struct State;
  std::shared_ptr<State> s_;
};

struct Connection {
  Strand strand;
  std::shared_ptr<Hop> target;
  std::vector<std::shared_ptr<Hop>> jumps;  // in hop order; they carry the later hops
  std::vector<std::shared_ptr<SharedHopSecurity>> security;
  shell::CancellationToken closed;   // the session's own: cancelled when it is closed
  shell::CancellationToken tunnels;  // stops the tunnels' pumps, after the goodbyes

  std::vector<HopSecurity> snapshot() const;
  // The disconnect message on every hop, the last hop first.
  void disconnect();
};

using ConnectResult = std::expected<std::shared_ptr<Connection>, ConnectError>;

// The time limits a caller may shorten (tests do); the defaults are the real ones.
struct Limits {
  std::chrono::steady_clock::duration handshake = kHandshakeLimit;
  std::chrono::steady_clock::duration keepalive = kKeepaliveInterval;
};

// Runs the whole road on a new strand of `ex`.
boost::asio::awaitable<ConnectResult> connect(boost::asio::any_io_executor ex, ConnectParams target,
                                              std::shared_ptr<HostKeyUi> ui,
                                              shell::CancellationToken cancel, Limits limits = {});

// The resolved addresses of `who` tried in order under one budget; the first that connects
// wins, and when all fail the last failure names the error.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ConnectError>> connect_first(
    Strand strand, std::vector<boost::asio::ip::tcp::endpoint> addresses, std::string who,
    std::chrono::steady_clock::duration budget, StopSignal& stop);

std::string hop_label(const ConnectParams& hop);
ConnectError cancelled();
ConnectError jump_error(ConnectError e, const ConnectParams& jump);
ConnectError tcp_error(const std::string& who, const boost::system::error_code& ec);

}  // namespace sshclient::connect
