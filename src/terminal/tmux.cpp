/*
 * Lists a host's tmux sessions by running one shell script there and parsing what it prints
 * between two markers. list_sessions looks up the session id: a built-in connection runs the
 * script on an exec channel through scan_session, while OpenSSH and local ones go to the blocking
 * scan on a worker. For a remote host scan tries the ssh batch command first, and turns to the
 * hidden pseudo-terminal only if that fails and a password or passphrase is saved. Output from
 * each route goes to parse_scan, whose method argument records which route answered.
 */
#include "terminal/tmux.hpp"

#include <charconv>
#include <cstring>

#include "shell/app.hpp"
#include "base/blocking.hpp"
#include "shell/dispatcher.hpp"
#include "terminal/pty_builtin.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"
#include "base/text.hpp"
#include "platform/child.hpp"
#include "terminal/local_shells.hpp"

namespace {

// The last line of a text that is not empty after trimming.
std::string last_line(std::string_view all) {
  std::string last;
  for (std::size_t at = 0; at <= all.size();) {
    auto nl = all.find('\n', at);
    auto l = text::trim(all.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (!l.empty()) last = l;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return last;
}

const std::string& scan_text() {
  // Built once and kept for the program's life, so the view from scan_script stays valid. The name
  // comes before the four numbers, which lets parse_scan cut each S: line from the right. A tmux
  // for which both commands fail still prints an empty P: line, so it reads as available with no
  // sessions.
  static const std::string s =
      std::string("echo __QV_TMUX_BEGIN__; ") + std::string(tmux::kFindTmux) +
      "if [ -n \"$T\" ]; then echo \"P:$(\"$T\" show-options -gv prefix 2>/dev/null)\"; \"$T\" "
      "list-sessions -F "
      "'S:#{session_name}:#{session_windows}:#{session_created}:#{session_attached}:#{session_"
      "last_attached}' 2>/dev/null; else echo NO_TMUX; fi; echo __QV_TMUX_END__";
  return s;
}

template <class T>
T number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  T v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field has to be a number that fits T, else the result is 0: "12" gives 12, but
  // "12x", an overflow and an empty field give 0. The plus sign is cut off above because
  // from_chars does not accept one.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

}  // namespace

namespace tmux {

// The keys in the order of the records' form.
void to_json(nlohmann::ordered_json& j, const TmuxScan& s) {
  // Called by the JSON library when list_sessions builds an ordered_json from a scan. Keys keep
  // the order in which they are assigned here.
  auto sessions = nlohmann::ordered_json::array();
  for (const auto& x : s.sessions) {
    nlohmann::ordered_json one;
    one["name"] = x.name;
    one["windows"] = x.windows;
    one["created"] = x.created;
    one["attachedClients"] = x.attached_clients;
    one["lastAttached"] = x.last_attached;
    sessions.push_back(std::move(one));
  }
  j = nlohmann::ordered_json::object();
  j["available"] = s.available;
  j["prefix"] = s.prefix ? nlohmann::ordered_json(*s.prefix) : nlohmann::ordered_json(nullptr);
  j["sessions"] = std::move(sessions);
  j["method"] = s.method;
}

std::string_view scan_script() { return scan_text(); }

std::expected<TmuxScan, std::string> parse_scan(std::string_view output, std::string method) {
  // Escape codes go first, since one inside a marker or a line's prefix would stop it from
  // matching. Text before the begin marker, such as a login banner, is then skipped.
  const auto clean = text::strip_ansi(output);
  auto b = clean.find(kBegin);
  if (b == std::string::npos) return std::unexpected("Unexpected response from the tmux scan");
  b += std::string_view(kBegin).size();
  auto e = clean.find(kEnd, b);
  // A begin marker without an end marker means the output was cut short, so no partial list is
  // returned.
  if (e == std::string::npos) return std::unexpected("The tmux scan output was incomplete");
  TmuxScan scan;
  scan.available = true;
  scan.method = std::move(method);
  std::string_view body(clean.data() + b, e - b);
  while (!body.empty()) {
    auto nl = body.find('\n');
    // Trimming also removes the carriage return that a pseudo-terminal puts before each newline.
    auto line = text::trim(body.substr(0, nl));
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (line == "NO_TMUX") {
      scan.available = false;
    } else if (line.size() < 2) {
    } else if (line.starts_with("P:")) {
      auto p = text::trim(line.substr(2));
      scan.prefix = p.empty() ? std::nullopt : std::optional<std::string>(p);
    } else if (line.starts_with("S:")) {
      std::string_view rest = line.substr(2);
      std::string_view f[4];
      bool enough = true;
      // Cut from the right so that colons in the name survive: "a:b:2:100:1:200" fills f[3]=200,
      // f[2]=1, f[1]=100, f[0]=2 and leaves "a:b" as the name. A line with too few fields or an
      // empty name is skipped.
      for (int i = 3; i >= 0; --i) {
        auto c = rest.rfind(':');
        if (c == std::string_view::npos) {
          enough = false;
          break;
        }
        f[i] = rest.substr(c + 1);
        rest = rest.substr(0, c);
      }
      if (!enough || rest.empty()) continue;
      scan.sessions.push_back({std::string(rest), number<uint32_t>(f[0]), number<uint64_t>(f[1]),
                               number<uint32_t>(f[2]), number<uint64_t>(f[3])});
    }
  }
  return scan;
}

std::expected<TmuxScan, std::string> scan(const HostConnectionInfo& info) {
  if (info.is_local()) {
    // This computer: the script runs under its own POSIX shell, or inside the WSL shell's
    // distribution when the session's shell is one.
    platform::ChildSpec spec;
    spec.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kHiddenLimit);
    if (auto wsl = local_shells::wsl_command(info.local_shell)) {
      spec.program = wsl->program;
      spec.args = wsl->args;
      // With -e, WSL runs sh directly instead of through the distribution's default shell, which
      // would otherwise expand the script's dollar signs first.
      spec.args.insert(spec.args.end(), {"-e", "sh", "-c", std::string(scan_script())});
    } else {
      spec.program = "/bin/sh";
      spec.args = {"-c", std::string(scan_script())};
    }
    auto ran = platform::run_child(spec);
    if (!ran) return std::unexpected(std::string("Could not run the tmux scan: ") + std::strerror(ran.error()));
    return parse_scan(text::lossy_utf8(ran->out), "local");
  }
  const auto line = ssh::remote_sh(scan_script(), {});
  auto out = ssh::run_batch(info, line);
  // Once the batch command has given output, its parse result is final, even an error. The hidden
  // route is only for a batch run that itself failed.
  if (out) return parse_scan(text::lossy_utf8(*out), "batch");
  const bool secret = (info.password && !info.password->empty()) ||
                      (info.key_passphrase && !info.key_passphrase->empty());
  if (!secret) return std::unexpected(out.error());
  auto hidden = run_in_hidden_pty(info, line);
  // Both errors are kept, as the batch failure may explain more than the second one.
  if (!hidden) return std::unexpected(hidden.error() + " (background connection: " + out.error() + ")");
  if (auto s = parse_scan(*hidden, "pty")) return s;
  // Without markers, the last thing printed is the best hint at the cause, for example a refusal
  // from ssh.
  const auto last = last_line(text::strip_ansi(*hidden));
  return std::unexpected(last.empty() ? std::string("Could not scan for tmux sessions")
                                      : "Could not scan for tmux sessions: " + last);
}

// The built-in engine's route: the scan on an exec channel of the session.
boost::asio::awaitable<std::expected<TmuxScan, std::string>> scan_session(
    std::shared_ptr<sshclient::SshSession> session) {
  // The session is held by value, so the coroutine's frame keeps it alive while suspended.
  auto running = session->exec(ssh::remote_sh(scan_script(), {}), kSessionScanLimit);
  auto r = co_await std::move(running);
  if (!r) co_return std::unexpected(r.error());
  auto scan = parse_scan(text::lossy_utf8(r->out), "session");
  if (scan) co_return scan;
  // An exec channel keeps stderr apart from the output, so its last line is preferred as the
  // reason; the parse error stands in when stderr is blank.
  const auto last = last_line(text::lossy_utf8(r->err));
  if (last.empty()) co_return std::unexpected(scan.error());
  co_return std::unexpected("Could not scan for tmux sessions: " + last);
}

// The body of list_tmux_sessions. (Each awaited result has a name of its own: g++ 12 mixes up
// same-named variables of different scopes in one coroutine frame.)
boost::asio::awaitable<shell::CommandResult> list_sessions(shell::App& app, std::string id) {
  // The id is taken by value because the coroutine starts suspended, when a reference to the
  // caller's string could already dangle.
  auto found = conn::lookup(app.state<AppState>(), id);
  if (!found) co_return shell::command_error(found.error());
  std::shared_ptr<sshclient::SshSession> session;
  std::shared_ptr<const HostConnectionInfo> info;
  if (auto* b = std::get_if<conn::Builtin>(&*found)) session = b->session;
  // The info is copied behind a shared pointer that the blocking job also holds, so the worker
  // does not depend on this frame or on the lookup result.
  if (auto* o = std::get_if<conn::OpenSsh>(&*found)) info = std::make_shared<const HostConnectionInfo>(o->info);
  if (auto* l = std::get_if<conn::Local>(&*found)) info = std::make_shared<const HostConnectionInfo>(l->info);
  if (session) {
    auto scanning = scan_session(session);
    auto over_exec = co_await std::move(scanning);
    if (!over_exec) co_return shell::command_error(over_exec.error());
    co_return nlohmann::ordered_json(*over_exec);
  }
  if (!info) co_return shell::command_error(conn::kNotConnected);
  // The step is made outside the await: g++ 12 destroys a temporary of an awaited expression
  // twice.
  auto job = shell::run_blocking(app.runtime().blocking(), [info] { return scan(*info); });
  auto scanned = co_await std::move(job);
  if (!scanned) co_return shell::command_error(scanned.error());
  co_return nlohmann::ordered_json(*scanned);
}

void register_commands(shell::Registrar& r) {
  r.async<shell::SessionIdArgs>("list_tmux_sessions", [](shell::CommandCall& c, shell::SessionIdArgs& a) {
    return list_sessions(c.app, a.session_id);
  });
}

}  // namespace tmux
