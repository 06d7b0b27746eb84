/*
 * Runs a script on the host behind a session and returns its exit code and clipped output. exec()
 * builds one shell line, looks the session up and takes one of three routes: an exec on the
 * built-in connection, a batch ssh process, or /bin/sh on this computer. The two process routes
 * block, so they run on the blocking pool and share run_process(). All routes end in an
 * ExecResult, so the page gets the same JSON whichever was used.
 */
#include "agents/workflows.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "agents/acp.hpp"
#include "base/blocking.hpp"
#include "base/text.hpp"
#include "platform/child.hpp"
#include "platform/shells.hpp"
#include "registry/conn.hpp"
#include "registry/state.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "terminal/local_shells.hpp"

namespace workflows {

namespace asio = boost::asio;

// The limit is never zero: absent gives 60, 0 gives 1, 300 stays 300 and 5000 gives 900.
std::chrono::seconds clamp_timeout(std::optional<uint64_t> secs) {
  const uint64_t s = secs.value_or(kDefaultTimeoutSecs);
  return std::chrono::seconds(s == 0 ? 1 : std::min(s, kMaxTimeoutSecs));
}

// The cut is made on raw bytes before decoding. Replacement characters can therefore make the
// returned text slightly longer than kStreamKeep.
std::string clip(std::string_view bytes) { return text::lossy_utf8(bytes.substr(0, std::min(bytes.size(), kStreamKeep))); }

bool runs_posix_here(const std::optional<std::string>& setting) {
  if (local_shells::wsl_command(setting)) return true;  // WSL is this computer itself
  // Resolves the setting to the program that would be launched and compares its bare file name, so
  // /usr/bin/bash counts as bash. A shell outside the list, such as fish, is refused, as is a
  // setting that cannot be resolved.
  auto launch = pty::local_shell_launch(setting.value_or(""), std::nullopt);
  if (!launch) return false;
  const std::string name = std::filesystem::path(launch->program).filename().string();
  for (const char* posix : {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "yash", "busybox"})
    if (name == posix) return true;
  return false;
}

// Only a failed start or a timeout is an error here. A command that exits with a non-zero code is
// still a result, and callers must look at the code themselves.
std::expected<ExecResult, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                   std::chrono::seconds limit, const std::optional<std::string>& cwd) {
  platform::ChildSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd;
  spec.output_limit = kStreamKeep;
  spec.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  auto ran = platform::run_child(spec);
  if (!ran) return std::unexpected("Could not start the command: " + std::string(std::strerror(ran.error())));
  // Output collected before the limit is dropped, since the caller gets only the error text.
  if (ran->timed_out) return std::unexpected(std::string(kTimedOut));
  return ExecResult{ran->code, clip(ran->out), clip(ran->err), ran->truncated};
}

std::expected<ExecResult, std::string> on_this_computer(const std::string& line, std::chrono::seconds limit) {
  const char* home = std::getenv(platform::kProfileVariable);
  std::optional<std::string> cwd;
  // An unset or empty variable leaves the working directory unspecified instead of passing an
  // empty path.
  if (home && *home) cwd = std::string(home);
  return run_process("/bin/sh", {"-c", line}, limit, cwd);
}

namespace {

struct ExecArgs {
  std::string session_id, script;
  std::vector<std::string> args;
  std::optional<uint64_t> timeout_secs;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ExecArgs::session_id), shell::arg("script", &ExecArgs::script),
                      shell::arg("args", &ExecArgs::args), shell::arg("timeoutSecs", &ExecArgs::timeout_secs)};
  }
};

using Outcome = std::expected<ExecResult, std::string>;

nlohmann::ordered_json to_json(const ExecResult& r) {
  nlohmann::ordered_json j;
  // A missing exit code is sent as null. The ordered JSON type keeps the keys in the order they
  // are added.
  j["code"] = r.code ? nlohmann::ordered_json(*r.code) : nlohmann::ordered_json(nullptr);
  j["stdout"] = r.out;
  j["stderr"] = r.err;
  j["truncated"] = r.truncated;
  return j;
}

Outcome over_openssh(const HostConnectionInfo& info, const std::string& line, std::chrono::seconds limit) {
  const auto cmd = ssh::batch_command(info, line);
  if (!cmd) return std::unexpected(cmd.error());
  auto r = run_process(cmd->program, cmd->args, limit);
  // ssh itself exits with 255 when it fails, and otherwise passes on the remote command's code.
  // The error text is its trimmed stderr, if there is any, followed by the hint about key or agent
  // authentication.
  if (r && r->code == 255) {
    std::string msg = "SSH connection failed";
    if (const auto e = text::trim(r->err); !e.empty()) msg += ": " + std::string(e);
    return std::unexpected(msg + kConnectionHint);
  }
  return r;
}

// A blocking step whose failure is the command's "Task failed: ..." answer.
template <class F>
Outcome guarded(F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected("Task failed: " + std::string(e.what()));
  }
}

// A coroutine, so the arguments and responder come as shared pointers held by value and outlive
// each suspension. The App is a plain pointer and must outlive the call.
asio::awaitable<shell::CommandResult> exec(shell::App* app, std::shared_ptr<const ExecArgs> a,
                                           std::shared_ptr<shell::Responder> responder) {
  if (text::trim(a->script).empty()) co_return shell::command_error(kEmptyScript);
  const auto limit = clamp_timeout(a->timeout_secs);
  const std::string line = ssh::remote_sh(a->script, a->args);
  auto found = conn::lookup(app->state<AppState>(), a->session_id);
  if (!found) co_return shell::command_error(found.error());
  // Starts as an error only because Outcome needs a value; each route below overwrites it or
  // returns early.
  Outcome out = std::unexpected(std::string());
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    auto session = b->session;
    auto on_channel = session->exec(line, limit, kStreamKeep);
    auto ran = co_await std::move(on_channel);
    if (!ran) co_return shell::command_error(ran.error());
    // The channel can end without an exit status, and the code then stays empty.
    std::optional<int64_t> code;
    if (ran->exit_status) code = *ran->exit_status;
    out = ExecResult{code, clip(ran->out), clip(ran->err), ran->truncated};
  } else if (auto* o = std::get_if<conn::OpenSsh>(&*found)) {
    // The pool job shares ownership of a copy of the connection details, so it does not depend on
    // the lookup result.
    auto info = std::make_shared<const HostConnectionInfo>(o->info);
    auto over_batch = shell::run_blocking(app->runtime().blocking(), [info, line, limit] {
      return guarded([&] { return over_openssh(*info, line, limit); });
    });
    auto batch_out = co_await std::move(over_batch);
    out = std::move(batch_out);
  } else {
    // Local is the one kind left here. The session's shell setting decides only whether scripts
    // are allowed; the line itself is run by /bin/sh.
    if (!runs_posix_here(std::get<conn::Local>(*found).info.local_shell)) co_return shell::command_error(kNeedsWsl);
    auto here = shell::run_blocking(app->runtime().blocking(), [line, limit] {
      return guarded([&] { return on_this_computer(line, limit); });
    });
    auto here_out = co_await std::move(here);
    out = std::move(here_out);
  }
  if (!out) co_return shell::command_error(out.error());
  co_return acp::answer_ordered(*responder, to_json(*out));
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<ExecArgs>("workflow_exec", [](shell::CommandCall& call, const ExecArgs& a) {
    // The arguments are copied before the coroutine is created. Its body starts only when awaited,
    // by which time a reference to them might no longer be valid.
    return exec(&call.app, std::make_shared<const ExecArgs>(a), call.responder);
  });
}

}  // namespace workflows
