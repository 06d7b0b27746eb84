// An adapter on the session's host: one exec channel of the built-in connection, owned by a
// reader task on the connection's strand (every libssh call of a connection runs there). The
// channel's data and extended data go to their framers, queued lines go out as channel data,
// and the exit status or signal is kept for the exit.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libssh/callbacks.h>

#include "agents/acp.hpp"
#include "base/as_tuple.hpp"
#include "sshclient/io.hpp"
#include "sshclient/session.hpp"
#include "sshclient/shell_channel.hpp"

namespace acp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using sshclient::connect::Woke;

namespace {

// Used twice in a row, once for opening the channel and once for the exec request, so a start can
// take about 40 seconds before it gives up.
constexpr auto kReplyLimit = std::chrono::seconds(20);
// After a stop, the loop ends once the channel has been quiet this long.
constexpr auto kStopQuiet = std::chrono::seconds(3);
constexpr std::size_t kReadChunk = 64 * 1024;
using shell::tuple_awaitable;

// Filled in by the two callbacks below, which libssh calls while it handles packets for the
// channel. Both fields stay empty until the server reports how the command ended.
struct ExitReport {
  std::optional<uint32_t> status;
  std::optional<std::string> signal;
};

void on_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<ExitReport*>(user)->status = static_cast<uint32_t>(status);
}
// A null name is stored as an empty string, so the optional is set either way and the read loop
// still sees that the process has ended.
void on_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
  static_cast<ExitReport*>(user)->signal = std::string(signal ? signal : "");
}

// Everything one running agent needs. The channel and the callbacks are touched on the
// connection's strand only, so the last reference has to be let go there too; `conn` keeps the
// connection alive until the destructor body is done with the channel.
struct SshAgent {
  std::shared_ptr<sshclient::connect::Connection> conn;
  ssh_channel channel = nullptr;
  ExitReport exit;
  ssh_channel_callbacks_struct callbacks{};
  bool hooked = false;
  Sink sink;
  std::shared_ptr<InputQueue> q;
  shell::CancellationToken stop;
  std::optional<asio::steady_timer> wake;
  ~SshAgent() {
    // A disconnect has freed every channel of the hop already.
    if (!channel || conn->target->disconnected) return;
    // The callback struct is a member of this object, so libssh has to forget it before the memory
    // goes.
    if (hooked) ssh_remove_channel_callbacks(channel, &callbacks);
    if (!ssh_channel_is_closed(channel)) ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};

// Holds an agent for a thread other than the strand: the last reference is let go on the
// strand, where its channel may be touched.
struct StrandHold {
  // Copies are plain extra owners, and each one hands its reference over in the same way when it
  // is destroyed.
  std::shared_ptr<SshAgent> a;
  explicit StrandHold(std::shared_ptr<SshAgent> p) : a(std::move(p)) {}
  StrandHold(const StrandHold& o) = default;
  ~StrandHold() {
    if (!a) return;
    auto strand = a->conn->strand;
    // The strand is copied out first because `a` is moved into the handler. The handler does
    // nothing when it runs; destroying it on the strand is what drops the reference.
    asio::post(strand, [gone = std::move(a)] {});
  }
};

// Kept alive by `spawn_on` for as long as `open_on_strand` runs, since that coroutine gets only a
// raw pointer to it.
struct StartRequest {
  std::shared_ptr<sshclient::SshSession> session;
  std::string line;
  Sink sink;
};

using SshStarted = std::expected<std::shared_ptr<AgentProcess>, std::string>;

bool link_lost(sshclient::connect::Hop& hop) { return hop.disconnected || ssh_is_connected(hop.session) == 0; }

// Sends all of `bytes`; false when the channel refused them.
asio::awaitable<bool> write_all(SshAgent& a, sshclient::connect::StopSignal& stop, const std::string& bytes) {
  // The channel may take fewer bytes than offered, or none, when the remote window is full. If it
  // takes 65536 bytes of a 100000-byte line, `done` becomes 65536 and the next round offers the
  // other 34464.
  auto& hop = *a.conn->target;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (link_lost(hop)) co_return false;
    const int n = ssh_channel_write(a.channel, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
    if (n < 0) co_return false;
    done += static_cast<std::size_t>(n);
    // A wait that merely runs out is no failure: the write is tried again at least every
    // kPumpRecheck. Only the connection's stop signal ends it here.
    if (done < bytes.size() &&
        co_await sshclient::connect::wait_hop(hop, stop, Clock::now() + sshclient::session::kPumpRecheck) ==
            Woke::stopped)
      co_return false;
  }
  co_return true;
}

// The agent's main loop: drain the output, look for the end, handle a stop, write queued lines,
// and sleep only when a whole round did nothing. The pointer stays valid because the completion
// handler given to `co_spawn` holds a reference.
asio::awaitable<void> read_agent(SshAgent* a) {
  auto& hop = *a->conn->target;
  sshclient::connect::StopSignal closed(hop.strand);
  closed.attach(a->conn->closed);
  LineFramer out_framer, err_framer;
  std::string message;
  bool input_open = true, stopping = false;
  auto last_activity = Clock::now();
  std::vector<char> buf(kReadChunk);
  for (;;) {
    // Checked before any channel call in the round, because a disconnect has already freed the
    // channel.
    if (closed.fired() || hop.disconnected) {
      message = kConnectionClosed;
      break;
    }
    bool ended = false, active = false;
    // Standard output is drained first, then extended data. Zero, "again" and end of file merely
    // leave the inner loop; only SSH_ERROR ends the agent.
    for (int is_err = 0; is_err < 2 && !ended; ++is_err) {
      for (;;) {
        const int n = ssh_channel_read_nonblocking(a->channel, buf.data(), static_cast<uint32_t>(buf.size()), is_err);
        if (n == SSH_ERROR) {
          ended = true;
          break;
        }
        if (n <= 0) break;
        active = true;
        const std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
        deliver(a->sink, (is_err ? err_framer : out_framer).push(bytes), is_err != 0);
      }
    }
    // A read error on a lost link is reported as a closed connection. On a live link it falls
    // through to the ordinary end, with whatever exit report has arrived.
    if (ended && link_lost(hop)) {
      message = kConnectionClosed;
      break;
    }
    if (!ended && ssh_channel_is_eof(a->channel)) {
      // After the end of file reads no longer take packets in; this does, without blocking.
      (void)ssh_channel_get_exit_status(a->channel);
      // End of file alone isn't the end: the status or signal can follow it, and leaving at once
      // would lose the exit code.
      if (a->exit.status || a->exit.signal) ended = true;
    }
    if (ended || ssh_channel_is_closed(a->channel)) break;
    // Done once. Lines still queued are no longer written, and setting `active` starts the quiet
    // period at the stop itself, not at the last output before it.
    if (!stopping && a->stop.is_cancelled()) {
      input_open = false;
      stopping = true;
      message = kStopped;
      (void)ssh_channel_send_eof(a->channel);
      (void)ssh_channel_request_send_signal(a->channel, "TERM");
      active = true;
    }
    if (input_open) {
      std::deque<std::string> lines;
      bool gone = false;
      {
        // The lines are swapped out so that the lock isn't held across the awaits below. `gone` is
        // read under the same lock, so whatever was queued before the sender left is still
        // written.
        std::lock_guard lk(a->q->m);
        lines.swap(a->q->lines);
        gone = a->q->sender_gone;
      }
      for (auto& line : lines) {
        active = true;
        if (!input_open) break;  // later lines never reach the agent
        auto writing = write_all(*a, closed, line);
        if (!co_await std::move(writing)) input_open = false;
      }
      if (gone) input_open = false;
    }
    const auto now = Clock::now();
    // Output may have arrived while this round was working, so look again before sleeping.
    if (active) {
      last_activity = now;
      continue;
    }
    if (stopping && now - last_activity >= kStopQuiet) break;
    a->wake->expires_at(asio::steady_timer::time_point::max());
    {
      // A line or a stop that came in during this round may have found no wait to cancel. Both are
      // checked again here, otherwise it could sit until the next timeout.
      std::lock_guard lk(a->q->m);
      if (input_open && (!a->q->lines.empty() || a->q->sender_gone)) continue;
    }
    if (!stopping && a->stop.is_cancelled()) continue;
    auto until = now + sshclient::session::kPumpRecheck;
    // With the last activity at 10 s and a stop pending, the wait ends by 13 s at the latest, when
    // the quiet check above can end the loop.
    if (stopping) until = std::min(until, last_activity + kStopQuiet);
    auto r = co_await (sshclient::connect::wait_hop(hop, closed, until) || a->wake->async_wait(tuple_awaitable));
    // Readiness counts as activity even if the next reads find nothing for this channel, so it
    // also puts off the end after a stop.
    if (r.index() == 0 && std::get<0>(r) == Woke::ready) last_activity = Clock::now();
  }
  if (!hop.disconnected && !ssh_channel_is_closed(a->channel)) ssh_channel_close(a->channel);
  // Unfinished last lines are delivered before the exit, which makes AgentExit the last thing the
  // sink gets from this task.
  deliver(a->sink, out_framer.finish(), false);
  deliver(a->sink, err_framer.finish(), true);
  // A stop or a lost connection keeps its own message; a signal is named only when neither
  // applies, for example "Ended by signal KILL".
  if (message.empty() && a->exit.signal) message = "Ended by signal " + *a->exit.signal;
  {
    std::lock_guard lk(a->q->m);
    a->q->receiver_gone = true;
    a->q->wake = nullptr;
  }
  (*a->sink)(AgentExit{a->exit.status, message});
}

// Opens the channel, hooks the callbacks, requests the command and builds the process handle. Each
// return carries a value, which `spawn_on` relies on when it dereferences the result. Early
// returns need no cleanup of their own: `a` dies on the strand and its destructor closes the
// channel.
asio::awaitable<std::optional<SshStarted>> open_on_strand(const StartRequest* req) {
  auto conn = req->session->connection();
  if (req->session->closed_token().is_cancelled() || req->session->is_closed())
    co_return SshStarted(std::unexpected(std::string(sshclient::session::kConnectionClosed)));
  auto& hop = *conn->target;
  sshclient::connect::StopSignal stop(hop.strand);
  stop.attach(conn->closed);
  auto a = std::make_shared<SshAgent>();
  a->conn = conn;
  a->sink = req->sink;
  a->channel = ssh_channel_new(hop.session);
  auto open_error = [&](const std::string& why) {
    return SshStarted(std::unexpected("Couldn't open a channel for the agent: " + why));
  };
  if (!a->channel) co_return open_error(ssh_get_error(hop.session));
  // Another channel's reader may take the server's answers off the socket into libssh's
  // buffers, leaving nothing to wake us: ask again every little while, within the limit.
  const auto answer_deadline = Clock::now() + kReplyLimit;
  auto step = [&] { return std::min(answer_deadline, Clock::now() + sshclient::session::kPumpRecheck); };
  auto open = [&] { return ssh_channel_open_session(a->channel); };
  auto opened = co_await sshclient::connect::drive(hop, stop, step(), SSH_AGAIN, open);
  // Only an expired slice is retried; a stop or an answer leaves the loop.
  while (!opened && opened.error() == Woke::deadline && Clock::now() < answer_deadline)
    opened = co_await sshclient::connect::drive(hop, stop, step(), SSH_AGAIN, open);
  if (!opened) {
    if (opened.error() == Woke::stopped)
      co_return SshStarted(std::unexpected(std::string(sshclient::session::kConnectionClosed)));
    co_return open_error("Timed out waiting for the server");
  }
  if (*opened != SSH_OK) co_return open_error(ssh_get_error(hop.session));
  ssh_callbacks_init(&a->callbacks);
  a->callbacks.userdata = &a->exit;
  a->callbacks.channel_exit_status_function = on_status;
  a->callbacks.channel_exit_signal_function = on_signal;
  // Hooked before the command is requested, so that a process that ends at once can't report its
  // exit before anyone listens.
  ssh_add_channel_callbacks(a->channel, &a->callbacks);
  a->hooked = true;
  std::function<int()> request = [&] { return ssh_channel_request_exec(a->channel, req->line.c_str()); };
  const auto reply_deadline = Clock::now() + kReplyLimit;
  auto replying = sshclient::session::wait_reply(hop, stop, request,
                                                 std::min(reply_deadline, Clock::now() + sshclient::session::kPumpRecheck));
  auto reply = co_await std::move(replying);
  // The retry depends on this exact text from `wait_reply`; if the wording there changes, the
  // first expired slice becomes the final error.
  while (!reply && reply.error() == "Timed out waiting for the server" && Clock::now() < reply_deadline) {
    auto asking = sshclient::session::wait_reply(hop, stop, request, std::min(reply_deadline, Clock::now() + sshclient::session::kPumpRecheck));
    reply = co_await std::move(asking);
  }
  if (!reply) co_return SshStarted(std::unexpected(reply.error()));
  if (!*reply) {
    if (ssh_get_error_code(hop.session) == SSH_REQUEST_DENIED)
      co_return SshStarted(std::unexpected(std::string("The server refused to run the agent")));
    co_return SshStarted(std::unexpected("Couldn't start the agent: " + std::string(ssh_get_error(hop.session))));
  }
  auto process = std::make_shared<AgentProcess>();
  a->q = process->input();
  a->stop = process->stop_token();
  // Has to exist before the queue's wake function is set, because the posted handler dereferences
  // it unchecked.
  a->wake.emplace(hop.strand, asio::steady_timer::time_point::max());
  {
    std::lock_guard lk(a->q->m);
    // The agent owns the queue, so a strong reference inside the queue's function would form a
    // cycle and neither would be freed.
    std::weak_ptr<SshAgent> weak = a;
    auto strand = hop.strand;
    a->q->wake = [strand, weak] {
      asio::post(strand, [weak] {
        if (auto s = weak.lock()) s->wake->cancel();
      });
    };
  }
  // No output is read until the starter is called. The hold is shared with the reader's completion
  // handler, so the agent outlives the loop even if the process handle goes first.
  process->set_starter([hold = std::make_shared<StrandHold>(a)] {
    auto a = hold->a;
    std::weak_ptr<SshAgent> weak = a;
    auto strand = a->conn->target->strand;
    a->stop.on_cancel([strand, weak] {
      asio::post(strand, [weak] {
        if (auto s = weak.lock()) s->wake->cancel();
      });
    });
    asio::co_spawn(strand, read_agent(a.get()), [hold](std::exception_ptr) {});
  });
  co_return SshStarted(std::move(process));
}

asio::awaitable<SshStarted> spawn_on(std::shared_ptr<const StartRequest> req) {
  auto conn = req->session->connection();
  // Moves the work to the connection's strand and resumes the caller on its own executor; `req`
  // lives in this frame until then.
  auto r = co_await asio::co_spawn(conn->strand, open_on_strand(req.get()), asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace

asio::awaitable<SshStarted> spawn_ssh(std::shared_ptr<sshclient::SshSession> session, std::string command_line,
                                   Sink sink) {
  // An ordinary function building the coroutine: the request waits on the heap (g++ 12).
  auto req = std::make_shared<const StartRequest>(StartRequest{std::move(session), std::move(command_line),
                                                               std::move(sink)});
  return spawn_on(std::move(req));
}

}  // namespace acp
