// g++ 12 misreads the frame allocator of Asio coroutines returning large values.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Forwards on the built-in engine: a listener (local, dynamic) or a server-side listener
// (remote) on the session's own connection.
#include "ssh/hostkey.hpp"
#include "forward/port_forward.hpp"
#include "shell/app.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"

namespace port_forward {

// Chooses the listener by the kind of forward, then registers the running task. A failure in any
// of the branches returns its text before a handle is made, so nothing is left registered for it.
boost::asio::awaitable<std::expected<ForwardInfo, std::string>> start_builtin(
    shell::App& app, std::shared_ptr<sshclient::SshSession> session, Spec spec, std::string session_id) {
  const std::string id = hostkey::new_request_id();
  auto* a = &app;
  // Made ahead of the branches because both start_remote and serve take it over. A built-in
  // forward has no child process, so the end is reported without an exit code.
  forward::EndFn on_end = [a, id](std::string message) { forward_ended(*a, id, std::nullopt, message); };
  // Starts as an error so that no ForwardTask has to exist yet; each branch below overwrites it.
  std::expected<forward::ForwardTask, std::string> task = std::unexpected(std::string());
  if (spec.kind == ForwardKind::remote) {
    auto starting = forward::start_remote(session, spec.remote_host, spec.remote_port, spec.local_host,
                                          spec.local_port, std::move(on_end));
    task = co_await std::move(starting);
  } else if (session->is_closed()) {
    // Tested before bind_local, so a dead session doesn't take a local port.
    task = std::unexpected(std::string(sshclient::session::kConnectionClosed));
  } else if (auto fd = forward::bind_local(spec.local_port); !fd) {
    task = std::unexpected(fd.error());
  } else {
    // A dynamic forward has no fixed target, so its handler gets none; a local one carries its
    // remote host and port.
    auto handler = spec.kind == ForwardKind::dynamic
                       ? forward::start_dynamic()
                       : forward::start(std::make_shared<const forward::Target>(
                             forward::Target{spec.remote_host, spec.remote_port}));
    task = forward::serve(session, *fd, std::move(handler), std::move(on_end));
  }
  if (!task) co_return std::unexpected(task.error());
  auto handle = std::make_shared<ForwardHandle>(ForwardHandle{spec.info(id, session_id), std::move(*task)});
  co_return register_forward(app.state<AppState>(), std::move(handle));
}

}  // namespace port_forward
