/*
 * Runs one POSIX shell script on a session's host to collect tmux panes, processes and recent
 * agent transcripts, and returns its text between two markers. `scan` looks the session up and
 * picks the route: the built-in connection runs the script through its own exec, while local and
 * OpenSSH sessions go to a blocking pool thread. Output from a real run passes through `cut_out`,
 * which drops whatever a login shell printed around it. Failures travel as strings and become
 * command errors at the end of `scan`.
 */
#include "agents/agent_scan.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "agents/workflows.hpp"
#include "base/blocking.hpp"
#include "base/cancel.hpp"
#include "base/text.hpp"
#include "registry/conn.hpp"
#include "registry/state.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "terminal/tmux.hpp"

namespace agent_scan {

namespace {

// Each output line starts with a tag: T the tmux path, P a pane, R a process with its parent, A a
// matching command line, C and X a transcript with its modification time, and c, s, x and y
// excerpts from it. So "  812 1 bash" from ps becomes "R|812 1 bash". Tmux is sought on PATH, then
// in common directories, then through a login shell. The `mt` helper tries the GNU form of stat
// before the BSD one. Excluding __QVL_AGENTS keeps the script's own command line, which contains
// the agent names, out of the A lines.
constexpr std::string_view kScript = R"QVLSCAN(echo __QVL_AGENTS_BEGIN__; T=$(command -v tmux 2>/dev/null); case "$T" in /*) ;; *) T= ;; esac; if [ -z "$T" ]; then for d in /usr/local/bin /opt/homebrew/bin /home/linuxbrew/.linuxbrew/bin "$HOME/.linuxbrew/bin" "$HOME/.nix-profile/bin" /nix/var/nix/profiles/default/bin /run/current-system/sw/bin /snap/bin /opt/local/bin "$HOME/.local/bin" "$HOME/bin"; do if [ -f "$d/tmux" ] && [ -x "$d/tmux" ]; then T="$d/tmux"; break; fi; done; fi; if [ -z "$T" ]; then T=$("${SHELL:-sh}" -lc 'command -v tmux' </dev/null 2>/dev/null | tail -n 1); case "$T" in /*) [ -f "$T" ] && [ -x "$T" ] || T= ;; *) T= ;; esac; fi; echo "T|$T"; if [ -n "$T" ]; then "$T" list-panes -a -F 'P|#{session_name}|#{window_index}.#{pane_index}|#{pane_pid}|#{pane_current_command}|#{session_attached}|#{pane_current_path}' 2>/dev/null; fi; ps -eo pid=,ppid=,comm= 2>/dev/null | sed 's/^ */R|/'; ps -eo pid=,args= 2>/dev/null | grep -E 'claude|codex|gemini|grok|aider|opencode|cursor-agent|qwen' | grep -v -e grep -e __QVL_AGENTS | cut -c1-300 | sed 's/^ */A|/'; mt() { stat -c %Y "$1" 2>/dev/null || stat -f %m "$1" 2>/dev/null; }; ls -t "$HOME"/.claude/projects/*/*.jsonl 2>/dev/null | head -n 12 | while IFS= read -r f; do echo "C|$(mt "$f")|$f"; grep -m 4 '"type":"user"' "$f" 2>/dev/null | cut -c1-1500 | sed 's/^/c|/'; grep -m 1 '"type":"summary"' "$f" 2>/dev/null | cut -c1-600 | sed 's/^/s|/'; done; ls -t "$HOME"/.codex/sessions/*/*/*/*.jsonl 2>/dev/null | head -n 12 | while IFS= read -r f; do echo "X|$(mt "$f")|$f"; head -n 1 "$f" 2>/dev/null | cut -c1-1500 | sed 's/^/x|/'; grep -m 2 '"user_message"' "$f" 2>/dev/null | cut -c1-1500 | sed 's/^/y|/'; done; echo __QVL_AGENTS_END__)QVLSCAN";

using Outcome = std::expected<std::string, std::string>;

// A batch `ssh` whose token a watchdog fires at the limit: `ssh` is killed with its group and
// reaped, so a host where a command hangs frees the pool thread.
Outcome batch_under_limit(const HostConnectionInfo& info, const std::string& line, std::chrono::milliseconds limit) {
  // These locals are shared with the watchdog thread by reference, so both ways out of this
  // function must set `done`, notify and join before they are destroyed. Destroying a thread that
  // is still joinable would end the program.
  shell::CancellationToken stop;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lk(m);
    // The predicate covers a run that finishes before the wait begins, as well as spurious
    // wakeups; the token fires only if `done` is still false at the limit.
    if (!cv.wait_for(lk, limit, [&] { return done; })) stop.cancel();
  });
  Outcome out = std::unexpected(std::string());
  try {
    out = ssh::run_batch(info, line, std::nullopt, stop);
  } catch (...) {
    {
      // The lock is released before the join, since the watchdog needs the mutex to return from
      // its wait.
      std::lock_guard lk(m);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    throw;
  }
  {
    std::lock_guard lk(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  // The limit wins over the result: once the token has fired, even output that came back just then
  // is reported as a timeout.
  if (stop.is_cancelled()) return std::unexpected(std::string(workflows::kTimedOut));
  return out;
}

bool has_saved_secret(const HostConnectionInfo& info) {
  // An empty string counts as no secret.
  return (info.password && !info.password->empty()) || (info.key_passphrase && !info.key_passphrase->empty());
}

// This computer: through the workflows' local route where the session's shell runs POSIX
// scripts here, else an empty scan.
Outcome on_this_computer(const HostConnectionInfo& info) {
  // An empty scan is a success, not an error, and doesn't go through `cut_out`.
  if (!workflows::runs_posix_here(info.local_shell)) return std::string(kEmptyScan);
  auto ran = workflows::on_this_computer(std::string(kScript), kLimit);
  if (!ran) {
    constexpr std::string_view start = "Could not start the command: ";
    std::string e = ran.error();
    // Only the start of the message is swapped, so the cause after the colon stays; other errors
    // pass unchanged.
    if (e.starts_with(start)) e = "Could not run the agent scan: " + e.substr(start.size());
    return std::unexpected(e);
  }
  return cut_out(ran->out);
}

template <class F>
Outcome guarded(F f) {
  // Turns exceptions on the pool thread, including those `batch_under_limit` rethrows after its
  // cleanup, into ordinary error results.
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected("Task failed: " + std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("Task failed: unknown error"));
  }
}

// Each awaited result has a name of its own (g++ 12 mixes up same-named variables of different
// scopes in one coroutine frame).
boost::asio::awaitable<shell::CommandResult> scan(shell::App& app, std::string id) {
  auto found = conn::lookup(app.state<AppState>(), id);
  if (!found) co_return shell::command_error(found.error());
  Outcome out = std::unexpected(std::string());
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    // A copy of its own in the coroutine frame, used across the await below.
    auto session = b->session;
    auto running = session->exec(ssh::remote_sh(kScript, {}), kLimit);
    auto ran = co_await std::move(running);
    if (!ran) co_return shell::command_error(ran.error());
    out = cut_out(text::lossy_utf8(ran->out));
  } else {
    std::shared_ptr<const HostConnectionInfo> info;
    if (auto* o = std::get_if<conn::OpenSsh>(&*found)) info = std::make_shared<const HostConnectionInfo>(o->info);
    else info = std::make_shared<const HostConnectionInfo>(std::get<conn::Local>(*found).info);
    // The job holds its own reference to the connection info, so it doesn't depend on this
    // coroutine's frame.
    auto job = shell::run_blocking(app.runtime().blocking(), [info] {
      return guarded([&] { return info->is_local() ? on_this_computer(*info) : over_openssh(*info); });
    });
    auto blocking_out = co_await std::move(job);
    out = std::move(blocking_out);
  }
  if (!out) co_return shell::command_error(out.error());
  co_return shell::WireJson(std::move(*out));
}

}  // namespace

std::string_view script() { return kScript; }

// Escape sequences and carriage returns go first, so that they can't split a marker. A missing
// begin marker gives kUnexpected; a begin without an end after it gives kIncomplete, as when
// output was cut short.
std::expected<std::string, std::string> cut_out(std::string_view output) {
  std::string clean = text::strip_ansi(output);
  std::erase(clean, '\r');
  const std::string_view begin(kBegin), end(kEnd);
  const auto at = clean.find(begin);
  if (at == std::string::npos) return std::unexpected(std::string(kUnexpected));
  const auto stop = clean.find(end, at + begin.size());
  if (stop == std::string::npos) return std::unexpected(std::string(kIncomplete));
  // Both markers stay in the result. With the begin at 10 and an 18-byte end marker at 200, the
  // length is 200 + 18 - 10 = 208.
  return clean.substr(at, stop + end.size() - at);
}

std::expected<std::string, std::string> over_openssh(const HostConnectionInfo& info, std::chrono::milliseconds limit) {
  const std::string line = ssh::remote_sh(kScript, {});
  auto batch = batch_under_limit(info, line, limit);
  // Once the batch run succeeds its output is final: bad markers are reported without trying the
  // second route.
  if (batch) return cut_out(text::lossy_utf8(*batch));
  // The hidden terminal is tried only when there is a saved password or passphrase. `limit` bounds
  // the batch run alone.
  if (!has_saved_secret(info)) return batch;
  auto hidden = tmux::run_in_hidden_pty(info, line);
  if (hidden) {
    auto cut = cut_out(*hidden);
    if (cut) return cut;
    // Both causes are kept, the batch error first, so the reader can see why each route failed.
    return std::unexpected(batch.error() + " (background connection: " + cut.error() + ")");
  }
  return std::unexpected(batch.error() + " (background connection: " + hidden.error() + ")");
}

void register_commands(shell::Registrar& r) {
  r.async<shell::SessionIdArgs>("scan_agent_work", [](shell::CommandCall& c, shell::SessionIdArgs& a) {
    // The id is passed by value, so the coroutine doesn't refer to the argument struct after its
    // first suspension.
    return scan(c.app, a.session_id);
  });
}

}  // namespace agent_scan
