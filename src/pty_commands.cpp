// The terminal session commands: creation, input, resize, pause, encoding and close.
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conn.hpp"
#include "output_flow.hpp"
#include "pty.hpp"
#include "pty_builtin.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh_extras.hpp"
#include "base/text.hpp"
#include "state.hpp"
#include "term_encoding.hpp"
#include "tmux.hpp"

namespace pty {

namespace {

using shell::CommandCall;
using shell::CommandKind;
using shell::CommandResult;
using shell::command_error;

// The error shape for failures after the arguments were read: the page gets an object with a code
// and a message. Failures of the built-in engine bring their own object instead.
nlohmann::json connect_error(std::string message) {
  return {{"code", "other"}, {"message", std::move(message)}};
}

// Reads every argument in the command's order; the first failure is the bridge's error text.
std::expected<SessionRequest, std::string> read_request(const CommandCall& c,
                                                       std::optional<std::string>& x11_display) {
  auto a = c.reader();
  SessionRequest r;
// Both macros return from read_request itself on a failure, so the order of the lines below
// decides which of several bad arguments is reported.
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
  // Handed back as raw text through the out parameter; the request itself carries only the parsed
  // target, which create_ssh_session fills in for remote hosts.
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
  // Absent options skip this test and are read as an empty object below; a present value of
  // another type, such as an array, is refused with its type named.
  if (*options && !(*options)->is_object())
    return std::unexpected("invalid args `options` for command `" + c.name +
                           "`: invalid type: " + shell::describe_json(**options) +
                           ", expected struct SshOptions");
  // Read once, here: an unreadable options object fails the whole request, whichever engine
  // would take it, and no later step reads the JSON again.
  auto read = ssh_extras::read_options(options->value_or(nlohmann::json::object()));
  if (!read) return std::unexpected("invalid args `options` for command `" + c.name + "`: " + read.error());
  r.options = std::move(*read);
  return r;
}

// "openssh" asked for, or an identity that only the system client can use.
bool uses_openssh(const SessionRequest& req) {
  // Compared exactly after trimming, so "OpenSSH" does not match and the choice falls to the key
  // and the options.
  if (req.backend && text::trim_lossy(*req.backend) == "openssh") return true;
  return ssh_extras::needs_openssh(req.private_key, req.options);
}

// Reads the request, settles X11 and the persistent session, then hands over to one of two
// engines: remote hosts go to the built-in one unless uses_openssh objects, everything else to a
// pseudo-terminal. Both paths answer with the SessionInfo as JSON.
boost::asio::awaitable<CommandResult> create_ssh_session(CommandCall& c) {
  std::optional<std::string> x11_display;
  auto req = read_request(c, x11_display);
  if (!req) co_return command_error(req.error());
  auto& state = c.app.state<AppState>();
  const bool local = conn::is_local_host(req->host);
  // X11 and persistent sessions apply to remote hosts only; a local shell ignores both.
  if (!local && x11_display && !text::is_blank(*x11_display)) {
    // Parsed before either engine starts, so a malformed display fails the command without
    // touching a session already running under the id.
    auto target = sshclient::x11::parse_display(*x11_display);
    if (!target) co_return std::unexpected(connect_error(target.error()));
    req->x11 = std::move(*target);
  }
  if (!local && req->persistent_session && !text::is_blank(*req->persistent_session) &&
      !(req->startup_command && !text::is_blank(*req->startup_command))) {
    // Reached only without a startup command of the user's own. With persistent session "work" and
    // startup command "top", "top" runs and "work" is ignored; with a blank startup command, the
    // command built here takes its place.
    auto cmd = persist::remote_command(text::trim_lossy(*req->persistent_session),
                                       req->default_dir);
    if (!cmd) co_return std::unexpected(connect_error(cmd.error()));
    req->startup_command = *cmd;
  }
  if (!local && !uses_openssh(*req)) {
    // The request is moved away here, so req must not be read again on this path.
    auto starting = create_builtin_session(c.app, state, std::move(*req));
    auto info = co_await std::move(starting);
    if (!info) co_return std::unexpected(info.error().to_json());
    co_return nlohmann::json(*info);
  }
  // The id now names a pseudo-terminal session: a built-in one under it, connected or not, ends.
  cancel_pending_connect(state, req->session_id);
  // Needed because send_terminal_input and resize_pty look for a built-in terminal first: one left
  // under this id would receive the input meant for the new process.
  end_builtin_terminal(state, req->session_id);
  // An ordinary call, not awaited: the coroutine continues only once the process is registered or
  // has failed.
  auto info = create_pty_session(c.app, *req, state);
  if (!info) co_return std::unexpected(connect_error(info.error()));
  co_return nlohmann::json(*info);
}

// Wraps a body so that it gets an argument reader made for that call. The body is captured by
// copy, since the command outlives the registration.
template <class F>
shell::Command sync(std::string name, F body) {
  return {std::move(name), CommandKind::Sync,
          [body](CommandCall& c) -> CommandResult { return body(c, c.reader()); },
          {}};
}

// Turns a plain success into a null result, so the page can tell success from an error but gets no
// value.
CommandResult done(const std::expected<void, std::string>& r) {
  if (!r) return command_error(r.error());
  return nullptr;
}

}  // namespace

// Binds the command names to their handlers. The handlers below read all their arguments before
// they act, so a missing or mistyped one leaves the session unchanged.
void register_commands(shell::App& app) {
  auto& d = app.dispatcher();
  // The one coroutine here: it fills the last slot and leaves the synchronous one empty, the
  // reverse of what sync() builds.
  d.add({"create_ssh_session", CommandKind::Async, {}, create_ssh_session});

  // Answers null whether or not the id was known, so closing a session twice is not an error.
  d.add(sync("close_terminal_session", [](CommandCall& c, const shell::Args& a) -> CommandResult {
    auto id = a.required<std::string>("sessionId");
    if (!id) return command_error(id.error());
    close_session(c.app.state<AppState>(), *id);
    return nullptr;
  }));
  d.add(sync("resize_pty", [](CommandCall& c, const shell::Args& a) -> CommandResult {
    auto id = a.required<std::string>("sessionId");
    if (!id) return command_error(id.error());
    auto cols = a.required<uint16_t>("cols");
    if (!cols) return command_error(cols.error());
    auto rows = a.required<uint16_t>("rows");
    if (!rows) return command_error(rows.error());
    return done(resize_pty(c.app.state<AppState>(), *id, *cols, *rows));
  }));
  d.add(sync("send_terminal_input", [](CommandCall& c, const shell::Args& a) -> CommandResult {
    auto id = a.required<std::string>("sessionId");
    if (!id) return command_error(id.error());
    auto data = a.required<std::string>("data");
    if (!data) return command_error(data.error());
    return done(send_terminal_input(c.app.state<AppState>(), *id, *data));
  }));
  // Answers once the text has been written to the terminal, not when the script has finished; its
  // output arrives as ordinary terminal output.
  d.add(sync("execute_agent_script", [](CommandCall& c, const shell::Args& a) -> CommandResult {
    auto id = a.required<std::string>("sessionId");
    if (!id) return command_error(id.error());
    auto script = a.required<std::string>("script");
    if (!script) return command_error(script.error());
    return done(execute_agent_script(c.app.state<AppState>(), *id, *script));
  }));
  // The pause state is kept by the output flow under the id, so AppState is not needed, and the
  // answer is null in either direction.
  d.add(sync("set_terminal_output_paused", [](CommandCall&, const shell::Args& a) -> CommandResult {
    auto id = a.required<std::string>("sessionId");
    if (!id) return command_error(id.error());
    auto paused = a.required<bool>("paused");
    if (!paused) return command_error(paused.error());
    output_flow::set_terminal_output_paused(*id, *paused);
    return nullptr;
  }));
  // The encoding is stored per id outside AppState. Input sent later under the id is encoded by
  // that id, and close_session forgets it.
  d.add(sync("set_terminal_encoding", [](CommandCall&, const shell::Args& a) -> CommandResult {
    auto id = a.required<std::string>("sessionId");
    if (!id) return command_error(id.error());
    auto label = a.required<std::string>("encoding");
    if (!label) return command_error(label.error());
    return done(term_encoding::set_terminal_encoding(*id, *label));
  }));
}

}  // namespace pty
