/*
 * Opens an SSH connection to a target, through jump hosts if there are any, and takes it down
 * again. connect runs connect_on on a new strand. That gets a TCP socket to the first hop, then
 * sets up the hops in order, each later one over a tunnel through the hop before it. A StopSignal
 * tied to the caller's token ends the waits on the way, and a failure disconnects the hops already
 * up. The pending functions at the end let a newer attempt for a session replace an older one.
 */
#include "sshclient/connect.hpp"
#include "base/as_tuple.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include "platform/child.hpp"
#include "sshclient/handshake.hpp"
#include "sshclient/keepalive.hpp"
#include "sshclient/pending.hpp"
#include "sshclient/proxy.hpp"
#include "sshclient/tunnel.hpp"

namespace sshclient::connect {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using shell::tuple_awaitable;

// In SSH negotiation the client's order decides: the first entry that the server also supports is
// generally used, here and in the lists below.
const std::vector<std::string>& kex_preference() {
  // mlkem768x25519-sha256, group17/group15 and the server-side markers are not in libssh 0.10.6;
  // libssh adds ext-info-c and kex-strict-c-v00@openssh.com itself.
  static const std::vector<std::string> v = {
      "curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group-exchange-sha256",
      "diffie-hellman-group18-sha512", "diffie-hellman-group16-sha512",
      "diffie-hellman-group14-sha256"};
  return v;
}
// ssh-rsa signs with SHA-1 and is therefore last, chosen only when the server has none of the
// others.
const std::vector<std::string>& host_key_preference() {
  static const std::vector<std::string> v = {"ssh-ed25519",        "ecdsa-sha2-nistp256",
                                             "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                             "rsa-sha2-512",        "rsa-sha2-256", "ssh-rsa"};
  return v;
}
const std::vector<std::string>& cipher_preference() {
  static const std::vector<std::string> v = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com",
                                             "aes256-ctr", "aes192-ctr", "aes128-ctr"};
  return v;
}
// These matter only with the CTR ciphers, since the ChaCha20-Poly1305 and GCM ones authenticate
// the data themselves.
const std::vector<std::string>& mac_preference() {
  static const std::vector<std::string> v = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com",
                                             "hmac-sha2-512", "hmac-sha2-256"};
  return v;
}

// The Asio descriptor serves only for waiting on the socket. The number is stored separately as
// well, because the descriptor is released, not closed, on the way down.
Hop::Hop(Strand s, ssh_session sess, int socket_fd)
    : strand(std::move(s)), session(sess), fd(strand, socket_fd), socket_(socket_fd) {
  if (session) ssh_set_counters(session, &socket_traffic, &packet_traffic);
}

Hop::~Hop() {
  if (session) {
    (void)disconnect();
    ssh_free(session);
  }
  (void)fd.release();
  // libssh's disconnect leaves the socket open (a failed handshake too): closed here, or every
  // failed attempt would leave one behind.
  if (left_open_ >= 0) ::close(left_open_);
}

int Hop::disconnect() {
  // Makes the call repeatable: only the first one says goodbye, and later ones, such as the
  // destructor's, return -1.
  if (disconnected || !session) return -1;
  disconnected = true;
  // Waits still queued on the socket end now.
  boost::system::error_code ignored;
  fd.cancel(ignored);
  (void)fd.release();
  // Once libssh had it, only libssh knows whether it is still open: it closes it itself when the
  // server hangs up, and its number may be someone else's by now.
  const bool open = socket_ >= 0 && (!handed_to_libssh || ssh_get_fd(session) == socket_);
  const int raw = open ? socket_ : -1;
  // libssh writes at once only when its own poll has seen the socket writable since its last
  // write (until then it keeps its write flag up), and the disconnect drops what stays queued:
  // what is pending goes out first, then polls with nothing queued until the flag is down, so
  // that the goodbye goes out with the call.
  (void)ssh_blocking_flush(session, static_cast<int>(kGoodbyeFlush.count()));
  if (ssh_event ev = ssh_event_new()) {
    if (ssh_event_add_session(ev, session) == SSH_OK) {
      // Each poll has a zero timeout, so the loop ends after a fixed number of quick turns even if
      // the flag never goes down.
      for (int i = 0; i < kGoodbyePolls && (ssh_get_poll_flags(session) & SSH_WRITE_PENDING); ++i)
        (void)ssh_event_dopoll(ev, 0);
      ssh_event_remove_session(ev, session);
    }
    ssh_event_free(ev);
  }
  ssh_disconnect(session);
  // Ending our sending side after the goodbye tells a tunnel that carries this hop that the
  // goodbye is complete; the server still reads everything before it.
  if (raw >= 0) ::shutdown(raw, SHUT_WR);
  // The socket is left for the destructor to close, so its number can't be reused while this
  // object still exists.
  left_open_ = raw;
  return raw;
}

struct StopSignal::State {
  // A timer that never expires by itself serves as an event: moving its expiry into the past wakes
  // the waiters, and later waits return at once.
  explicit State(Strand s) : strand(s), timer(s, asio::steady_timer::time_point::max()) {}
  Strand strand;
  asio::steady_timer timer;
  std::atomic<bool> fired{false};
};

StopSignal::StopSignal(Strand strand) : s_(std::make_shared<State>(std::move(strand))) {}

void StopSignal::attach(const shell::CancellationToken& token) {
  // The token may outlive the signal, so its callback must not keep the state alive.
  std::weak_ptr<State> weak = s_;
  token.on_cancel([weak] {
    if (auto s = weak.lock()) {
      // The flag is set at once from whichever thread cancels, so fired() is true without delay.
      // The timer isn't thread-safe and is touched only on the strand.
      s->fired = true;
      asio::post(s->strand, [s] { s->timer.expires_at(asio::steady_timer::time_point::min()); });
    }
  });
}

void StopSignal::fire() {
  s_->fired = true;
  auto s = s_;
  asio::dispatch(s->strand, [s] { s->timer.expires_at(asio::steady_timer::time_point::min()); });
}

bool StopSignal::fired() const { return s_->fired.load(); }

asio::awaitable<void> StopSignal::wait() {
  auto s = s_;
  // The local copy keeps the state alive while suspended. If the signal fires between the test and
  // the wait, the change of expiry on the strand still ends the wait.
  if (!s->fired) co_await s->timer.async_wait(tuple_awaitable);
}

std::vector<HopSecurity> Connection::snapshot() const {
  std::vector<HopSecurity> out;
  for (const auto& s : security) out.push_back(s->snapshot());
  return out;
}

void Connection::disconnect() {
  // The tokens are cancelled first, then the sessions are ended.
  closed.cancel();
  tunnels.cancel();
  // The target goes first, then the jumps from last to first, so each goodbye can still travel
  // through the hops that carry it. The copied pointers keep the hops alive until the strand has
  // run the calls.
  std::vector<std::shared_ptr<Hop>> hops;
  if (target) hops.push_back(target);
  hops.insert(hops.end(), jumps.rbegin(), jumps.rend());
  // libssh calls belong on the strand.
  asio::dispatch(strand, [hops] {
    for (const auto& h : hops) (void)h->disconnect();
  });
}

// Port 22 is left out; another port gives the bracketed form, such as "[gateway]:2222".
std::string hop_label(const ConnectParams& hop) {
  if (hop.port == 22) return hop.host;
  return "[" + hop.host + "]:" + std::to_string(hop.port);
}

ConnectError cancelled() { return ConnectError(ErrorCode::cancelled, "Connection cancelled"); }

// Cancellations pass unchanged, as they are no fault of the jump host. For a jump host gw,
// "Authentication failed: timed out" becomes "Authentication failed on jump host gw: timed out",
// and other messages get "Jump host gw: " in front.
ConnectError jump_error(ConnectError e, const ConnectParams& jump) {
  if (e.code == ErrorCode::auth_cancelled || e.code == ErrorCode::cancelled) return e;
  const auto label = hop_label(jump);
  constexpr std::string_view kAuth = "Authentication failed";
  if (e.message.starts_with(kAuth))
    e.message = "Authentication failed on jump host " + label + e.message.substr(kAuth.size());
  else
    e.message = "Jump host " + label + ": " + e.message;
  return e;
}

ConnectError tcp_error(const std::string& who, const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused)
    return ConnectError(ErrorCode::refused, "Connection refused by " + who + " (is SSH running on that port?)");
  if (ec == asio::error::timed_out)
    return ConnectError(ErrorCode::timeout, "Host unreachable: timed out connecting to " + who);
  return ConnectError(ErrorCode::host_unreachable,
                      "Host unreachable: couldn't connect to " + who + ": " + ec.message());
}

namespace {

// Optional around the result: Asio's racing needs default-constructible values.
asio::awaitable<std::optional<std::expected<tcp::socket, ConnectError>>> via_proxy(ProxyConfig proxy,
                                                                                  std::string host,
                                                                                  uint16_t port) {
  co_return co_await proxy::connect(proxy, host, port);
}

// A connected TCP socket to the first hop, directly or through the proxy.
asio::awaitable<std::expected<tcp::socket, ConnectError>> tcp_connect(
    Strand strand, const std::string& host, uint16_t port, const std::optional<ProxyConfig>& proxy,
    StopSignal& stop) {
  if (stop.fired()) co_return std::unexpected(cancelled());
  asio::steady_timer timer(strand);
  if (proxy) {
    timer.expires_after(kProxyLimit);
    // The first operation to finish cancels the others, and the index tells which it was: 0 the
    // connection, 1 the timer, 2 the stop. The operations return their errors instead of throwing,
    // because Asio's || would take an exception as a loss and go on waiting for the rest.
    auto r = co_await (via_proxy(*proxy, host, port) ||
                       timer.async_wait(tuple_awaitable) || stop.wait());
    if (r.index() == 2) co_return std::unexpected(cancelled());
    if (r.index() == 1)
      co_return std::unexpected(ConnectError(ErrorCode::timeout, "Timed out connecting to " + host + ":" +
                                                                     std::to_string(port) + " through the " +
                                                                     proxy->label()));
    co_return std::move(*std::get<0>(r));
  }
  const std::string who = host + ":" + std::to_string(port);
  tcp::resolver resolver(strand);
  // Resolving has its own limit, and the time it takes is not deducted from the connection budget.
  timer.expires_after(kResolveLimit);
  auto rr = co_await (resolver.async_resolve(host, std::to_string(port), tuple_awaitable) ||
                      timer.async_wait(tuple_awaitable) || stop.wait());
  if (rr.index() == 2) co_return std::unexpected(cancelled());
  if (rr.index() == 1) co_return std::unexpected(ConnectError(ErrorCode::dns, "Timed out resolving " + host));
  auto [rerr, results] = std::get<0>(rr);
  if (rerr)
    co_return std::unexpected(ConnectError(ErrorCode::dns, "Couldn't resolve " + host + ": " + rerr.message()));
  if (results.empty()) co_return std::unexpected(ConnectError(ErrorCode::dns, "Couldn't resolve " + host));
  std::vector<tcp::endpoint> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint());
  co_return co_await connect_first(strand, std::move(addresses), who, kTcpLimit, stop);
}

}  // namespace

asio::awaitable<std::expected<tcp::socket, ConnectError>> connect_first(
    Strand strand, std::vector<tcp::endpoint> addresses, std::string who, Clock::duration budget,
    StopSignal& stop) {
  // One budget for every address together.
  asio::steady_timer timer(strand);
  timer.expires_after(budget);
  // Reported as it stands if the list of addresses is empty; otherwise the last address's error
  // replaces it.
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& address : addresses) {
    // Each address gets a new socket, since the address family may differ and a failed one is
    // closed on leaving the pass.
    tcp::socket s(strand);
    boost::system::error_code oe;
    s.open(address.protocol(), oe);
    // An address family this machine doesn't support, for instance, shouldn't keep the remaining
    // addresses from being tried.
    if (oe) {
      last = oe;
      continue;
    }
    platform::close_on_exec(s.native_handle());
    auto cr = co_await (s.async_connect(address, tuple_awaitable) ||
                        timer.async_wait(tuple_awaitable) || stop.wait());
    if (cr.index() == 2) co_return std::unexpected(cancelled());
    // The timer is shared, so its end finishes the whole search and not just this address.
    if (cr.index() == 1) co_return std::unexpected(tcp_error(who, asio::error::timed_out));
    auto [cerr] = std::get<0>(cr);
    if (!cerr) co_return std::move(s);
    last = cerr;
  }
  co_return std::unexpected(tcp_error(who, last));
}

namespace {

asio::awaitable<std::optional<ConnectResult>> connect_on(Strand strand, ConnectParams target,
                                                         std::shared_ptr<HostKeyUi> ui,
                                                         shell::CancellationToken cancel, Limits limits) {
  auto conn = std::make_shared<Connection>(Connection{strand, nullptr, {}, {}, {}, {}});
  StopSignal stop(strand);
  stop.attach(cancel);
  // Hops already stored in the connection are disconnected before the error is returned, so every
  // failure past this point goes through here.
  auto fail = [&](ConnectError e) -> ConnectResult {
    conn->disconnect();
    return std::unexpected(std::move(e));
  };

  // The pointers refer to target, which lives in this coroutine's frame for the whole loop. Jumps
  // come first and the target last, so hops[0] is the one reached over TCP.
  std::vector<const ConnectParams*> hops;
  for (const auto& j : target.jumps) hops.push_back(&j);
  hops.push_back(&target);
  const bool has_jumps = hops.size() > 1;

  // First hop: TCP, maybe through the proxy.
  auto sock = co_await tcp_connect(strand, hops[0]->host, hops[0]->port, target.proxy, stop);
  if (!sock) co_return fail(has_jumps && sock.error().code != ErrorCode::cancelled
                                ? jump_error(sock.error(), *hops[0]) : sock.error());
  boost::system::error_code ignored;
  // A failure here costs only some latency, so it is ignored.
  sock->set_option(tcp::no_delay(true), ignored);
  // Asio gives the descriptor up without closing it, and from here on it is a plain number handed
  // to establish.
  int fd = sock->release(ignored);

  std::shared_ptr<Hop> previous;
  for (size_t i = 0; i < hops.size(); ++i) {
    const ConnectParams& hop = *hops[i];
    const bool is_target = i + 1 == hops.size();
    if (i > 0) {
      // The tunnel runs through the previous hop's session and yields a descriptor that this hop
      // uses just like a TCP socket.
      auto t = co_await open_tunnel(previous, *hops[i - 1], hop, stop, conn->tunnels);
      if (!t) co_return fail(t.error());
      fd = *t;
    }
    auto h = co_await establish(strand, fd, hop, ui, cancel, stop, limits.handshake);
    if (!h) co_return fail(!is_target ? jump_error(h.error(), hop) : h.error());
    // Entries are added in hop order, jumps first, and snapshot returns them in that order.
    conn->security.push_back((*h)->security);
    if (is_target) conn->target = *h;
    else conn->jumps.push_back(*h);
    previous = *h;
  }
  // Started only when all hops are up, so a failed attempt leaves no keepalive behind.
  watch_keepalive(conn, limits.keepalive);
  co_return conn;
}

}  // namespace

asio::awaitable<ConnectResult> connect(asio::any_io_executor ex, ConnectParams target,
                                       std::shared_ptr<HostKeyUi> ui, shell::CancellationToken cancel,
                                       Limits limits) {
  if (target.jumps.size() > kMaxJumpHosts)
    co_return std::unexpected(ConnectError(ErrorCode::other, "Too many jump hosts (at most 8)"));
  // A token that was cancelled beforehand ends the call before any socket is opened.
  if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
  Strand strand = asio::make_strand(ex);
  // The work runs on the connection's own strand while the caller waits on its own executor.
  // connect_on returns a value on every path, so the optional is filled.
  auto r = co_await asio::co_spawn(strand, connect_on(strand, std::move(target), std::move(ui), cancel, limits),
                                   asio::use_awaitable);
  co_return std::move(*r);
}

PendingTicket begin_pending(PendingConnects& pending, const std::string& session_id) {
  static std::atomic<uint64_t> next{1};
  PendingTicket t{next++, shell::CancellationToken()};
  std::optional<shell::CancellationToken> older;
  (void)pending.with([&](auto& m) {
    // The older token is only copied here and cancelled after the map access has ended, so its
    // callbacks don't run inside it.
    if (auto it = m.find(session_id); it != m.end()) older = it->second.token;
    m[session_id] = PendingConnect{t.generation, t.token};
  });
  if (older) older->cancel();
  return t;
}

void end_pending(PendingConnects& pending, const std::string& session_id, uint64_t generation) {
  (void)pending.with([&](auto& m) {
    // The generation check protects a successor: if attempt 7 was replaced by attempt 8, the late
    // end of 7 leaves the entry of 8 in place.
    if (auto it = m.find(session_id); it != m.end() && it->second.generation == generation) m.erase(it);
  });
}

}  // namespace sshclient::connect
