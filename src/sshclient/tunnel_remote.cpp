// g++ 12 misreads the frame allocator of Asio coroutines returning large values.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Remote forwards: the server listens, and each connection it accepts comes back as a
// forwarded-tcpip channel. libssh has no callback for those opens: they wait in its message
// queue, which a task of the connection empties while the connection has had a remote forward.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libssh/server.h>
#include <spdlog/spdlog.h>

#include "sshclient/inbound.hpp"
#include "base/as_tuple.hpp"
#include "sshclient/io.hpp"
#include "sshclient/session.hpp"
#include "sshclient/shell_channel.hpp"
#include "sshclient/tunnel.hpp"
#include "sshclient/tunnel_forward.hpp"

namespace forward {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using sshclient::connect::Hop;
using sshclient::connect::StopSignal;
using sshclient::connect::Woke;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;
using shell::tuple_awaitable;
// Another reader of the hop may take the readiness edge that brought an open: look again.
constexpr std::chrono::milliseconds kQueueRecheck{100};

// Global requests take turns because an SSH answer to one carries no id and is matched by order
// alone. A waiter sleeps on a timer set to the latest possible time, so in practice only the
// cancel in unlock_global wakes it. The flag is tested again after waking: another coroutine may
// have taken the turn in between, and then this one queues anew at the back.
asio::awaitable<void> Inbound::lock_global(sshclient::connect::Strand strand) {
  while (global_busy_) {
    auto t = std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
    global_waiters_.push_back(t);
    (void)co_await t->async_wait(tuple_awaitable);
  }
  global_busy_ = true;
}

// Wakes the oldest waiter but does not hand it the turn: cancel only queues the timer's
// completion, and the waiter sets the flag itself when it runs. Flag and queue have no lock here,
// so both methods must run on the connection's strand.
void Inbound::unlock_global() {
  global_busy_ = false;
  if (global_waiters_.empty()) return;
  global_waiters_.front()->cancel();
  global_waiters_.pop_front();
}

asio::awaitable<std::expected<tcp::socket, std::string>> connect_local(sshclient::connect::Strand strand,
                                                                      std::string host, uint16_t port) {
  const std::string who = host + ":" + std::to_string(port);
  // One timer covers the name lookup and the attempts on all addresses together. If the lookup
  // takes 4 of the 10 seconds, the connects share the remaining 6.
  asio::steady_timer limit(strand, Clock::now() + kConnectLocalLimit);
  tcp::resolver resolver(strand);
  auto timed_out = [&] { return std::unexpected("timed out connecting to " + who); };
  auto failed = [&](const boost::system::error_code& ec) {
    return std::unexpected("couldn't connect to " + who + ": " + ec.message());
  };
  // The first operation to complete wins and the other is cancelled. Errors arrive in the tuple
  // rather than as exceptions, so a failed lookup also ends the race, at index 0; index 1 means
  // the time ran out.
  auto resolved = co_await (resolver.async_resolve(host, std::to_string(port), tuple_awaitable) ||
                            limit.async_wait(tuple_awaitable));
  if (resolved.index() != 0) co_return timed_out();
  auto& [rec, results] = std::get<0>(resolved);
  if (rec) co_return failed(rec);
  // Reported as it is if the lookup succeeds with no addresses; otherwise the last address's error
  // replaces it.
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : results) {
    tcp::socket sock(strand);
    auto r = co_await (sock.async_connect(entry.endpoint(), tuple_awaitable) || limit.async_wait(tuple_awaitable));
    if (r.index() != 0) co_return timed_out();
    auto [ec] = std::get<0>(r);
    if (!ec) {
      boost::system::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);
      co_return std::move(sock);
    }
    // A refused address is not final: the next one is tried with a fresh socket, as this one
    // closes at the end of the iteration.
    last = ec;
  }
  co_return failed(last);
}

namespace {

// Owns one channel-open message until it is answered. Each path that drops the last reference
// without accepting, including an early co_return, thereby refuses the open, so the server is not
// left waiting. A null msg means the answer has been given and the message freed.
struct Open {
  Open(std::shared_ptr<sshclient::connect::Connection> c, ssh_message m) : conn(std::move(c)), msg(m) {}
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  std::shared_ptr<sshclient::connect::Connection> conn;
  ssh_message msg;
  ~Open() {
    // Unanswered still: the open is refused, unless the connection took everything with it.
    if (msg && !conn->target->disconnected) (void)ssh_message_reply_default(msg);
    if (msg) ssh_message_free(msg);
  }
};

// Connects to the local target first and accepts the channel only then, so the server learns of an
// unreachable target as a refused open rather than as a channel that closes at once.
asio::awaitable<void> serve_open(std::shared_ptr<Open> open, RemoteRoute route, uint32_t port) {
  auto& strand = open->conn->strand;
  auto sock = co_await connect_local(strand, route.host, route.port);
  if (!sock) {
    spdlog::warn("[forward] remote forward on port {}: {}", port, sock.error());
    co_return;  // refused as the library can: administratively prohibited
  }
  // The connect may have taken seconds. In that time the connection may have gone or the forward
  // been stopped, so both are checked again before libssh is touched.
  if (open->conn->target->disconnected || route.token.is_cancelled()) co_return;
  ssh_channel ch = ssh_message_channel_request_open_reply_accept(open->msg);
  // Nulling msg keeps the destructor of Open from refusing, or freeing a second time, a message
  // that has just been accepted.
  ssh_message_free(std::exchange(open->msg, nullptr));
  if (!ch) co_return;
  // The descriptor leaves the Asio socket here, so from now on the relay has to close it; the
  // route's token lets a stop of the forward end the relay too.
  sshclient::connect::start_relay(open->conn->target, ch, sock->release(), route.token);
}

// Takes the server's requests out of libssh's queue: forwarded-tcpip opens are routed, the
// rest get the library's default answer.
asio::awaitable<void> drain(std::shared_ptr<Inbound> table, std::shared_ptr<sshclient::connect::Connection> conn) {
  // Runs until the connection closes, even after its last remote forward has stopped, so that
  // later opens still get an answer.
  StopSignal stop(conn->strand);
  stop.attach(conn->closed);
  auto hop = conn->target;
  while (!stop.fired() && !hop->disconnected) {
    // Empties the whole queue before waiting, because messages already parsed by libssh make the
    // socket readable no more. Each message is either passed on to an Open or answered and freed
    // here.
    while (ssh_message m = ssh_message_get(hop->session)) {
      if (ssh_message_type(m) == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(m) == SSH_CHANNEL_FORWARDED_TCPIP) {
        const auto port = static_cast<uint32_t>(ssh_message_channel_request_open_destination_port(m));
        accept_forwarded_tcpip(table, conn, m, port);
      } else {
        (void)ssh_message_reply_default(m);
        ssh_message_free(m);
      }
      // Answering can itself discover that the connection is gone, and the session must then not
      // be asked for another message.
      if (hop->disconnected) co_return;
    }
    (void)co_await sshclient::connect::wait_hop(*hop, stop, Clock::now() + kQueueRecheck);
  }
}

void start_draining(const std::shared_ptr<Inbound>& table, const std::shared_ptr<sshclient::connect::Connection>& conn) {
  // The exchange under the table's lock makes the first caller the only one to see false, so one
  // drain task is spawned however many forwards are started.
  auto first = table->routes.with([](Routes& r) { return !std::exchange(r.draining, true); });
  if (first && *first) asio::co_spawn(conn->strand, drain(table, conn), asio::detached);
}

void remove_route(Inbound& table, uint32_t port, const shell::CancellationToken& token) {
  (void)table.routes.with([&](Routes& r) {
    // The token tells whose entry it is: a port that meanwhile belongs to another forward keeps
    // its route.
    auto it = r.by_port.find(port);
    if (it != r.by_port.end() && it->second.token.same_as(token)) r.by_port.erase(it);
  });
}

// Waits for a global request's answer, looking again every kQueueRecheck: another reader of
// the hop (the queue drain looks on its own clock) may read the answer off the socket, and
// then no readiness comes to wake this wait.
template <class F>
asio::awaitable<std::expected<int, Woke>> answer_of(Hop& hop, StopSignal& stop, Clock::time_point deadline, F& f) {
  for (;;) {
    // Each round waits 100 ms at most, or less when the deadline is nearer, and calls f again
    // while it reports SSH_AGAIN.
    auto rc = co_await sshclient::connect::drive(hop, stop, std::min(deadline, Clock::now() + kQueueRecheck),
                                                 SSH_AGAIN, f);
    // A round that timed out before the real deadline is not a result. With a 15 s limit, the
    // timeout of the first 100 ms round just starts the next one; an answer, a stop or a lost
    // connection returns at once.
    if (rc || rc.error() != Woke::deadline || Clock::now() >= deadline) co_return rc;
  }
}

// Sends one global request and waits for its answer until the deadline; libssh hands an
// earlier request's late answer to the next call, which then sends nothing, so that call is
// made again.
template <class F>
asio::awaitable<std::expected<int, Woke>> global_request(Inbound& table, Hop& hop, StopSignal& stop,
                                                        Clock::time_point deadline, F f) {
  // Held until the answer or the deadline, so a second forward's request waits here meanwhile. The
  // deadline was fixed by the caller, so time spent queueing counts against it.
  co_await table.lock_global(hop.strand);
  // Cleared however the wait ends: a flag left set would silence the keepalive for good.
  struct Pending {
    Hop& hop;
    explicit Pending(Hop& h) : hop(h) { hop.global_request_pending = true; }
    ~Pending() { hop.global_request_pending = false; }
  } pending(hop);
  const uint64_t before = hop.packet_traffic.out_packets;
  auto rc = co_await answer_of(hop, stop, deadline, f);
  // An unchanged packet count shows that f sent nothing and returned an older request's answer.
  // The second call sends the real request, within the same deadline.
  if (rc && hop.packet_traffic.out_packets == before && !hop.disconnected)
    rc = co_await answer_of(hop, stop, deadline, f);
  table.unlock_global();
  co_return rc;
}

// Takes its arguments by value because it is spawned detached and outlives its caller; the session
// reference keeps the connection alive meanwhile. The result is dropped, as the route is already
// gone and an open that still arrives is refused.
asio::awaitable<void> cancel_remote(std::shared_ptr<sshclient::SshSession> s, std::string host, uint16_t port) {
  if (s->is_closed()) co_return;
  auto hop = s->connection()->target;
  StopSignal stop(hop->strand);
  stop.attach(s->closed_token());
  (void)co_await global_request(*s->inbound(), *hop, stop, Clock::now() + kCancelForwardLimit,
                                [&] { return ssh_channel_cancel_forward(hop->session, host.c_str(), port); });
}

// Turns the end of the connection into the forward's end callback. It waits for whichever comes
// first, the loss or a stop, and marks the task finished in both cases.
asio::awaitable<void> watch(std::shared_ptr<TaskControl> control, shell::CancellationToken lost, EndFn on_end) {
  StopSignal ended(control->strand), stopped(control->strand);
  ended.attach(lost);
  stopped.attach(control->abort);
  co_await (ended.wait() || stopped.wait());
  control->finished = true;
  // A stop wins even if the connection closed at the same moment: a forward its user has ended
  // reports nothing.
  if (!control->abort.is_cancelled() && on_end) on_end(kConnectionLost);
}

}  // namespace

void accept_forwarded_tcpip(const std::shared_ptr<Inbound>& table,
                            const std::shared_ptr<sshclient::connect::Connection>& conn, ssh_message msg,
                            uint32_t port) {
  // Ownership of msg passes to `open` before the lookup, so the message is answered and freed on
  // each path below.
  auto open = std::make_shared<Open>(conn, msg);
  std::optional<RemoteRoute> route;
  if (table) {
    // The route is copied out under the lock, so serve_open can use it across its waits even if
    // the forward is removed meanwhile.
    auto found = table->routes.with([&](Routes& r) -> std::optional<RemoteRoute> {
      auto it = r.by_port.find(port);
      if (it == r.by_port.end()) return std::nullopt;
      return it->second;
    });
    if (found) route = std::move(*found);
  }
  if (!route) {
    spdlog::warn("[forward] server opened a forwarded-tcpip channel for unknown port {}", port);
    return;  // `open` refuses it as it goes
  }
  asio::co_spawn(conn->strand, serve_open(open, std::move(*route), port), asio::detached);
}

// The route goes into the table before the server is asked, since a connection may come in right
// behind the server's yes. Each failure after that has to take the route out again, or the port
// would stay reserved on this connection.
asio::awaitable<std::expected<ForwardTask, std::string>> start_remote(std::shared_ptr<sshclient::SshSession> s,
                                                                     std::string listen_host, uint16_t listen_port,
                                                                     std::string local_host, uint16_t local_port,
                                                                     EndFn on_end) {
  using R = std::expected<ForwardTask, std::string>;
  if (s->is_closed()) co_return std::unexpected(std::string(sshclient::session::kConnectionClosed));
  auto conn = s->connection();
  auto table = s->inbound();
  auto control = std::make_shared<TaskControl>(conn->strand);
  control->release();  // nothing listens here
  // Copies of a token share one state: cancelling this one ends the watch task and the relays of
  // this forward, and it also identifies the forward's route.
  const auto token = control->abort;
  auto inserted = table->routes.with([&](Routes& r) {
    return r.by_port.try_emplace(listen_port, RemoteRoute{local_host, local_port, token}).second;
  });
  if (!inserted) co_return std::unexpected(inserted.error());
  if (!*inserted)
    co_return std::unexpected("Remote port " + std::to_string(listen_port) + " is already forwarded on this connection");
  // The session is used on its strand only. Capturing by reference is fine here because this
  // coroutine stays suspended, with its arguments alive, until the inner one ends.
  co_return co_await sshclient::connect::on_strand<R>(conn->strand, [&]() -> asio::awaitable<R> {
    auto hop = conn->target;
    StopSignal stop(conn->strand);
    stop.attach(conn->closed);
    // Started before the request, so that the first open finds a reader.
    start_draining(table, conn);
    auto rc = co_await global_request(*table, *hop, stop, Clock::now() + kListenForwardLimit, [&] {
      return ssh_channel_listen_forward(hop->session, listen_host.c_str(), listen_port, nullptr);
    });
    if (!rc || *rc != SSH_OK) {
      remove_route(*table, listen_port, token);
      if (!rc && rc.error() == Woke::deadline && !hop->disconnected) {
        // A late yes would leave the server listening for nobody.
        asio::co_spawn(conn->strand, cancel_remote(s, listen_host, listen_port), asio::detached);
        co_return std::unexpected("The server did not answer the request to listen on " + listen_host + ":" +
                                  std::to_string(listen_port) + " in time.");
      }
      // Without a result, or with the link down, the session's error text would say nothing useful
      // about the port, so the closed connection is reported instead.
      if (!rc || hop->disconnected || ssh_is_connected(hop->session) == 0)
        co_return std::unexpected(std::string(sshclient::session::kConnectionClosed));
      const std::string error = ssh_get_error(hop->session);
      if (ssh_get_error_code(hop->session) == SSH_REQUEST_DENIED)
        co_return std::unexpected("The server refused to listen on " + listen_host + ":" +
                                  std::to_string(listen_port) +
                                  ". The port may be in use or below 1024, or the server may not allow remote "
                                  "forwarding (AllowTcpForwarding).");
      co_return std::unexpected("Couldn't start the remote forward: " + error);
    }
    // Spawned on success only: a forward that never started reports through the return value, not
    // through on_end.
    asio::co_spawn(conn->strand, watch(control, conn->closed, std::move(on_end)), asio::detached);
    // Order matters: the token ends running relays, removing the route makes new opens refused,
    // and only then is the server asked to stop listening, which may take up to 5 s and is not
    // waited for.
    auto stop_cb = [s, table, token, listen_host, listen_port] {
      token.cancel();
      remove_route(*table, listen_port, token);
      asio::co_spawn(s->connection()->strand, cancel_remote(s, listen_host, listen_port), asio::detached);
    };
    co_return ForwardTask(control, stop_cb);
  });
}

}  // namespace forward
