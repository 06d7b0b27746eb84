#include "tools/session_exec.hpp"

#include <exception>
#include <memory>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/cancel.hpp"
#include "base/text.hpp"
#include "registry/conn.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/oneshot.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"

namespace session_exec {

namespace {

struct Request {
  std::string session_id;
  std::string line;  // the whole remote command line
  std::chrono::steady_clock::duration limit;
};

// One batch `ssh` on the blocking pool, waited for at most the limit. At the limit the token
// kills `ssh`, so no stuck child holds a pool thread while the page polls again.
boost::asio::awaitable<Outcome> run_openssh(shell::App& app, std::shared_ptr<const HostConnectionInfo> info,
                                            const Request& req) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto shot = std::make_shared<sshclient::OneShot<Outcome>>(ex);
  shell::CancellationToken stop;
  boost::asio::post(app.runtime().blocking(), [shot, info, line = req.line, stop] {
    try {
      auto out = ssh::run_batch(*info, line, std::nullopt, stop);
      shot->send(out ? Outcome(text::lossy_utf8(*out)) : Outcome(std::unexpected(std::move(out.error()))));
    } catch (const std::exception& e) {
      shot->send(std::unexpected("Task failed: " + std::string(e.what())));
    } catch (...) {
      shot->send(std::unexpected(std::string("Task failed: unknown error")));
    }
  });
  shell::CancellationToken never;
  auto receiving = shot->receive(req.limit, never);
  auto got = co_await std::move(receiving);
  if (!got) {
    stop.cancel();
    co_return std::unexpected(std::string(kTimedOut));
  }
  co_return std::move(*got);
}

boost::asio::awaitable<Outcome> run_builtin(std::shared_ptr<sshclient::SshSession> session, const Request& req) {
  auto running = session->exec(req.line, req.limit);
  auto ran = co_await std::move(running);
  if (!ran) co_return std::unexpected(ran.error());
  co_return exec_outcome(*ran);
}

// The coroutines below take the request by reference: this frame holds it, and a coroutine
// passes no class parameter on to another one (g++ 12).
boost::asio::awaitable<Outcome> run(shell::App& app, std::shared_ptr<const Request> req) {
  auto found = conn::lookup(app.state<AppState>(), req->session_id);
  if (!found) co_return std::unexpected(found.error());
  if (std::holds_alternative<conn::Local>(*found)) co_return std::unexpected(std::string(kSshOnly));
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    auto session = b->session;
    auto on_channel = run_builtin(session, *req);
    auto over_exec = co_await std::move(on_channel);
    co_return over_exec;
  }
  auto info = std::make_shared<const HostConnectionInfo>(std::get<conn::OpenSsh>(*found).info);
  auto on_batch = run_openssh(app, info, *req);
  auto over_batch = co_await std::move(on_batch);
  co_return over_batch;
}

}  // namespace

Outcome exec_outcome(const sshclient::ExecOutput& out) {
  if (!out.out.empty() || out.err.empty()) return text::lossy_utf8(out.out);
  const auto err = text::lossy_utf8(out.err);
  std::string_view last;
  for (std::size_t start = 0; start <= err.size();) {
    auto nl = err.find('\n', start);
    if (nl == std::string::npos) nl = err.size();
    const auto line = text::trim(std::string_view(err).substr(start, nl - start));
    if (!line.empty()) last = line;
    start = nl + 1;
  }
  return std::unexpected(kFailedOnServer + std::string(last));
}

boost::asio::awaitable<Outcome> run_script(shell::App& app, std::string session_id, std::string_view script,
                                           std::vector<std::string> args,
                                           std::chrono::steady_clock::duration limit) {
  // An ordinary function building the coroutine: its arguments wait on the heap (g++ 12).
  auto req = std::make_shared<const Request>(Request{std::move(session_id), ssh::remote_sh(script, args), limit});
  return run(app, std::move(req));
}

// Called by the command bodies, which are no coroutines: run_script holds the arguments.
boost::asio::awaitable<shell::CommandResult> listing_command(shell::App& app, std::string session_id,
                                                             std::string_view script,
                                                             std::chrono::steady_clock::duration limit) {
  auto running = run_script(app, std::move(session_id), script, {}, limit);
  auto out = co_await std::move(running);
  if (!out) co_return shell::command_error(out.error());
  co_return nlohmann::json(*out);
}

}  // namespace session_exec
