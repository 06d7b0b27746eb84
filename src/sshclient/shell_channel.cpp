/*
 * Runs a remote shell, or a single command, on one SSH channel and moves its input and output.
 * Opening sets up the channel on the connection's strand step by step, then starts a detached pump
 * coroutine there and returns a handle. The handle may be used from other threads: it only appends
 * to a queue guarded by a mutex and wakes the pump. The pump alone reads and writes the running
 * channel, feeds output to an optional login script, and sleeps until the socket, the queue or a
 * deadline needs it. When it ends, it shuts the queue and then reports the exit status.
 */
#include "sshclient/shell_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <libssh/callbacks.h>

#include "base/fatal.hpp"
#include "sshclient/inbound.hpp"
#include "sshclient/io.hpp"

namespace sshclient::session {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using connect::drive;
using connect::Woke;
using Clock = std::chrono::steady_clock;
constexpr const char* kNotRunning = "Session is not running";

ShellHandle::ShellHandle(std::shared_ptr<InputQueue> q) : q_(std::move(q)) {}

// Dropping the handle ends the session, but input already queued is still taken: the pump reads
// `sender_gone` together with the items and closes the channel only after handling them. A handle
// without a queue has nothing to tell.
ShellHandle::~ShellHandle() {
  if (!q_) return;
  std::function<void()> wake;
  {
    std::lock_guard lk(q_->m);
    q_->sender_gone = true;
    wake = q_->wake;
  }
  if (wake) wake();
}

// Success means queued, not written. `wake` is copied under the lock because the pump sets and
// clears it under the same lock, and called after the lock is released. It is empty until the pump
// has started; input pushed that early is found in the pump's first round.
std::expected<void, std::string> ShellHandle::push(ShellInput in) {
  if (!q_) return std::unexpected(kNotRunning);
  std::function<void()> wake;
  {
    std::lock_guard lk(q_->m);
    if (q_->pump_gone) return std::unexpected(kNotRunning);
    q_->items.push_back(std::move(in));
    wake = q_->wake;
  }
  if (wake) wake();
  return {};
}

std::expected<void, std::string> ShellHandle::write(std::string bytes) { return push(ShellData{std::move(bytes)}); }
// The acknowledgement travels in the queue beside its bytes. If the pump ends without taking the
// item, it closes the acknowledgement, so the waiter is not left hanging.
std::expected<std::shared_ptr<WriteAck>, std::string> ShellHandle::write_acked(std::string bytes,
                                                                               asio::any_io_executor ex) {
  auto ack = std::make_shared<WriteAck>(ex);
  if (auto r = push(ShellDataAcked{std::move(bytes), ack}); !r) return std::unexpected(r.error());
  return ack;
}
std::expected<void, std::string> ShellHandle::resize(uint32_t c, uint32_t r) { return push(ShellResize{c, r}); }

namespace {

// What the server said about the shell's end.
struct ExitState {
  // Empty until the server reports an exit status or a signal; `drain` takes a set value as proof
  // that the report has arrived.
  std::optional<uint32_t> status;
};

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<ExitState*>(user)->status = static_cast<uint32_t>(status);
}
// A signal carries no exit status, so it only fills in a placeholder, and a real status wins in
// either order: status 1 followed by a signal stays 1, and a signal followed by status 1 becomes
// 1.
void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
  auto* e = static_cast<ExitState*>(user);
  if (!e->status) e->status = kNoExitStatus;
}

// All that one running shell owns. libssh keeps pointers to `callbacks` and `exit`, so the object
// must stay at one address for as long as the channel has them; it is therefore held by shared_ptr
// and never moved.
struct Pump {
  std::shared_ptr<connect::Connection> conn;
  ssh_channel channel = nullptr;
  ExitState exit;
  ssh_channel_callbacks_struct callbacks{};
  std::shared_ptr<InputQueue> queue;
  ShellOutput out;
  std::optional<login_script::LoginScript> script;
  std::vector<std::string> script_sends;  // encoded, waiting for the pump to write them
  ExitFn on_exit;
  std::optional<asio::steady_timer> wake;  // cancelled when input arrives
  ~Pump() {
    // A disconnect has freed every channel of the hop already.
    if (channel && !conn->target->disconnected) {
      // The callbacks live inside this object, so they are detached before it goes away.
      ssh_remove_channel_callbacks(channel, &callbacks);
      ssh_channel_free(channel);
    }
  }
};

// The login script's events: its texts are encoded for the pump to write, a stop report is shown.
void take_script_events(Pump& p, std::vector<login_script::ScriptEvent> events) {
  for (auto& e : events) {
    if (e.kind == login_script::ScriptEvent::Kind::stopped) {
      p.out.text(login_script::stop_notice(e.text));
    } else {
      // Only queued here, because writing may have to wait for the server's window and this
      // function cannot suspend.
      p.script_sends.push_back(p.out.encode(e.text));
    }
  }
}

bool script_running(const Pump& p) { return p.script && !p.script->done(); }

// Reads everything libssh holds; false once the channel is finished.
bool drain(Pump& p, std::vector<char>& buf) {
  // Stream 0 is standard output and 1 is standard error; both go through the same decoder to the
  // same terminal. A zero or an end-of-file result ends only the stream being read, while
  // SSH_ERROR ends the whole pump.
  for (int err = 0; err < 2; ++err) {
    for (;;) {
      int n = ssh_channel_read_nonblocking(p.channel, buf.data(), static_cast<uint32_t>(buf.size()), err);
      if (n == SSH_ERROR) return false;
      if (n <= 0) break;
      const std::string_view bytes(buf.data(), static_cast<size_t>(n));
      auto text = p.out.decode(bytes);
      if (text.empty()) continue;
      // The text is shown before the script sees it, so that a stop notice appears below the
      // output that led to it.
      if (script_running(p)) {
        p.out.text(text);
        take_script_events(p, p.script->feed(text, login_script::LoginScript::Clock::now()));
      } else {
        p.out.text(std::move(text));
      }
    }
  }
  if (ssh_channel_is_eof(p.channel)) {
    // Once EOF is seen, reads no longer process packets, so the exit report and the close may
    // sit unread in libssh's buffer with the socket quiet: this call (non-blocking on our
    // sessions) processes them.
    (void)ssh_channel_get_exit_status(p.channel);
    // After the EOF and the exit report nothing more can come for the terminal.
    if (p.exit.status) return false;
  }
  // After an EOF without an exit report the pump carries on until the channel closes, since the
  // report may still come.
  return !ssh_channel_is_closed(p.channel);
}

// Writes as much as the server's window allows, then waits and goes on from there: if 60 of 100
// bytes are accepted, the next call offers the 40 from offset 60. `bytes` is held by reference
// across the waits, so the caller must keep it alive. `disconnected` is tested again after each
// wait because a disconnect frees the channel while this coroutine sleeps.
asio::awaitable<void> write_all(Pump& p, connect::StopSignal& stop, const std::string& bytes) {
  size_t done = 0;
  auto& hop = *p.conn->target;
  while (done < bytes.size()) {
    if (hop.disconnected) co_return;
    int n = ssh_channel_write(p.channel, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
    if (n < 0) co_return;  // ignored: a dead connection shows as the channel's end
    done += static_cast<size_t>(n);
    // A missed readiness edge costs one recheck, not the terminal.
    if (done < bytes.size() &&
        co_await connect::wait_hop(hop, stop, std::chrono::steady_clock::now() + kPumpRecheck) == Woke::stopped)
      co_return;
  }
}

// Each round drains output, serves the script's deadline, writes the script's texts and then the
// user's input, and sleeps only if there was no input. It must run on the hop's strand, as it
// calls libssh directly.
asio::awaitable<void> run_pump(std::shared_ptr<Pump> p) {
  auto& hop = *p->conn->target;
  connect::StopSignal stop(hop.strand);
  stop.attach(p->conn->closed);
  // The timer is never meant to expire; cancelling it is the signal.
  p->wake.emplace(hop.strand, asio::steady_timer::time_point::max());
  {
    std::lock_guard lk(p->queue->m);
    std::weak_ptr<Pump> weak = p;
    auto strand = hop.strand;
    // The call may come from any thread, so the timer is touched only in a handler posted to the
    // strand. The pointer is weak because the pump owns the queue and the queue holds this
    // function: a strong one would keep both alive for ever.
    p->queue->wake = [strand, weak] {
      asio::post(strand, [weak] {
        if (auto q = weak.lock()) q->wake->cancel();
      });
    };
  }
  std::vector<char> buf(kPumpReadChunk);
  bool input_open = true;
  asio::steady_timer tick(hop.strand);
  if (p->script) take_script_events(*p, p->script->start(login_script::LoginScript::Clock::now()));
  for (;;) {
    // Without room the channel is left unread: the SSH window holds the server back.
    if (hop.disconnected) break;
    // Asked once per round, so that reading and sleeping agree. If room appeared between two
    // askings, the pump would sleep on the socket although it had skipped output that libssh may
    // already hold, for which the socket gives no new sign.
    const bool room = p->out.room();
    if (room && !drain(*p, buf)) break;
    if (script_running(*p))
      if (auto d = p->script->deadline(); d && *d <= login_script::LoginScript::Clock::now())
        take_script_events(*p, p->script->check_timeout(login_script::LoginScript::Clock::now()));
    // The list is emptied before the first wait, so each text is written once, and ahead of the
    // user input taken below.
    for (auto sends = std::exchange(p->script_sends, {}); auto& bytes : sends) co_await write_all(*p, stop, bytes);
    std::deque<ShellInput> inputs;
    bool gone = false;
    {
      std::lock_guard lk(p->queue->m);
      inputs.swap(p->queue->items);
      gone = p->queue->sender_gone;
    }
    for (auto& in : inputs) {
      if (auto* d = std::get_if<ShellData>(&in)) {
        co_await write_all(*p, stop, d->bytes);
      } else if (auto* a = std::get_if<ShellDataAcked>(&in)) {
        co_await write_all(*p, stop, a->bytes);
        a->ack->send(true);
      } else if (hop.disconnected) {
        break;
      } else if (auto* r = std::get_if<ShellResize>(&in))
        ssh_channel_change_pty_size(p->channel, static_cast<int>(r->columns), static_cast<int>(r->rows));
    }
    if (hop.disconnected) {
      // Acknowledgements not yet sent are closed: the bytes never reached the server.
      for (auto& in : inputs)
        if (auto* a = std::get_if<ShellDataAcked>(&in)) a->ack->close();
      break;
    }
    // Closes the channel once, after the last input was handled. The loop then keeps draining
    // until the channel ends, so late output and the exit report are still taken.
    if (gone && input_open) {
      input_open = false;
      ssh_channel_close(p->channel);
    }
    // Writing may have taken a while, so output and new input are looked at again before sleeping.
    if (!inputs.empty()) continue;
    if (stop.fired()) break;
    {
      // Input that came while we were writing is taken before sleeping.
      std::lock_guard lk(p->queue->m);
      if (!p->queue->items.empty() || (p->queue->sender_gone && input_open)) continue;
    }
    p->wake->expires_at(asio::steady_timer::time_point::max());
    // Room is only polled, so this tick bounds how long freed room goes unnoticed. Waiting on the
    // socket would not help, as the output is being left unread on purpose.
    if (!room) {
      tick.expires_after(kRoomTick);
      (void)co_await (tick.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                      p->wake->async_wait(asio::as_tuple(asio::use_awaitable)) || stop.wait());
      if (stop.fired()) break;
      continue;
    }
    // The sleep ends at the recheck or at the script's deadline, whichever is earlier, so a silent
    // server cannot delay the script's time-out.
    auto until = std::chrono::steady_clock::now() + kPumpRecheck;
    if (script_running(*p))
      if (auto d = p->script->deadline()) until = std::min(until, *d);
    // Index 0 is the wait on the hop, index 1 the wake timer. Readiness, a passed deadline and new
    // input all just start another round.
    auto r = co_await (connect::wait_hop(hop, stop, until) || p->wake->async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 0 && std::get<0>(r) == Woke::stopped) break;
  }
  // Setting `pump_gone` and taking the remaining items under one lock leaves no gap: a concurrent
  // push either lands here and is dealt with, or is refused.
  std::deque<ShellInput> untaken;
  {
    std::lock_guard lk(p->queue->m);
    p->queue->pump_gone = true;
    untaken.swap(p->queue->items);
    p->queue->wake = nullptr;
  }
  for (auto& in : untaken)
    if (auto* a = std::get_if<ShellDataAcked>(&in)) a->ack->close();
  // Comes last, when the queue already refuses input. Without any report from the server the
  // status is kNoExitStatus.
  p->on_exit(p->exit.status.value_or(kNoExitStatus));
}


// Fills in missing hooks so that the pump can call them unchecked: bytes pass through unchanged,
// text is discarded and there is always room.
ShellOutput with_defaults(ShellOutput o) {
  if (!o.decode) o.decode = [](std::string_view b) { return std::string(b); };
  if (!o.text) o.text = [](std::string) {};
  if (!o.encode) o.encode = [](std::string_view t) { return std::string(t); };
  if (!o.room) o.room = [] { return true; };
  return o;
}

std::string refused_or_closed(ssh_session s, const std::string& what) { return channel_error(what, s); }

}  // namespace

// A lost connection is tested first, because it explains the failure better than libssh's last
// error. A server's refusal is recognised by the opening words of libssh's message; other errors
// are quoted whole.
std::string channel_error(std::string_view what, ssh_session s) {
  if (ssh_is_connected(s) == 0) return kConnectionClosed;
  const std::string error = ssh_get_error(s);
  if (error.starts_with("Channel opening failure"))
    return "The server refused to open a " + std::string(what) + " (" + refusal_reason(error) + ")";
  return "Couldn't open a " + std::string(what) + ": " + error;
}

// Repeats a non-blocking libssh request until it stops answering SSH_AGAIN. True means accepted
// and false means it failed with the connection still up, which the caller has to interpret; a
// stop, a time-out or a lost connection comes back as an error text.
asio::awaitable<std::expected<bool, std::string>> wait_reply(connect::Hop& hop, connect::StopSignal& stop,
                                                              std::function<int()> request,
                                                              std::optional<connect::TimePoint> limit) {
  for (;;) {
    if (stop.fired()) co_return std::unexpected(std::string(kConnectionClosed));
    const int rc = request();
    if (rc == SSH_OK) co_return true;
    if (rc != SSH_AGAIN) {
      if (ssh_is_connected(hop.session) == 0)
        co_return std::unexpected(std::string("The SSH connection closed unexpectedly"));
      co_return false;
    }
    // Every wake-up means the server sent something: the limit starts again.
    auto until = Clock::now() + kReplyLimit;
    // `limit` is a fixed point in time, so unlike kReplyLimit it is not pushed back by traffic
    // from the server.
    if (limit) until = std::min(until, *limit);
    auto w = co_await connect::wait_hop(hop, stop, until);
    if (w == Woke::deadline) co_return std::unexpected(std::string("Timed out waiting for the server"));
    if (w == Woke::stopped) co_return std::unexpected(std::string(kConnectionClosed));
  }
}

// Does all its work in `run`, on the connection's strand. The lambda refers to this coroutine's
// parameters, which stay alive because it is awaited here. A failure during set-up is returned and
// `on_exit` is not called; once the pump has started, the end is reported through `on_exit`
// instead.
asio::awaitable<std::expected<ShellHandle, std::string>> open_shell(std::shared_ptr<connect::Connection> conn,
                                                                     ShellOptions o, ShellOutput output, ExitFn on_exit) {
  using R = std::expected<ShellHandle, std::string>;
  auto run = [&]() -> asio::awaitable<std::optional<R>> {
    if (!conn || !conn->target || conn->closed.is_cancelled() || ssh_is_connected(conn->target->session) == 0)
      co_return R(std::unexpected("The SSH connection is closed"));
    auto& hop = *conn->target;
    connect::StopSignal stop(hop.strand);
    stop.attach(conn->closed);
    // From here on each early return releases the channel through the Pump's destructor.
    auto p = std::make_shared<Pump>();
    p->conn = conn;
    p->out = with_defaults(std::move(output));
    if (!o.login_script.empty()) p->script.emplace(std::move(o.login_script));
    p->on_exit = std::move(on_exit);
    p->queue = std::make_shared<InputQueue>();
    p->channel = ssh_channel_new(hop.session);
    if (!p->channel) co_return R(std::unexpected(refused_or_closed(hop.session, "terminal session")));
    // The limit is computed at each call, so every step gets its full time.
    auto step = [&](auto f) { return drive(hop, stop, Clock::now() + kReplyLimit, SSH_AGAIN, f); };
    // Turns a step's outcome into the error to return, or nothing when set-up may go on. `refusal`
    // replaces libssh's own text where a plainer sentence is known.
    auto failed = [&](const std::expected<int, Woke>& rc, const std::string& what,
                      const std::string& refusal) -> std::optional<R> {
      if (!rc) {
        if (rc.error() == Woke::deadline) return R(std::unexpected("Timed out waiting for the server"));
        return R(std::unexpected("The SSH connection is closed"));
      }
      if (*rc == SSH_OK) return std::nullopt;
      if (ssh_is_connected(hop.session) == 0) return R(std::unexpected("The SSH connection closed unexpectedly"));
      return R(std::unexpected(refusal.empty() ? refused_or_closed(hop.session, what) : refusal));
    };
    auto rc = co_await step([&] { return ssh_channel_open_session(p->channel); });
    if (auto f = failed(rc, "terminal session", "")) co_return f;
    // Sets the structure's size field, which libssh checks, so it must come before the
    // registration. Registering before the shell is requested means that even a command that ends
    // at once has its exit report caught.
    ssh_callbacks_init(&p->callbacks);
    p->callbacks.userdata = &p->exit;
    p->callbacks.channel_exit_status_function = on_exit_status;
    p->callbacks.channel_exit_signal_function = on_exit_signal;
    ssh_add_channel_callbacks(p->channel, &p->callbacks);
    // A size of zero is raised to one: 0 columns by 24 rows is requested as 1 by 24.
    const int cols = o.columns ? static_cast<int>(o.columns) : 1, rows = o.rows ? static_cast<int>(o.rows) : 1;
    rc = co_await step([&] { return ssh_channel_request_pty_size(p->channel, kTerminalType, cols, rows); });
    if (auto f = failed(rc, "terminal", "The server refused to allocate a terminal (PTY)")) co_return f;
    if (o.x11 && o.inbound) {
      // The cookie and route are in place before the request goes out, since the server may open
      // X11 channels as soon as it has agreed.
      const auto cookie = x11::new_cookie();
      o.inbound->set_x11(forward::X11Route{*o.x11, cookie});
      const std::string hex = x11::hex(cookie);
      std::function<int()> request = [&] {
        // The first 0 allows more than one X11 connection; the last is the screen number.
        return ssh_channel_request_x11(p->channel, 0, x11::kAuthProtocol, hex.c_str(), 0);
      };
      auto replying = wait_reply(hop, stop, request);
      auto reply = co_await std::move(replying);
      if (!reply) co_return R(std::unexpected(reply.error()));
      // libssh answers a refusal and a request it could not send alike; only the refusal is
      // the server's "no".
      if (!*reply && ssh_get_error_code(hop.session) != SSH_REQUEST_DENIED)
        co_return R(std::unexpected(channel_error("X11 forwarding", hop.session)));
      // A refusal costs only X11: the user sees a notice and the shell still starts.
      if (!*reply) p->out.text(kX11RefusedNotice);
    }
    for (const auto& [name, value] : o.environment) {
      // A server that ignores a variable causes nothing.
      (void)co_await step([&] { return ssh_channel_request_env(p->channel, name.c_str(), value.c_str()); });
    }
    // The outcome is ignored here too; a connection lost meanwhile shows up in the next step.
    if (o.agent_forwarding)
      (void)co_await step([&] { return ssh_channel_request_auth_agent(p->channel); });
    // A channel runs either one command or a shell, so exactly one of the two is requested, after
    // everything that must be in place when it starts.
    if (o.remote_command)
      rc = co_await step([&] { return ssh_channel_request_exec(p->channel, o.remote_command->c_str()); });
    else
      rc = co_await step([&] { return ssh_channel_request_shell(p->channel); });
    if (auto f = failed(rc, "shell", o.remote_command ? "The server refused to run the startup command"
                                                       : "The server refused to start a shell"))
      co_return f;
    // Shares the queue with the pump, so input pushed before the pump's first round is kept.
    ShellHandle handle(p->queue);
    asio::co_spawn(hop.strand, run_pump(p), asio::detached);
    co_return R(std::move(handle));
  };
  auto r = co_await asio::co_spawn(conn->strand, run(), asio::use_awaitable);
  // Every return path of `run` yields a filled optional, so it is dereferenced without a check.
  co_return std::move(*r);
}

}  // namespace sshclient::session
