// The health commands: each one script run on the session's host through the script runner;
// the listings go to the page unread, the kill's answer is read here.
#include <cstdint>
#include <string>

#include "tools/health.hpp"
#include "tools/session_exec.hpp"
#include "shell/args.hpp"
#include "shell/dispatcher.hpp"

namespace health {

namespace {

struct KillArgs {
  std::string session_id;
  uint32_t pid = 0;
  bool force = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &KillArgs::session_id), shell::arg("pid", &KillArgs::pid),
                      shell::arg("force", &KillArgs::force)};
  }
};

// The arguments are taken by value so that the coroutine's frame owns them while it is suspended;
// a reference could outlive the handler's KillArgs.
boost::asio::awaitable<shell::CommandResult> kill(shell::App& app, KillArgs a) {
  if (auto allowed = check_kill_target(a.pid); !allowed) co_return shell::command_error(allowed.error());
  // These become the script's $1 and $2, in that order: pid 4321 without force gives TERM and
  // 4321. They stay separate from the script text.
  std::vector<std::string> args{a.force ? "KILL" : "TERM", std::to_string(a.pid)};
  auto running = session_exec::run_script(app, a.session_id, kKillScript, args, kScriptLimit);
  auto out = co_await std::move(running);
  if (!out) co_return shell::command_error(out.error());
  // A script that ran is not yet a kill that worked: its last command is an echo, so kill's own
  // exit code has to be read from the output.
  auto done = kill_result(*out);
  if (!done) co_return shell::command_error(done.error());
  co_return nullptr;
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<shell::SessionIdArgs>("health_sample", [](shell::CommandCall& c, shell::SessionIdArgs& a) {
    return session_exec::listing_command(c.app, a.session_id, kSampleScript, kScriptLimit);
  });
  r.async<shell::SessionIdArgs>("health_processes", [](shell::CommandCall& c, shell::SessionIdArgs& a) {
    return session_exec::listing_command(c.app, a.session_id, kProcessScript, kScriptLimit);
  });
  // The lambda is no coroutine itself; it copies the arguments into kill and returns the
  // awaitable.
  r.async<KillArgs>("health_kill", [](shell::CommandCall& c, KillArgs& a) { return kill(c.app, a); });
}

}  // namespace health
