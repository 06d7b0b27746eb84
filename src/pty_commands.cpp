// The terminal session commands: creation, input, resize, pause, encoding and close.
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conn.hpp"
#include "output_flow.hpp"
#include "persist.hpp"
#include "pty.hpp"
#include "pty_builtin.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh_extras.hpp"
#include "sshclient/text.hpp"
#include "state.hpp"
#include "tmux.hpp"

namespace pty {

namespace {

using shell::CommandCall;
using shell::CommandKind;
using shell::CommandResult;
using shell::command_error;

nlohmann::json connect_error(std::string message) {
  return {{"code", "other"}, {"message", std::move(message)}};
}

// Reads every argument in the command's order; the first failure is the bridge's error text.
std::expected<SessionRequest, std::string> read_request(const CommandCall& c,
                                                       std::optional<std::string>& x11_display) {
  auto a = c.reader();
  SessionRequest r;
#define QV_REQ(field, type, key)                          \
  if (auto v = a.required<type>(key); !v)                 \
    return std::unexpected(v.error());                    \
  else                                                    \
    r.field = std::move(*v)
#define QV_OPT(field, type, key)                          \
  if (auto v = a.optional<type>(key); !v)                 \
    return std::unexpected(v.error());                    \
  else                                                    \
    r.field = std::move(*v)
  QV_REQ(session_id, std::string, "sessionId");
  QV_REQ(host, std::string, "host");
  QV_REQ(port, uint16_t, "port");
  QV_REQ(username, std::string, "username");
  QV_OPT(password, std::string, "password");
  QV_OPT(private_key, std::string, "privateKey");
  QV_OPT(key_passphrase, std::string, "keyPassphrase");
  QV_OPT(default_dir, std::string, "defaultDir");
  QV_OPT(startup_command, std::string, "startupCommand");
  QV_OPT(cols, uint16_t, "cols");
  QV_OPT(rows, uint16_t, "rows");
#undef QV_REQ
#undef QV_OPT
  if (auto v = a.optional<std::string>("backend"); !v)
    return std::unexpected(v.error());
  else
    r.backend = std::move(*v);
  if (auto v = a.optional<std::string>("x11Display"); !v)
    return std::unexpected(v.error());
  else
    x11_display = std::move(*v);
  if (auto v = a.optional<std::string>("persistentSession"); !v)
    return std::unexpected(v.error());
  else
    r.persistent_session = std::move(*v);
  auto options = a.optional<nlohmann::json>("options");
  if (!options) return std::unexpected(options.error());
  if (*options && !(*options)->is_object())
    return std::unexpected("invalid args `options` for command `" + c.name +
                           "`: invalid type: " + shell::describe_json(**options) +
                           ", expected struct SshOptions");
  r.options = options->value_or(nlohmann::json::object());
  // An unreadable options object fails the whole request, whichever engine would take it.
  if (auto read = ssh_extras::read_options(r.options); !read)
    return std::unexpected("invalid args `options` for command `" + c.name + "`: " + read.error());
  return r;
}

// "openssh" asked for, or an identity that only the system client can use.
bool uses_openssh(const SessionRequest& req) {
  if (req.backend && sshclient::text::trim(*req.backend) == "openssh") return true;
  auto options = ssh_extras::read_options(req.options);
  return options && ssh_extras::needs_openssh(req.private_key, *options);
}

boost::asio::awaitable<CommandResult> create_ssh_session(CommandCall& c) {
  std::optional<std::string> x11_display;
  auto req = read_request(c, x11_display);
  if (!req) co_return command_error(req.error());
  auto& state = c.app.state<AppState>();
  const bool local = conn::is_local_host(req->host);
  // X11 and persistent sessions apply to remote hosts only; a local shell ignores both.
  if (!local && x11_display && !sshclient::text::is_blank(*x11_display)) {
    auto target = sshclient::x11::parse_display(*x11_display);
    if (!target) co_return std::unexpected(connect_error(target.error()));
    req->x11 = std::move(*target);
  }
  if (!local && req->persistent_session && !sshclient::text::is_blank(*req->persistent_session) &&
      !(req->startup_command && !sshclient::text::is_blank(*req->startup_command))) {
    auto cmd = persist::remote_command(sshclient::text::trim(*req->persistent_session),
                                       req->default_dir);
    if (!cmd) co_return std::unexpected(connect_error(cmd.error()));
    req->startup_command = *cmd;
  }
  if (!local && !uses_openssh(*req)) {
    auto starting = create_builtin_session(c.app, state, std::move(*req));
    auto info = co_await std::move(starting);
    if (!info) co_return std::unexpected(info.error().to_json());
    co_return nlohmann::json(*info);
  }
  cancel_pending_connect(state, req->session_id);
  std::shared_ptr<BuiltinTerminal> builtin;
  (void)state.builtin_terminals.with([&](auto& m) {
    if (auto it = m.find(req->session_id); it != m.end()) {
      builtin = std::move(it->second);
      m.erase(it);
    }
  });
  if (builtin) builtin->terminate();
  auto info = create_pty_session(c.app, *req, state);
  if (!info) co_return std::unexpected(connect_error(info.error()));
  co_return nlohmann::json(*info);
}

struct ResizeArgs {
  std::string session_id;
  uint16_t cols = 0, rows = 0;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ResizeArgs::session_id),
                      shell::arg("cols", &ResizeArgs::cols), shell::arg("rows", &ResizeArgs::rows)};
  }
};
struct InputArgs {
  std::string session_id;
  std::string data;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &InputArgs::session_id),
                      shell::arg("data", &InputArgs::data)};
  }
};
struct ScriptArgs {
  std::string session_id;
  std::string script;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ScriptArgs::session_id),
                      shell::arg("script", &ScriptArgs::script)};
  }
};

}  // namespace

void register_commands(shell::Registrar& r) {
  r.add({"create_ssh_session", CommandKind::Async, {}, create_ssh_session});
  r.sync<shell::SessionIdArgs>("close_terminal_session", [](CommandCall& c, shell::SessionIdArgs& a) {
    close_session(c.app.state<AppState>(), a.session_id);
    return CommandResult(nullptr);
  });
  r.sync<ResizeArgs>("resize_pty", [](CommandCall& c, ResizeArgs& a) {
    return shell::done(resize_pty(c.app.state<AppState>(), a.session_id, a.cols, a.rows));
  });
  r.sync<InputArgs>("send_terminal_input", [](CommandCall& c, InputArgs& a) {
    return shell::done(send_terminal_input(c.app.state<AppState>(), a.session_id, a.data));
  });
  r.sync<ScriptArgs>("execute_agent_script", [](CommandCall& c, ScriptArgs& a) {
    return shell::done(execute_agent_script(c.app.state<AppState>(), a.session_id, a.script));
  });
}

}  // namespace pty
