#include "sshclient/tunnel.hpp"
#include "base/as_tuple.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sshclient/io.hpp"

namespace sshclient::connect {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using shell::tuple_awaitable;
// One read from either side; what waits for the other side is held up to kPumpHigh.
constexpr size_t kPumpChunk = 65536;
constexpr size_t kPumpHigh = 4 * kPumpChunk;
// libssh takes the socket a few kilobytes at a time: a packet that is only partly in is
// finished from what the socket holds before waiting, up to this many reads per turn.
constexpr int kDriveReads = 64;
constexpr std::chrono::milliseconds kRelayRecheck{100};
// A stream that never runs dry lets the other tasks of the connection have their turn.
constexpr int kTurnsPerYield = 16;

namespace {

struct Pump {
  std::shared_ptr<Hop> via;
  ssh_channel channel;
  asio::posix::stream_descriptor local;  // our end of the socketpair
  shell::CancellationToken closed;
  std::shared_ptr<std::atomic<bool>> done;
  ~Pump() {
    if (done) done->store(true);
    // A disconnect has freed every channel of the hop already.
    if (channel && !via->disconnected) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
  }
};

// Bytes on their way to one side, read in at the back and sent from the front; below
// kPumpHigh there is always room for one more read.
class Held {
 public:
  size_t size() const { return to_ - from_; }
  bool empty() const { return from_ == to_; }
  const char* data() const { return mem_.get() + from_; }
  char* room() {
    if (kRoom - to_ < kPumpChunk) {
      std::memmove(mem_.get(), mem_.get() + from_, size());
      to_ -= from_;
      from_ = 0;
    }
    return mem_.get() + to_;
  }
  void put(size_t n) { to_ += n; }
  void take(size_t n) {
    from_ += n;
    if (from_ == to_) from_ = to_ = 0;
  }

 private:
  static constexpr size_t kRoom = kPumpHigh + kPumpChunk;
  std::unique_ptr<char[]> mem_ = std::make_unique_for_overwrite<char[]>(kRoom);
  size_t from_ = 0, to_ = 0;
};

// Channel data to our end, our end's data to the channel, until both directions have ended
// (each end is passed on as a half-close) or either side fails.
asio::awaitable<void> pump(std::shared_ptr<Pump> p) {
  StopSignal stop(p->via->strand);
  stop.attach(p->closed);
  Held to_local, to_channel;
  bool channel_eof = false, local_eof = false, local_shut = false, eof_sent = false;
  const int lfd = p->local.native_handle();
  int turns = 0;
  while (!stop.fired() && !p->via->disconnected) {
    bool moved = false;
    for (int reads = 0; !channel_eof && to_local.size() < kPumpHigh && reads < kDriveReads; ++reads) {
      const uint64_t taken = p->via->socket_traffic.in_bytes;
      const int n = ssh_channel_read_nonblocking(p->channel, to_local.room(), kPumpChunk, 0);
      if (n > 0) {
        to_local.put(static_cast<size_t>(n));
        moved = true;
      } else if (n == SSH_ERROR || ssh_channel_is_eof(p->channel) || ssh_channel_is_closed(p->channel)) {
        channel_eof = true;
      } else if (p->via->socket_traffic.in_bytes == taken) {
        break;  // the socket had nothing more
      }
    }
    if (!to_local.empty()) {
      ssize_t w = ::send(lfd, to_local.data(), to_local.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        to_local.take(static_cast<size_t>(w));
        moved = true;
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        break;
      }
    }
    if (channel_eof && to_local.empty() && !local_shut) {
      ::shutdown(lfd, SHUT_WR);
      local_shut = true;
    }
    if (to_channel.empty() && !local_eof) {
      ssize_t r = ::recv(lfd, to_channel.room(), kPumpChunk, MSG_DONTWAIT);
      if (r > 0) {
        to_channel.put(static_cast<size_t>(r));
        moved = true;
      } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        local_eof = true;
      }
    }
    if (!to_channel.empty()) {
      int w = ssh_channel_write(p->channel, to_channel.data(), static_cast<uint32_t>(to_channel.size()));
      if (w == SSH_ERROR) break;
      if (w > 0) {
        to_channel.take(static_cast<size_t>(w));
        moved = true;
      }
    }
    if (local_eof && to_channel.empty() && !eof_sent) {
      ssh_channel_send_eof(p->channel);
      eof_sent = true;
    }
    if (local_shut && local_eof && to_channel.empty()) break;
    if (moved) {
      if (++turns % kTurnsPerYield == 0) co_await asio::post(p->via->strand, asio::use_awaitable);
      continue;
    }
    // Nothing moved: wait for the hop's socket, our end, or the stop; a readiness edge that
    // passed before the wait began (another task of the hop took it) is caught by the recheck.
    const auto recheck = Clock::now() + kRelayRecheck;
    const bool want_local = !to_local.empty() || !local_eof;
    auto local_wait = !to_local.empty() ? asio::posix::stream_descriptor::wait_write
                                        : asio::posix::stream_descriptor::wait_read;
    if (!want_local) {
      (void)co_await wait_hop(*p->via, stop, recheck);
    } else {
      (void)co_await (wait_hop(*p->via, stop, recheck) || p->local.async_wait(local_wait, tuple_awaitable));
    }
  }
  // Our end closes here; the next hop's session sees its stream end.
  p->local.close();
}

}  // namespace

asio::awaitable<std::expected<int, ConnectError>> open_tunnel(std::shared_ptr<Hop> via,
                                                              const ConnectParams& via_params,
                                                              const ConnectParams& to, StopSignal& stop,
                                                              shell::CancellationToken closed,
                                                              std::shared_ptr<std::atomic<bool>> done) {
  const auto from_label = hop_label(via_params), to_label = hop_label(to);
  ssh_channel ch = ssh_channel_new(via->session);
  if (!ch)
    co_return std::unexpected(ConnectError(ErrorCode::other, "Jump host " + from_label + " couldn't connect to " +
                                                                 to_label + " (" + ssh_get_error(via->session) + ")"));
  auto rc = co_await drive(*via, stop, Clock::now() + kTunnelLimit, SSH_AGAIN, [&] {
    return ssh_channel_open_forward(ch, to.host.c_str(), to.port, "127.0.0.1", 0);
  });
  auto drop = [&] { ssh_channel_free(ch); };
  if (!rc) {
    drop();
    if (rc.error() == Woke::stopped) co_return std::unexpected(cancelled());
    co_return std::unexpected(
        ConnectError(ErrorCode::timeout, "Jump host " + from_label + " timed out connecting to " + to_label));
  }
  if (*rc != SSH_OK) {
    std::string err = ssh_get_error(via->session);
    bool refused = ssh_get_error_code(via->session) == SSH_REQUEST_DENIED;
    drop();
    auto code = refused ? ErrorCode::host_unreachable : from_library_error(0, err);
    co_return std::unexpected(ConnectError(code, "Jump host " + from_label + " couldn't connect to " + to_label +
                                                     " (" + (refused ? refusal_reason(err) : err) + ")"));
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) {
    int e = errno;
    ssh_channel_close(ch);
    drop();
    co_return std::unexpected(ConnectError(ErrorCode::other, "Jump host " + from_label + " couldn't connect to " +
                                                                 to_label + " (" + std::strerror(e) + ")"));
  }
  start_relay(via, ch, sv[0], closed, std::move(done));
  co_return sv[1];
}

void start_relay(std::shared_ptr<Hop> via, ssh_channel channel, int fd, shell::CancellationToken closed,
                 std::shared_ptr<std::atomic<bool>> done) {
  auto strand = via->strand;
  auto p = std::shared_ptr<Pump>(
      new Pump{via, channel, asio::posix::stream_descriptor(strand, fd), std::move(closed), std::move(done)});
  asio::co_spawn(strand, pump(p), asio::detached);
}

}  // namespace sshclient::connect
