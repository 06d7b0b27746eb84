/*
 * Opens an SSH shell over the built-in engine and keeps it in the registry under the session id. A
 * request is checked, connected, given a shell and published in the map; only then does whatever
 * else held the id end. Output goes through the decoder into the session's output flow, and the
 * end of the shell is queued in that same flow, behind the last text. One shared alive flag links
 * terminal, sink and exit notice: clearing it silences the notice, and its address tells this
 * terminal from a later one under the same id.
 */
#include "terminal/pty_builtin.hpp"

#include "ssh/hostkey.hpp"
#include "terminal/output_flow.hpp"
#include "terminal/pty_openssh.hpp"
#include "shell/app.hpp"
#include "ssh/ssh.hpp"
#include "hosts/ssh_extras.hpp"
#include "sshclient/known_hosts.hpp"
#include "base/text.hpp"
#include "registry/state.hpp"
#include "terminal/terminal_io.hpp"

std::expected<void, std::string> BuiltinTerminal::write(std::string_view bytes) {
  return shell.write(std::string(bytes));
}

std::expected<conn::TerminalBackend::Ack, std::string> BuiltinTerminal::write_acked(std::string_view bytes,
                                                                                   boost::asio::any_io_executor ex) {
  auto ack = shell.write_acked(std::string(bytes), std::move(ex));
  if (!ack) return std::unexpected(ack.error());
  return *ack;
}

std::expected<void, std::string> BuiltinTerminal::resize(uint16_t cols, uint16_t rows) {
  return shell.resize(cols, rows);
}

void BuiltinTerminal::terminate() {
  // Cleared before the close, so the exit callback that the close may set off finds the flag down
  // and emits nothing.
  alive->store(false);
  if (session && !session->closed_token().is_cancelled()) session->close();
}

namespace pty {

namespace {

using sshclient::ConnectError;
using sshclient::ErrorCode;
using Clock = std::chrono::steady_clock;

ConnectError other(std::string message) { return ConnectError(ErrorCode::other, std::move(message)); }

// Both the failure path and the exit callback come through here; the token check skips a
// connection that has already closed.
void close_quietly(const std::shared_ptr<sshclient::SshSession>& s) {
  if (!s->closed_token().is_cancelled()) s->close();
}

// Runs on the output-flow thread once everything before it has gone out.
void exit_notice(shell::App* app, AppState* state, const std::string& id,
                 const std::shared_ptr<std::atomic<bool>>& alive, Clock::time_point started, uint32_t code) {
  // The exchange tests and clears in one step, so the notice goes out at most once, and
  // create_builtin_session can later see from the flag that the shell has ended.
  if (!alive->exchange(false)) return;  // closed by the page: nothing to report
  std::shared_ptr<BuiltinTerminal> mine;
  (void)state->builtin_terminals.with([&](auto& m) {
    auto it = m.find(id);
    // Flags are compared by address: a terminal that took the id over has a flag of its own and
    // stays registered.
    if (it != m.end() && it->second->alive == alive) {
      // Moved out of the map rather than destroyed in place, so that a last share is released
      // after the map's callback has returned.
      mine = std::move(it->second);
      m.erase(it);
    }
  });
  mine.reset();
  const std::string event = "pty-exit-" + id;
  if (!valid_event_name(event)) return;
  const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  app->emit(event, PtyExitPayload{code, static_cast<uint64_t>(up.count())});
}

// The shell's bytes become text here, as for every terminal; with a raw switch of its own.
sshclient::session::ShellOutput shell_output(const std::string& id, const output_flow::OutputSink& sink) {
  // Decoder and encoder share one stream, so input is encoded by the same object that decodes the
  // output; the closures keep it alive.
  auto stream = std::make_shared<terminal_io::TextStream>(id, terminal_io::switch_for(id));
  sshclient::session::ShellOutput out;
  out.decode = [stream](std::string_view bytes) { return stream->text(bytes); };
  out.text = [sink = sink](std::string text) mutable { sink.push(std::move(text)); };
  out.encode = [stream](std::string_view text) { return stream->encode(text); };
  out.room = [sink] { return sink.has_room(); };
  return out;
}

}  // namespace

// The request is taken by value because the coroutine suspends while connecting and opening the
// shell; app and state are only referenced and must outlive it.
boost::asio::awaitable<std::expected<SessionInfo, ConnectError>> create_builtin_session(shell::App& app,
                                                                                       AppState& state,
                                                                                       SessionRequest req) {
  using R = std::expected<SessionInfo, ConnectError>;
  if (text::is_blank(req.host)) co_return R(std::unexpected(other("Host is empty")));
  if (text::is_blank(req.username)) co_return R(std::unexpected(other("Username is empty")));
  auto known_hosts = sshclient::known_hosts::default_path();
  if (!known_hosts) co_return R(std::unexpected(other("Couldn't find your home directory for known_hosts")));
  const auto& options = req.options;
  auto params = ssh_extras::connect_params(req.host, req.port, req.username, req.password, req.private_key,
                                           req.key_passphrase, options, *known_hosts);
  if (!params) co_return R(std::unexpected(other(params.error())));

  const std::string id = req.session_id;
  // Registered before the await, so that closing the id can cancel a connection still being made
  // through the ticket's token.
  auto ticket = sshclient::connect::begin_pending(state.pending_connects, id);
  auto ui = std::make_shared<hostkey::AppHostKeyUi>(app, id);
  auto connecting = sshclient::SshSession::connect(app.runtime().io().get_executor(), std::move(*params), ui,
                                                   ticket.token, req.default_dir);
  auto connected = co_await std::move(connecting);
  // Done before the result is looked at, so neither success nor failure leaves a pending entry;
  // the generation tells the table which attempt has finished.
  sshclient::connect::end_pending(state.pending_connects, id, ticket.generation);
  if (!connected) co_return R(std::unexpected(connected.error()));
  auto session = *connected;

  SessionInfo info{id, req.host, req.port, req.username, std::nullopt, {}};
  // The page is told how the last hop authenticated. With no hops the method stays unset and the
  // notes stay empty.
  if (auto hops = session->security(); !hops.empty()) {
    if (hops.back().auth_method) info.auth_method = hops.back().auth_method->to_json();
    info.auth_notes = hops.back().auth_notes;
  }
  // From here on every failure closes the connection before it is answered.
  auto fail = [&](ConnectError e) {
    close_quietly(session);
    return R(std::unexpected(std::move(e)));
  };
  // A cancel can arrive when the connection has already succeeded, so the token is tested once
  // more before a shell is opened for a closed session.
  if (ticket.token.is_cancelled())
    co_return fail(ConnectError(ErrorCode::cancelled, "The session was closed while connecting"));

  auto alive = std::make_shared<std::atomic<bool>>(true);
  const auto started = Clock::now();
  auto sink = output_sink(app, id, alive);
  if (!sink) co_return fail(other(sink.error()));

  sshclient::session::ShellOptions o;
  // Zero counts as missing: 0 columns and no rows give 80 by 24.
  o.columns = req.cols && *req.cols ? *req.cols : kDefaultCols;
  o.rows = req.rows && *req.rows ? *req.rows : kDefaultRows;
  o.remote_command = remote_startup_command(req.startup_command, req.default_dir);
  o.environment = ssh_extras::env_pairs(options);
  o.login_script = options.login_script;
  o.x11 = req.x11;

  shell::App* a = &app;
  AppState* st = &state;
  // Held through a pointer so that on_exit can let go of its sink, as it does of its connection; a
  // callback kept after use then holds neither.
  auto exit_sink = std::make_shared<output_flow::OutputSink>(*sink);
  auto on_exit = [a, st, id, alive, started, session, exit_sink](uint32_t code) mutable {
    close_quietly(session);
    exit_sink->then([a, st, id, alive, started, code] { exit_notice(a, st, id, alive, started, code); });
    exit_sink.reset();
    session.reset();
  };
  // Everything the await needs is made first: g++ 12 destroys temporaries of an awaited
  // expression twice.
  auto output = shell_output(id, *sink);
  sshclient::session::ExitFn exit_fn = std::move(on_exit);
  auto opening = session->open_shell(std::move(o), std::move(output), std::move(exit_fn));
  auto shell = co_await std::move(opening);
  if (!shell) co_return fail(other(shell.error()));

  auto terminal = std::make_shared<BuiltinTerminal>();
  terminal->session = session;
  terminal->shell = std::move(*shell);
  terminal->alive = alive;
  std::shared_ptr<BuiltinTerminal> older;
  // For a new id m[id] starts as null, so older stays empty. An earlier terminal is only swapped
  // out here and is ended after the map's callback has returned.
  auto reg = state.builtin_terminals.with([&](auto& m) { older = std::exchange(m[id], terminal); });
  if (!reg) {
    // The page gets this failure as its answer, so the flag is cleared first to keep an exit event
    // from following it.
    alive->store(false);
    co_return fail(other(reg.error()));
  }
  // Its own flag is cleared by this, so its late exit notice returns early and reports nothing
  // under the id that now belongs to the new terminal.
  if (older) older->terminate();

  // The id now names this terminal: a pseudo-terminal session under it ends.
  end_process(state, id);
  drop_host_record(state, id);

  // The shell may already have ended and reported: then nothing of it stays registered.
  if (!alive->load())
    (void)state.builtin_terminals.with([&](auto& m) {
      // If the shell ends between open_shell and the registration, exit_notice finds no entry to
      // remove, and the dead terminal is then put into the map. The flag is already false here, so
      // the entry goes, unless a newer terminal has replaced it.
      if (auto it = m.find(id); it != m.end() && it->second->alive == alive) m.erase(it);
    });
  co_return info;
}

}  // namespace pty
