// The terminal session commands: creation, input, resize, pause, encoding and close.
#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "registry/conn.hpp"
#include "terminal/output_flow.hpp"
#include "terminal/persist.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_builtin.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "hosts/ssh_extras.hpp"
#include "base/text.hpp"
#include "registry/state.hpp"
#include "terminal/tmux.hpp"

namespace pty {

namespace {

using shell::CommandCall;
using shell::CommandResult;

// Failures found in this command carry the code "other"; those of the built-in engine bring their
// own JSON from to_json instead.
nlohmann::json connect_error(std::string message) {
  return {{"code", "other"}, {"message", std::move(message)}};
}

// The arguments in the command's order; the options are read once, here, so an unreadable
// options object fails the whole request whichever engine would take it.
struct CreateSshArgs {
  std::string session_id, host;
  uint16_t port = 22;
  std::string username;
  std::optional<std::string> password, private_key, key_passphrase, default_dir, startup_command;
  std::optional<uint16_t> cols, rows;
  std::optional<std::string> backend, x11_display, persistent_session;
  std::optional<ssh_extras::SshOptions> options;
  // Each pair ties a name in the page's request to a member. The strings are the contract with the
  // page, so a member may be renamed freely but its string may not.
  static constexpr auto fields() {
    using A = CreateSshArgs;
    using shell::arg;
    return std::tuple{arg("sessionId", &A::session_id), arg("host", &A::host),
                      arg("port", &A::port), arg("username", &A::username),
                      arg("password", &A::password), arg("privateKey", &A::private_key),
                      arg("keyPassphrase", &A::key_passphrase), arg("defaultDir", &A::default_dir),
                      arg("startupCommand", &A::startup_command), arg("cols", &A::cols),
                      arg("rows", &A::rows), arg("backend", &A::backend),
                      arg("x11Display", &A::x11_display),
                      arg("persistentSession", &A::persistent_session),
                      arg("options", &A::options)};
  }
};

// Empties the arguments into the request. The X11 display is not carried over, since it is still
// unparsed text; the caller resolves it and sets x11 itself.
SessionRequest session_request(CreateSshArgs&& a) {
  SessionRequest r;
  r.session_id = std::move(a.session_id);
  r.host = std::move(a.host);
  r.port = a.port;
  r.username = std::move(a.username);
  r.password = std::move(a.password);
  r.private_key = std::move(a.private_key);
  r.key_passphrase = std::move(a.key_passphrase);
  r.default_dir = std::move(a.default_dir);
  r.startup_command = std::move(a.startup_command);
  r.cols = a.cols;
  r.rows = a.rows;
  // Left-out options become the defaults, so later code need not tell missing from empty.
  r.options = std::move(a.options).value_or(ssh_extras::SshOptions{});
  r.backend = std::move(a.backend);
  r.persistent_session = std::move(a.persistent_session);
  return r;
}

constexpr const char* kDefaultX11Display = "127.0.0.1:6000";

// "openssh" asked for, or an identity that only the system client can use.
bool uses_openssh(const SessionRequest& req) {
  // Surrounding blanks are ignored, but the comparison is exact: " openssh " matches and "OpenSSH"
  // does not.
  if (req.backend && text::trim_lossy(*req.backend) == "openssh") return true;
  return ssh_extras::needs_openssh(req.private_key, req.options);
}

// Settles the display and the startup command first, because both engines read them from the
// request, and then picks the engine. Remote targets go to the built-in one unless the system
// client is asked for or needed; local shells and the system client share the pseudo-terminal path
// at the end.
boost::asio::awaitable<CommandResult> create_ssh_session(CommandCall& c, CreateSshArgs& args) {
  // Copied before args is given away by the move on the next line.
  const std::optional<std::string> x11_display = args.x11_display;
  SessionRequest req = session_request(std::move(args));
  auto& state = c.app.state<AppState>();
  const bool local = conn::is_local_target(req.host, req.username);
  // X11 and persistent sessions apply to remote hosts only; a local shell ignores both.
  // A blank display is this desktop's own: the core's DISPLAY, else a local X server on TCP.
  if (!local && x11_display) {
    const char* own = std::getenv("DISPLAY");
    const std::string setting = !text::is_blank(*x11_display) ? *x11_display
                                : own && !text::is_blank(own) ? std::string(own)
                                                              : std::string(kDefaultX11Display);
    auto target = sshclient::x11::parse_display(setting);
    // A display that cannot be parsed fails the request here, before a connection is tried or an
    // older session under the id is touched.
    if (!target) co_return std::unexpected(connect_error(target.error()));
    req.x11 = std::move(*target);
  }
  // An explicit startup command wins: a persistent session "work" together with the command "htop"
  // runs only htop. A blank command counts as none, so the persistent session is then used.
  if (!local && req.persistent_session && !text::is_blank(*req.persistent_session) &&
      !(req.startup_command && !text::is_blank(*req.startup_command))) {
    auto cmd = persist::remote_command(text::trim_lossy(*req.persistent_session),
                                       req.default_dir);
    if (!cmd) co_return std::unexpected(connect_error(cmd.error()));
    // Takes the place of the startup command, which makes remote_startup_command ignore the start
    // folder later; that is why the folder was already handed to remote_command.
    req.startup_command = *cmd;
  }
  if (!local && !uses_openssh(req)) {
    // The request is moved away here, so nothing after this may read it. A pseudo-terminal session
    // under the same id is ended by create_builtin_session only after the new shell is registered,
    // so a failed connect leaves it running.
    auto starting = create_builtin_session(c.app, state, std::move(req));
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(started.error().to_json());
    co_return nlohmann::ordered_json(*started);
  }
  // The id now names a pseudo-terminal session: a built-in one under it, connected or not, ends.
  cancel_pending_connect(state, req.session_id);
  // Unlike the built-in path, the old session ends before the new one starts: if
  // create_pty_session then fails, the id has no built-in terminal left.
  end_builtin_terminal(state, req.session_id);
  auto info = create_pty_session(c.app, req, state);
  if (!info) co_return std::unexpected(connect_error(info.error()));
  co_return nlohmann::ordered_json(*info);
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

// Only creation is asynchronous, because it waits for the network; the other commands answer from
// the call itself.
void register_commands(shell::Registrar& r) {
  r.async<CreateSshArgs>("create_ssh_session", create_ssh_session);
  // Answers null whether or not the id was registered, since close_session reports no result;
  // closing twice is therefore no error for the page.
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
