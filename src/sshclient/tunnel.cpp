#include "sshclient/tunnel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sshclient/io.hpp"

namespace sshclient::connect {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr size_t kPumpChunk = 32768;
constexpr std::chrono::milliseconds kRelayRecheck{100};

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

// Channel data to our end, our end's data to the channel, until either side ends.
asio::awaitable<void> pump(std::shared_ptr<Pump> p) {
  StopSignal stop(p->via->strand);
  stop.attach(p->closed);
  std::string to_local, to_channel;
  bool channel_eof = false, local_eof = false;
  char buf[kPumpChunk];
  const int lfd = p->local.native_handle();
  while (!stop.fired() && !p->via->disconnected) {
    bool moved = false;
    if (to_local.empty() && !channel_eof) {
      int n = ssh_channel_read_nonblocking(p->channel, buf, sizeof buf, 0);
      if (n > 0) {
        to_local.assign(buf, static_cast<size_t>(n));
        moved = true;
      } else if (n == SSH_ERROR || ssh_channel_is_eof(p->channel) || ssh_channel_is_closed(p->channel)) {
        channel_eof = true;
        ::shutdown(lfd, SHUT_WR);
      }
    }
    if (!to_local.empty()) {
      ssize_t w = ::send(lfd, to_local.data(), to_local.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        to_local.erase(0, static_cast<size_t>(w));
        moved = true;
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        break;
      }
    }
    if (to_channel.empty() && !local_eof) {
      ssize_t r = ::recv(lfd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        to_channel.assign(buf, static_cast<size_t>(r));
        moved = true;
      } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        local_eof = true;
        ssh_channel_send_eof(p->channel);
      }
    }
    if (!to_channel.empty()) {
      int w = ssh_channel_write(p->channel, to_channel.data(), static_cast<uint32_t>(to_channel.size()));
      if (w == SSH_ERROR) break;
      if (w > 0) {
        to_channel.erase(0, static_cast<size_t>(w));
        moved = true;
      }
    }
    if (channel_eof && local_eof && to_local.empty() && to_channel.empty()) break;
    if (moved) continue;
    // Nothing moved: wait for the hop's socket, our end, or the stop; a readiness edge that
    // passed before the wait began is caught by the recheck.
    const auto recheck = Clock::now() + kRelayRecheck;
    auto local_wait = !to_local.empty() ? asio::posix::stream_descriptor::wait_write
                                        : asio::posix::stream_descriptor::wait_read;
    if (local_eof && to_local.empty()) {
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
