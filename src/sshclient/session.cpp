/*
 * Runs commands, SFTP, shells and the final goodbye over one connection, with the channel work
 * done on the connection's strand. connect builds the session and hooks up the channels the server
 * opens. exec and sftp open their own channels and wait in short steps up to a deadline, while one
 * SFTP client is cached behind a coroutine lock. close first cancels the closed token, which ends
 * those waits, then disconnects the hops from the target backwards and drops the SFTP client.
 * say_goodbyes does the disconnecting for a list of sessions at exit.
 */
#include "sshclient/session.hpp"
#include "base/as_tuple.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libssh/callbacks.h>
#include <spdlog/spdlog.h>

#include "sshclient/agent.hpp"
#include "sshclient/inbound.hpp"
#include "sshclient/io.hpp"
#include "sshclient/sftp_channel.hpp"
#include "sshclient/tunnel.hpp"

namespace sshclient {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using connect::Woke;
using connect::on_strand;
using session::kConnectionClosed;
using shell::tuple_awaitable;
// How often the exit's goodbyes look whether the sessions have been let go.
constexpr auto kReleaseTick = std::chrono::milliseconds(10);

namespace {

constexpr const char* kExecTimedOut = "The remote command timed out";
constexpr const char* kReplyTimedOut = "Timed out waiting for the server";
constexpr const char* kSftpTimedOut = "Timed out starting SFTP";

// A channel freed with the attempt unless someone takes it.
struct OwnedChannel {
  connect::Hop& hop;
  ssh_channel ch;
  ~OwnedChannel() {
    if (!ch || hop.disconnected) return;  // a disconnect frees every channel itself
    ssh_channel_close(ch);
    ssh_channel_free(ch);
  }
  // Leaves `ch` null, so the destructor does nothing and the caller owns the channel from here on.
  ssh_channel take() { return std::exchange(ch, nullptr); }
};

struct ExecState {
  // Empty until the server's status arrives, which keeps "no status" apart from status 0.
  std::optional<uint32_t> status;
};
// libssh calls this from whichever call happens to process the packet. `user` points into exec's
// frame, so the callback has to be removed before that frame goes.
void on_exec_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<ExecState*>(user)->status = static_cast<uint32_t>(status);
}

// Reads and drops what comes on `fd` until its end or `until`.
asio::awaitable<void> await_close(const connect::Strand& strand, int fd, Clock::time_point until) {
  // The descriptor only borrows `fd` for waiting. Its destructor would close the socket, hence the
  // release at the end.
  asio::posix::stream_descriptor d(strand, fd);
  asio::steady_timer timer(strand, until);
  char buf[4096];
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Zero is the server's end of stream, and a real error ends the wait too. The three errno
    // values excepted here only mean "nothing yet", so the loop goes on to wait.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (n > 0) continue;
    if (Clock::now() >= until) break;
    // The first of the two to finish cancels the other. Index 1 is the timer, so time is up; index
    // 0 goes round to read again.
    auto r = co_await (d.async_wait(asio::posix::stream_descriptor::wait_read, tuple_awaitable) ||
                       timer.async_wait(tuple_awaitable));
    if (r.index() == 1) break;
  }
  (void)d.release();  // libssh owns the socket
}

}  // namespace

// libssh's session callbacks of the target hop: the server's agent and X11 channels.
struct SshSession::AgentCallbacks {
  // libssh keeps only a pointer to this struct, so the whole AgentCallbacks must live as long as
  // the session may call it.
  ssh_callbacks_struct cb{};
  bool agent_forwarding = false;
  // Weak, because the connection's target hop holds this object in its handler: a strong pointer
  // would close a cycle and the connection would never be freed.
  std::weak_ptr<connect::Connection> conn;
  std::shared_ptr<forward::Inbound> inbound;
};

namespace {

// Opening the agent may wait (a socket whose queue is full): on the agent's own thread.
asio::awaitable<void> serve_forwarded(std::shared_ptr<connect::Connection> conn, ssh_channel ch) {
  // The open runs on the worker while this coroutine waits, so the strand stays free for the other
  // channels. The connection can go down during that wait, hence the check before `ch` is touched
  // again.
  agent::Worker worker(conn->strand);
  auto opening = worker.run([] { return agent::open_raw(); });
  auto raw = co_await std::move(opening);
  if (conn->target->disconnected) co_return;  // libssh has let the channel go with the session
  if (!raw) {
    spdlog::warn("[sshclient::agent] agent forwarding: {}", raw.error());
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    co_return;
  }
  // The relay gets a descriptor of its own, since `raw` is destroyed when this coroutine returns.
  const int fd = ::dup(raw->fd());
  if (fd < 0) {
    ssh_channel_free(ch);
    co_return;
  }
  connect::start_relay(conn->target, ch, fd, conn->closed);
}

// Runs inside libssh's packet processing and can't wait, so it only creates the channel and posts
// the rest to the strand. The posted task holds the connection, which keeps the hop behind `ch`
// alive until serve_forwarded runs.
ssh_channel on_agent_channel(ssh_session s, void* user) {
  auto* cb = static_cast<SshSession::AgentCallbacks*>(user);
  auto conn = cb->conn.lock();
  // Agent forwarding off for this hop: libssh answers the server with an open failure.
  if (!cb->agent_forwarding || !conn || conn->closed.is_cancelled()) return nullptr;
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return nullptr;
  // The relay starts once libssh has confirmed the open.
  asio::post(conn->strand, [conn, ch] { asio::co_spawn(conn->strand, serve_forwarded(conn, ch), asio::detached); });
  return ch;
}

// Without an X11 route for this connection libssh answers the server with an open failure.
ssh_channel on_x11_channel(ssh_session s, const char*, int, void* user) {
  auto* cb = static_cast<SshSession::AgentCallbacks*>(user);
  auto conn = cb->conn.lock();
  return forward::accept_x11(cb->inbound, conn, s);
}

}  // namespace

// The inbound table made here serves sessions built directly; connect replaces it with the table
// its hops were given.
SshSession::SshSession(std::shared_ptr<connect::Connection> conn, std::optional<std::string> start_folder,
                       bool agent_forwarding)
    : conn_(std::move(conn)),
      inbound_(std::make_shared<forward::Inbound>()),
      start_folder_(std::move(start_folder)),
      agent_forwarding_(agent_forwarding) {}

SshSession::~SshSession() = default;

asio::awaitable<SshSession::Result> SshSession::connect(asio::any_io_executor ex, connect::ConnectParams target,
                                                        std::shared_ptr<connect::HostKeyUi> ui,
                                                        shell::CancellationToken cancel,
                                                        std::optional<std::string> start_folder) {
  // Read now, because `target` is moved away below.
  const bool forwarding = target.agent_forwarding;
  auto table = std::make_shared<forward::Inbound>();
  target.inbound = table;
  auto connecting = connect::connect(ex, std::move(target), std::move(ui), cancel);
  auto c = co_await std::move(connecting);
  if (!c) co_return std::unexpected(c.error());
  auto session = std::make_shared<SshSession>(*c, std::move(start_folder), forwarding);
  // Has to come before serve_agent_channels, which copies inbound_ into the callbacks. The other
  // way round, X11 channels would be looked up in the constructor's table instead of the one the
  // connection uses.
  session->inbound_ = table;
  session->serve_agent_channels();
  co_return session;
}

void SshSession::serve_agent_channels() {
  auto cb = std::make_shared<AgentCallbacks>();
  cb->agent_forwarding = agent_forwarding_;
  cb->conn = conn_;
  cb->inbound = inbound_;
  // Sets the struct's size field, by which libssh tells which callbacks the struct has room for.
  ssh_callbacks_init(&cb->cb);
  cb->cb.userdata = cb.get();
  cb->cb.channel_open_request_auth_agent_function = on_agent_channel;
  cb->cb.channel_open_request_x11_function = on_x11_channel;
  auto hop = conn_->target;
  // Posted because the libssh session is used on the strand. The hop takes ownership only after
  // libssh points to the new struct, so a previous handler isn't released while still registered.
  asio::post(conn_->strand, [hop, cb] {
    ssh_set_callbacks(hop->session, &cb->cb);
    hop->handler = cb;
  });
}

bool SshSession::is_closed() const {
  // The order matters: the token makes the session count as closed as soon as close() is called,
  // even with goodbyes still under way, and the libssh session is asked only when a target exists
  // and hasn't been disconnected.
  return conn_->closed.is_cancelled() || !conn_->target || conn_->target->disconnected ||
         ssh_is_connected(conn_->target->session) == 0;
}

std::expected<void, std::string> SshSession::ensure_open() const {
  if (is_closed()) return std::unexpected(std::string(kConnectionClosed));
  return {};
}

std::vector<connect::HopSecurity> SshSession::security() const { return conn_->snapshot(); }

// Works in three stages under one `deadline`: open a channel, request the command, then read both
// streams until it ends. The first two are also capped by kReplyLimit, so a silent server fails
// them early even when `limit` is long.
asio::awaitable<std::expected<ExecOutput, std::string>> SshSession::exec(std::string command,
                                                                        Clock::duration limit, std::size_t keep) {
  using R = std::expected<ExecOutput, std::string>;
  if (auto e = ensure_open(); !e) co_return std::unexpected(e.error());
  auto self = shared_from_this();
  co_return co_await on_strand<R>(conn_->strand, [&]() -> asio::awaitable<R> {
    // Checked again because the connection may have closed while this call waited for its turn on
    // the strand.
    if (auto e = ensure_open(); !e) co_return std::unexpected(e.error());
    auto& hop = *conn_->target;
    connect::StopSignal stop(hop.strand);
    stop.attach(conn_->closed);
    const auto deadline = Clock::now() + limit;
    // Once the command's own limit has run out, that is what the caller is told, whichever step
    // noticed it.
    auto timed_out = [&](const std::string& text) {
      return Clock::now() >= deadline ? std::string(kExecTimedOut) : text;
    };
    OwnedChannel ch{hop, ssh_channel_new(hop.session)};
    if (!ch.ch) co_return std::unexpected(session::channel_error("command channel", hop.session));
    // Another channel's reader may take the server's answers off the socket into libssh's
    // buffers, leaving nothing to wake us: ask again every little while.
    const auto answer_deadline = std::min(deadline, Clock::now() + session::kReplyLimit);
    // Computed afresh for each try, and never past answer_deadline.
    auto step = [&] { return std::min(answer_deadline, Clock::now() + session::kPumpRecheck); };
    auto opened = co_await connect::drive(hop, stop, step(), SSH_AGAIN, [&] { return ssh_channel_open_session(ch.ch); });
    // Woke::deadline here means only that one short step ran out. Calling the open again on the
    // same channel continues the pending request and doesn't send a second one.
    while (!opened && opened.error() == Woke::deadline && Clock::now() < answer_deadline)
      opened = co_await connect::drive(hop, stop, step(), SSH_AGAIN, [&] { return ssh_channel_open_session(ch.ch); });
    if (!opened) {
      if (opened.error() == Woke::stopped) co_return std::unexpected(std::string(kConnectionClosed));
      co_return std::unexpected(timed_out(kReplyTimedOut));
    }
    if (*opened != SSH_OK) co_return std::unexpected(session::channel_error("command channel", hop.session));
    ExecState state;
    ssh_channel_callbacks_struct callbacks{};
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = &state;
    callbacks.channel_exit_status_function = on_exec_status;
    // Registered before the command is requested, so that even a command that ends at once can't
    // deliver its status unseen.
    ssh_add_channel_callbacks(ch.ch, &callbacks);
    // Declared after `ch`, `state` and `callbacks`, so it is destroyed before them: the callback
    // is gone before the channel is freed and before the memory it points to disappears. After a
    // disconnect the channel no longer exists and must not be touched.
    struct Unhook {
      connect::Hop& hop;
      ssh_channel c;
      ssh_channel_callbacks cb;
      ~Unhook() {
        if (!hop.disconnected) ssh_remove_channel_callbacks(c, cb);
      }
    } unhook{hop, ch.ch, &callbacks};
    std::function<int()> request = [&] { return ssh_channel_request_exec(ch.ch, command.c_str()); };
    const auto reply_deadline = std::min(deadline, Clock::now() + session::kReplyLimit);
    auto replying = session::wait_reply(hop, stop, request, std::min(reply_deadline, Clock::now() + session::kPumpRecheck));
    auto reply = co_await std::move(replying);
    while (!reply && reply.error() == kReplyTimedOut && Clock::now() < reply_deadline) {
      auto asking = session::wait_reply(hop, stop, request, std::min(reply_deadline, Clock::now() + session::kPumpRecheck));
      reply = co_await std::move(asking);
    }
    if (!reply) co_return std::unexpected(timed_out(reply.error()));
    if (!*reply) co_return std::unexpected(std::string("The server refused to run the command"));
    (void)ssh_channel_send_eof(ch.ch);  // no input is ever sent
    ExecOutput out;
    char buf[32768];
    for (;;) {
      if (hop.disconnected) co_return std::unexpected(std::string(kConnectionClosed));
      bool ended = false;
      // Both streams are emptied in each round before the end is considered, so output that came
      // with the close isn't lost.
      for (int is_err = 0; is_err < 2; ++is_err) {
        for (;;) {
          int n = ssh_channel_read_nonblocking(ch.ch, buf, sizeof buf, is_err);
          if (n == SSH_ERROR) {
            ended = true;
            break;
          }
          // Zero means nothing for now, and a negative value other than SSH_ERROR, such as
          // SSH_EOF, means no more on this stream. Neither ends the command by itself.
          if (n <= 0) break;
          auto& into = is_err ? out.err : out.out;
          // With `keep` 10, 8 bytes stored and 5 read, 2 are appended and the output is marked
          // truncated. The inner min stops the subtraction from wrapping. Reading continues past
          // the limit, since an undrained channel window would stall the command.
          const size_t take = std::min(static_cast<size_t>(n), keep - std::min(keep, into.size()));
          into.append(buf, take);
          if (take < static_cast<size_t>(n)) out.truncated = true;
        }
      }
      // EOF alone isn't the end, as the exit status may follow it. The loop goes on until the
      // status arrives, the channel closes or the deadline passes.
      if (!ended && ssh_channel_is_eof(ch.ch)) {
        // After EOF reads no longer process packets; this does, without blocking.
        (void)ssh_channel_get_exit_status(ch.ch);
        if (state.status) ended = true;
      }
      // A channel closed without a status still counts as success, with exit_status left empty.
      if (ended || ssh_channel_is_closed(ch.ch)) break;
      if (Clock::now() >= deadline) co_return std::unexpected(std::string(kExecTimedOut));
      auto w = co_await connect::wait_hop(hop, stop, std::min(deadline, Clock::now() + session::kPumpRecheck));
      if (w == Woke::stopped) co_return std::unexpected(std::string(kConnectionClosed));
    }
    out.exit_status = state.status;
    co_return out;
  });
}

// A mutex for coroutines: the lock is held across co_await, where a blocking mutex would stall the
// strand. Each waiter sleeps on a timer that never expires until unlock_sftp cancels it. The loop
// checks again on waking, because another caller may have taken the lock first. Strand only.
asio::awaitable<void> SshSession::lock_sftp() {
  while (sftp_locked_) {
    auto t = std::make_shared<asio::steady_timer>(conn_->strand, asio::steady_timer::time_point::max());
    sftp_waiters_.push_back(t);
    co_await t->async_wait(tuple_awaitable);
  }
  sftp_locked_ = true;
}

void SshSession::unlock_sftp() {
  sftp_locked_ = false;
  if (!sftp_waiters_.empty()) {
    // Wakes only the longest waiter; it finds the flag cleared, or queues again.
    sftp_waiters_.front()->cancel();
    sftp_waiters_.pop_front();
  }
}

// Runs on the strand with the SFTP lock held by sftp(). Opening the channel and requesting the
// subsystem share one 20 s limit, and the client's init gets a fresh 20 s.
asio::awaitable<std::expected<SftpHandle, std::string>> SshSession::open_sftp() {
  using R = std::expected<SftpHandle, std::string>;
  auto& hop = *conn_->target;
  connect::StopSignal stop(hop.strand);
  stop.attach(conn_->closed);
  OwnedChannel ch{hop, ssh_channel_new(hop.session)};
  if (!ch.ch) co_return R(std::unexpected(session::channel_error("file transfer channel", hop.session)));
  // The answer may already sit in libssh's buffer with nothing more to read on the socket:
  // ask again every little while instead of waiting for the socket alone.
  const auto start_deadline = Clock::now() + kSftpStartLimit;
  auto opened = co_await connect::drive(hop, stop, std::min(start_deadline, Clock::now() + session::kPumpRecheck),
                                        SSH_AGAIN, [&] { return ssh_channel_open_session(ch.ch); });
  while (!opened && opened.error() == Woke::deadline && Clock::now() < start_deadline)
    opened = co_await connect::drive(hop, stop, std::min(start_deadline, Clock::now() + session::kPumpRecheck),
                                     SSH_AGAIN, [&] { return ssh_channel_open_session(ch.ch); });
  if (!opened) {
    if (opened.error() == Woke::stopped) co_return R(std::unexpected(std::string(kConnectionClosed)));
    co_return R(std::unexpected(std::string(kSftpTimedOut)));
  }
  if (*opened != SSH_OK) co_return R(std::unexpected(session::channel_error("file transfer channel", hop.session)));
  std::function<int()> request = [&] { return ssh_channel_request_subsystem(ch.ch, "sftp"); };
  auto replying = session::wait_reply(hop, stop, request, std::min(start_deadline, Clock::now() + session::kPumpRecheck));
  auto reply = co_await std::move(replying);
  while (!reply && reply.error() == kReplyTimedOut && Clock::now() < start_deadline) {
    auto asking_again = session::wait_reply(hop, stop, request, std::min(start_deadline, Clock::now() + session::kPumpRecheck));
    reply = co_await std::move(asking_again);
  }
  if (!reply) {
    if (reply.error() == kReplyTimedOut) co_return R(std::unexpected(std::string(kSftpTimedOut)));
    if (reply.error() == kConnectionClosed) co_return R(std::unexpected(reply.error()));
    co_return R(std::unexpected(std::string("The SSH connection closed while starting SFTP")));
  }
  if (!*reply)
    co_return R(std::unexpected(
        std::string("The server doesn't allow SFTP for this account, so file operations are unavailable")));
  // Counted once the server has accepted the subsystem, so a client that fails in init below
  // counts as well.
  ++sftp_opened_;
  // From here the client owns the channel, and `ch` no longer frees it on the error paths below.
  auto client = std::make_shared<sftp::Client>(conn_, ch.take());
  auto version = co_await client->init(Clock::now() + kSftpStartLimit);
  if (!version) {
    if (version.error() == "Timeout") co_return R(std::unexpected(std::string(kSftpTimedOut)));
    co_return R(std::unexpected("The server's SFTP subsystem isn't available (" + version.error() + ")"));
  }
  // The server resolves "." to the directory the SFTP session starts in, which is used as the
  // home.
  auto resolving = client->realpath(".");
  auto home = co_await std::move(resolving);
  if (!home) co_return R(std::unexpected("Couldn't find the SFTP home directory: " + home.error().message));
  co_return SftpHandle{client, *home};
}

asio::awaitable<std::expected<SftpHandle, std::string>> SshSession::sftp() {
  using R = std::expected<SftpHandle, std::string>;
  if (auto e = ensure_open(); !e) co_return std::unexpected(e.error());
  auto self = shared_from_this();
  co_return co_await on_strand<R>(conn_->strand, [&]() -> asio::awaitable<R> {
    co_await lock_sftp();
    // Unlocks on every way out, including the early returns. Callers that arrive during an open
    // wait for the lock and then find the cached client, so they share one channel.
    struct Release {
      SshSession* s;
      ~Release() { s->unlock_sftp(); }
    } release{this};
    // A cached channel that has failed counts as none.
    if (sftp_ && !sftp_->client->broken()) co_return *sftp_;
    // Only a broken client gets this far. It is closed and dropped before its replacement is
    // opened.
    if (sftp_) {
      co_await sftp_->client->close();
      sftp_.reset();
    }
    // Waiting for the lock or for the old client's close may have taken long enough for the
    // connection to close.
    if (auto e = ensure_open(); !e) co_return std::unexpected(e.error());
    auto r = co_await open_sftp();
    // A failure isn't cached, so the next call tries again.
    if (r) sftp_ = *r;
    co_return r;
  });
}

// Must run on the strand. The cache is emptied first, and the lock is held until the close is
// through, so a concurrent sftp() opens its new channel only after the old one has closed.
asio::awaitable<void> SshSession::take_sftp_out() {
  co_await lock_sftp();
  auto pair = std::exchange(sftp_, std::nullopt);
  if (pair) co_await pair->client->close();
  unlock_sftp();
}

// The next sftp() opens a new channel. Handles given out earlier still refer to the closed client.
asio::awaitable<void> SshSession::reset_sftp() {
  auto self = shared_from_this();
  (void)co_await on_strand<bool>(conn_->strand, [&]() -> asio::awaitable<bool> {
    co_await take_sftp_out();
    co_return true;
  });
}

// Not a coroutine: g++ 12 mishandles class parameters of a coroutine that are moved on to
// another one. The shell channel checks that the session is open.
asio::awaitable<std::expected<session::ShellHandle, std::string>> SshSession::open_shell(
    session::ShellOptions options, session::ShellOutput output, session::ExitFn on_exit) {
  // Both options are overwritten with the session's own values, whatever the caller put there.
  options.agent_forwarding = agent_forwarding_;
  options.inbound = inbound_;
  return session::open_shell(conn_, std::move(options), std::move(output), std::move(on_exit));
}

void SshSession::close() {
  bool expected = false;
  // The exchange lets exactly one caller through, from any thread.
  if (!closing_.compare_exchange_strong(expected, true)) return;
  // Cancelled before the goodbye starts, so running commands stop waiting and new ones are refused
  // at once.
  conn_->closed.cancel();
  // Keeps the session alive until the detached task is done, even if the caller drops its
  // reference.
  auto self = shared_from_this();
  asio::co_spawn(
      conn_->strand,
      [self]() -> asio::awaitable<void> {
        co_await self->goodbye(Clock::now() + kCloseGoodbyeLimit);
        co_await self->take_sftp_out();
      },
      asio::detached);
}

// Must run on the strand, which is why plain flags are enough. The first caller does the work;
// later ones look every 10 ms whether it is done. One that gives up at its deadline doesn't stop
// the first.
asio::awaitable<void> SshSession::goodbye(std::optional<TimePoint> deadline) {
  if (goodbye_done_) co_return;
  if (goodbye_started_) {
    // Someone else is saying it: wait for them, within our own limit.
    if (deadline) {
      while (!goodbye_done_ && Clock::now() < *deadline) {
        asio::steady_timer tick(conn_->strand, std::min(*deadline, Clock::now() + std::chrono::milliseconds(10)));
        co_await tick.async_wait(tuple_awaitable);
      }
    } else {
      while (!goodbye_done_) {
        asio::steady_timer tick(conn_->strand, Clock::now() + std::chrono::milliseconds(10));
        co_await tick.async_wait(tuple_awaitable);
      }
    }
    co_return;
  }
  goodbye_started_ = true;
  std::vector<std::shared_ptr<connect::Hop>> hops;
  if (conn_->target) hops.push_back(conn_->target);
  // With jumps A, B and target T the order is T, B, A. Each hop is reached through the ones before
  // it, so disconnecting A first would cut the path for the other goodbyes.
  hops.insert(hops.end(), conn_->jumps.rbegin(), conn_->jumps.rend());
  for (const auto& h : hops) {
    const int fd = h->disconnect();
    // No socket to wait on for this hop.
    if (fd < 0) continue;
    // Until the server has read the goodbye and closed its side, our end stays open: closing
    // it with the server's last packets unread would reset the connection, and the server
    // would drop the goodbye with them. A later hop's goodbye also still has to pass the
    // tunnel of the hop before it, which closes our end once through.
    auto until = Clock::now() + kGoodbyeAnswerLimit;
    // With 200 ms left before the deadline, this hop gets 200 ms instead of 500. Past the
    // deadline, the remaining hops are still disconnected, just without a wait.
    if (deadline) until = std::min(until, *deadline);
    co_await await_close(conn_->strand, fd, until);
  }
  // Stopped only now, because the goodbyes above travel through the tunnels. The done flag comes
  // last, as other callers return on seeing it.
  conn_->tunnels.cancel();
  goodbye_done_ = true;
}

// Without a deadline the first caller is still bounded by the 500 ms per hop, while a second one
// waits as long as the first takes.
asio::awaitable<void> SshSession::disconnect_all(std::optional<TimePoint> deadline) {
  auto self = shared_from_this();
  (void)co_await on_strand<bool>(conn_->strand, [&]() -> asio::awaitable<bool> {
    co_await goodbye(deadline);
    co_return true;
  });
}

asio::awaitable<void> say_goodbyes(std::vector<std::shared_ptr<SshSession>> sessions) {
  const auto all = Clock::now() + kShutdownGoodbyeLimit;
  for (const auto& session : sessions) {
    // Sessions not reached in time get no goodbye here, but are still released at the end.
    if (Clock::now() >= all) break;
    session->closed_token().cancel();
    // `all` is fixed at the start, so later sessions get what is left: if the first took 1.5 s,
    // the second has 0.5 s.
    co_await session->disconnect_all(std::min(all, Clock::now() + kShutdownGoodbyeLimit));
  }
  // One reference to each session is the list's own, and one to each connection is its session's;
  // more means a task or shell still holds on. A caller should therefore move its list in, since
  // copies it keeps would make this wait run to the limit.
  auto held = [&] {
    for (const auto& s : sessions)
      if (s.use_count() > 1 || s->connection().use_count() > 1) return true;
    return false;
  };
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (held() && Clock::now() < all) {
    tick.expires_after(kReleaseTick);
    co_await tick.async_wait(tuple_awaitable);
  }
  // Done before returning, so sessions nobody else holds are destroyed here, on the executor
  // running this coroutine.
  sessions.clear();
}

}  // namespace sshclient
