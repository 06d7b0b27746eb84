/*
 * Serves the page's agent commands: it starts agent processes, feeds them JSON lines and reports
 * their output and end as events. Starting looks up the session, checks the folder where the agent
 * will run, spawns the process there, registers it in AcpState and only then starts its reading
 * tasks. Sending and stopping find the process by id in that same map, under its lock. The entry
 * is removed by the exit event that passes through the sink, not by the stop command.
 */
#include "agents/acp.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <variant>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/text.hpp"
#include "files/remote_fs.hpp"
#include "registry/conn.hpp"
#include "registry/state.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"

namespace acp {

namespace asio = boost::asio;

namespace {

constexpr auto kFolderCheckLimit = std::chrono::seconds(20);

// Without indentation the dump is a single line, and a line feed inside a string is escaped, so
// the one added by send is the only one. Invalid UTF-8 is replaced; the default handler would
// throw.
std::string compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The record is answered as finished text, because a plain nlohmann::json would sort its keys. The
// result returned is null since the answer has already gone to the responder.
shell::CommandResult answer_ordered(shell::Responder& r, const nlohmann::ordered_json& j) {
  r.answer_json_text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return nullptr;
}

namespace {

std::string new_agent_id() { return "acp-" + boost::uuids::to_string(boost::uuids::random_generator()()); }

}  // namespace

AgentProcess::AgentProcess() : q_(std::make_shared<InputQueue>()) {}

// The wake function is copied under the lock and called after it, so a wake that takes the queue's
// mutex itself doesn't deadlock. Lines already queued stay in the queue, which lives on while a
// task shares it.
AgentProcess::~AgentProcess() {
  std::function<void()> wake;
  {
    std::lock_guard lk(q_->m);
    q_->sender_gone = true;
    wake = q_->wake;
  }
  if (wake) wake();
}

// Success means the line was queued, not that the agent has read it.
std::expected<void, std::string> AgentProcess::send(const nlohmann::json& message) {
  if (!message.is_object()) return std::unexpected(std::string(kNotObject));
  std::string line = compact(message);  // std::map keeps the keys in byte order
  line += '\n';
  std::function<void()> wake;
  {
    std::lock_guard lk(q_->m);
    // Tested under the same lock as the push, so no line gets in once the flag is set.
    if (q_->receiver_gone) return std::unexpected(std::string(kNotRunning));
    q_->lines.push_back(std::move(line));
    wake = q_->wake;
  }
  if (wake) wake();
  return {};
}

// The starter is taken out before it runs, so a second call does nothing and whatever it captured
// is released afterwards.
void AgentProcess::start() {
  if (auto f = std::exchange(starter_, {})) f();
}

void deliver(const Sink& sink, std::optional<Frame> frame, bool from_stderr) {
  if (!frame) return;
  if (auto* m = std::get_if<MessageFrame>(&*frame)) {
    // The compact text can be far longer than a log line may be, so it is cut here; text in a
    // LogFrame is passed on as it is.
    if (from_stderr) (*sink)(AgentLog{cut_log_line(compact(m->message))});
    else (*sink)(AgentMessage{std::move(m->message)});
  } else if (auto* l = std::get_if<LogFrame>(&*frame)) {
    (*sink)(AgentLog{std::move(l->line)});
  } else {
    (*sink)(AgentLog{dropped_line(std::get<DroppedFrame>(*frame).bytes)});
  }
}

void deliver(const Sink& sink, std::vector<Frame> frames, bool from_stderr) {
  // Wrapping the frame in an optional picks the overload for a single frame.
  for (auto& f : frames) deliver(sink, std::optional<Frame>(std::move(f)), from_stderr);
}

// The sink holds the app by reference, so the app has to outlive every copy of it; the id is its
// own copy.
Sink app_sink(shell::App& app, std::string id) {
  return std::make_shared<const std::function<void(AgentEvent)>>([&app, id](AgentEvent e) {
    if (auto* m = std::get_if<AgentMessage>(&e)) {
      // "id" sorts before "message": the payload's own order.
      app.emit("acp-message", nlohmann::json{{"id", id}, {"message", std::move(m->message)}});
    } else if (auto* l = std::get_if<AgentLog>(&e)) {
      nlohmann::ordered_json p;
      p["id"] = id;
      p["line"] = std::move(l->line);
      app.emit_ordered("acp-log", p);
    } else {
      auto& x = std::get<AgentExit>(e);
      // By the time the page hears of the exit, the id is unknown and a send answers that the
      // agent is not running. The event goes out even if no entry was found.
      std::shared_ptr<AgentProcess> gone;  // dropped after the lock, closing its input
      (void)app.state<AcpState>().agents.with([&](auto& m) {
        if (auto it = m.find(id); it != m.end()) {
          gone = std::move(it->second.second);
          m.erase(it);
        }
      });
      gone.reset();
      // Sorted keys would put "code" before "id", hence the ordered record. A missing exit code is
      // sent as null.
      nlohmann::ordered_json p;
      p["id"] = id;
      p["code"] = x.code ? nlohmann::ordered_json(*x.code) : nlohmann::ordered_json(nullptr);
      p["message"] = x.message;
      app.emit_ordered("acp-exit", p);
    }
  });
}

// The script gets the folder as $1 and the command after it; once the shift is done, $1 is the
// program. For /opt/x/bin/tool, F starts with /opt/x/bin, followed by the extra folders. A known
// shell is run as a login shell with F as its $0, and F is put in front of PATH inside that
// command, after the profile has had its chance to change PATH. With any other shell the current
// one sets PATH and runs the command.
std::string launch_script() {
  return std::string("cd -- \"$1\" || exit 3; shift; F=\"$(dirname -- \"$1\"):") + kExtraFolders + "\"\n" +
         "case \"${SHELL##*/}\" in bash|zsh|sh|dash|ksh|ash) exec \"$SHELL\" -lc 'PATH=\"$0:$PATH\"; export "
         "PATH; exec \"$@\"' \"$F\" \"$@\";; esac\n" +
         "PATH=\"$F:$PATH\"; export PATH; exec \"$@\"";
}

std::string not_supported() {
  return "Structured mode needs the built-in SSH engine. This host uses System OpenSSH (host settings)";
}

std::string strip_verbatim(std::string path) {
  if (path == "\\\\?\\") return {};
  if (path.size() > 3 && path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

void shutdown(shell::App& app) {
  // The copies keep each process alive until it has been told to stop, even if its exit removes
  // the entry meanwhile.
  std::vector<std::shared_ptr<AgentProcess>> procs;
  (void)app.state<AcpState>().agents.with([&](auto& m) {
    for (auto& [id, entry] : m) procs.push_back(entry.second);
  });
  for (auto& p : procs)
    if (p) p->stop();
}

namespace {

struct StartArgs {
  std::string session_id;
  std::vector<std::string> argv;
  std::string cwd;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &StartArgs::session_id), shell::arg("argv", &StartArgs::argv),
                      shell::arg("cwd", &StartArgs::cwd)};
  }
};
struct SendArgs {
  std::string id;
  nlohmann::json message;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &SendArgs::id), shell::arg("message", &SendArgs::message)};
  }
};
struct IdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{shell::arg("id", &IdArgs::id)}; }
};

// A local folder as the agent will see it: resolved against the session's folder, canonical.
std::expected<std::string, std::string> local_folder(const HostConnectionInfo& info, const std::string& cwd) {
  const std::optional<std::string_view> fallback =
      info.start_dir ? std::optional<std::string_view>(*info.start_dir) : std::nullopt;
  const std::string resolved = remote_fs::resolve_local(cwd, fallback);
  std::error_code ec;
  // canonical needs the path to exist; the error_code form turns a failure into a message for the
  // page where the other form would throw.
  auto canon = std::filesystem::canonical(resolved, ec);
  if (ec) return std::unexpected("Folder not found: " + text::lossy_utf8(resolved) + " (" + ec.message() + ")");
  return strip_verbatim(text::lossy_utf8(canon.string()));
}

// The folder on the host, checked and made physical by the host's own shell.
asio::awaitable<std::expected<std::string, std::string>> remote_folder(std::shared_ptr<sshclient::SshSession> s,
                                                                       const std::string* cwd) {
  // cwd is a plain pointer that is read again after the wait, so the caller must keep the string
  // alive. start_agent does so through the arguments it shares.
  const std::string trimmed(text::trim(*cwd));
  auto line = ssh::remote_sh(kFolderCheckScript, {trimmed});
  auto running = s->exec(line, kFolderCheckLimit);
  auto ran = co_await std::move(running);
  if (!ran) co_return std::unexpected(ran.error());
  // The script prints the physical folder on success. A run without an exit status counts as a
  // failure, like one with a nonzero status.
  if (ran->exit_status && *ran->exit_status == 0) co_return std::string(text::trim(text::lossy_utf8(ran->out)));
  std::string err(text::trim(text::lossy_utf8(ran->err)));
  if (!err.empty()) co_return std::unexpected(err);
  co_return std::unexpected("Folder not found: " + *cwd);
}

struct Started {
  std::shared_ptr<AgentProcess> process;
  std::string cwd;
};

asio::awaitable<shell::CommandResult> start_agent(shell::App* app, std::shared_ptr<const StartArgs> a,
                                                  std::shared_ptr<shell::Responder> responder) {
  if (a->argv.empty() || text::trim(a->argv.front()).empty()) co_return shell::command_error(kNoCommand);
  const std::string id = new_agent_id();
  auto found = conn::lookup(app->state<AppState>(), a->session_id);
  if (!found) co_return shell::command_error(found.error());
  auto sink = app_sink(*app, id);
  // A placeholder: each branch below either returns or replaces it, so it holds a value when the
  // agent is registered.
  std::expected<Started, std::string> started = std::unexpected(std::string());
  if (auto* local = std::get_if<conn::Local>(&*found)) {
    auto local_dir = local_folder(local->info, a->cwd);
    if (!local_dir) co_return shell::command_error(local_dir.error());
    auto local_proc = spawn_local(a->argv, *local_dir, sink, app->runtime().io().get_executor());
    if (!local_proc) co_return shell::command_error(local_proc.error());
    started = Started{*local_proc, *local_dir};
  } else if (std::holds_alternative<conn::OpenSsh>(*found)) {
    co_return shell::command_error(not_supported());
  } else {
    auto session = std::get<conn::Builtin>(*found).session;
    auto checking = remote_folder(session, &a->cwd);
    auto remote_dir = co_await std::move(checking);
    if (!remote_dir) co_return shell::command_error(remote_dir.error());
    // The folder goes first, as launch_script expects: {"/home/u/p", "gemini", "--acp"} makes
    // /home/u/p its $1.
    std::vector<std::string> args{*remote_dir};
    args.insert(args.end(), a->argv.begin(), a->argv.end());
    auto line = ssh::remote_sh(launch_script(), args);
    auto spawning = spawn_ssh(session, line, sink);
    auto remote_proc = co_await std::move(spawning);
    if (!remote_proc) co_return shell::command_error(remote_proc.error());
    started = Started{*remote_proc, *remote_dir};
  }
  // Registration has to come before start: an exit that arrived earlier would find no entry, and
  // the entry added afterwards would stay for good.
  auto reg = app->state<AcpState>().agents.with(
      [&](auto& m) { m[id] = std::make_pair(a->session_id, started->process); });
  if (!reg) co_return shell::command_error(reg.error());  // the process goes with the last reference
  started->process->start();
  nlohmann::ordered_json out;
  out["id"] = id;
  // This is the resolved folder, which can differ from the one the page sent.
  out["cwd"] = started->cwd;
  co_return answer_ordered(*responder, out);
}

}  // namespace

void register_commands(shell::Registrar& r) {
  // The coroutine can still be running after this handler returns, so it gets its own shared copy
  // of the arguments.
  r.async<StartArgs>("acp_start", [](shell::CommandCall& call, const StartArgs& a) {
    return start_agent(&call.app, std::make_shared<const StartArgs>(a), call.responder);
  });
  r.sync<SendArgs>("acp_send", [](shell::CommandCall& call, const SendArgs& a) -> shell::CommandResult {
    auto r = call.app.state<AcpState>().agents.with([&](auto& m) -> std::expected<void, std::string> {
      auto it = m.find(a.id);
      if (it == m.end()) return std::unexpected(std::string(kNotRunning));
      return it->second.second->send(a.message);
    });
    // Two results are nested here: the outer one fails when the map can't be used, the inner one
    // carries the answer of the lookup and send.
    if (!r) return shell::command_error(r.error());
    return shell::done(*r);
  });
  // An unknown id is no error, so stopping an agent that has already ended succeeds. The entry
  // stays until the exit event removes it.
  r.sync<IdArgs>("acp_stop", [](shell::CommandCall& call, const IdArgs& a) -> shell::CommandResult {
    auto r = call.app.state<AcpState>().agents.with([&](auto& m) {
      if (auto it = m.find(a.id); it != m.end()) it->second.second->stop();
    });
    if (!r) return shell::command_error(r.error());
    return nullptr;
  });
  register_detect_commands(r);
}

}  // namespace acp
