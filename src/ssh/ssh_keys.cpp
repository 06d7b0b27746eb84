// The key commands: making key pairs, checking private keys, adding a public key to a server.
#include "ssh/ssh_keys.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "registry/conn.hpp"
#include "ssh/hostkey.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "ssh/ssh.hpp"
#include "hosts/ssh_extras.hpp"
#include "sshclient/keygen.hpp"
#include "sshclient/keys.hpp"
#include "sshclient/known_hosts.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"

namespace ssh_extras {
namespace {

using nlohmann::json;
namespace keygen = sshclient::keygen;

// Bounds the remote command when it runs through the built-in client, both over an open session
// and over a connection made for the install. The system `ssh` path in install() does not take
// this limit.
constexpr auto kInstallLimit = std::chrono::seconds(30);
constexpr auto kGoodbyeLimit = std::chrono::seconds(2);

// Fields the caller leaves out stay empty here. The handler fills them in: kind falls back to
// "ed25519" and the comment to an empty text, while bits and passphrase are passed on as they
// came.
struct GenerateArgs {
  std::optional<std::string> kind, comment, passphrase;
  std::optional<uint32_t> bits;
  static constexpr auto fields() {
    return std::tuple{shell::arg("kind", &GenerateArgs::kind), shell::arg("bits", &GenerateArgs::bits),
                      shell::arg("comment", &GenerateArgs::comment),
                      shell::arg("passphrase", &GenerateArgs::passphrase)};
  }
};

struct CheckArgs {
  std::string private_key;
  std::optional<std::string> passphrase;
  static constexpr auto fields() {
    return std::tuple{shell::arg("privateKey", &CheckArgs::private_key),
                      shell::arg("passphrase", &CheckArgs::passphrase)};
  }
};

// A session_id that is present and not empty wins, and target is then ignored. With neither one,
// install() answers with an error.
struct InstallArgs {
  std::string public_key;
  std::optional<std::string> session_id;
  std::optional<InstallTarget> target;
  static constexpr auto fields() {
    return std::tuple{shell::arg("publicKey", &InstallArgs::public_key),
                      shell::arg("sessionId", &InstallArgs::session_id),
                      shell::arg("target", &InstallArgs::target)};
  }
};

// A key that fails the check is still a successful command: the reason travels in "problem" with
// the other two fields null. On success it is the other way round, so the page can tell the cases
// apart by "problem" alone.
json check_json(const std::string& key, const std::optional<std::string>& passphrase) {
  auto checked = check_key(key, passphrase);
  if (!checked) return {{"keyType", nullptr}, {"fingerprint", nullptr}, {"problem", checked.error()}};
  return {{"keyType", checked->first}, {"fingerprint", checked->second}, {"problem", nullptr}};
}

// Turns an exec into a command answer in two stages: a failure to run at all is reported as it is,
// and a finished run is judged by install_outcome from its status and both outputs.
shell::CommandResult outcome(const std::expected<sshclient::ExecOutput, std::string>& ran) {
  if (!ran) return shell::command_error(ran.error());
  // Stays empty when the exec ended without an exit status, so that install_outcome can tell this
  // from a real 0.
  std::optional<int> status;
  if (ran->exit_status) status = static_cast<int>(*ran->exit_status);
  auto added = keygen::install_outcome(status, ran->out, ran->err);
  if (!added) return shell::command_error(added.error());
  return json(*added);
}

// One exec over a connection of its own, never registered: questions reach the page under
// its "install-" id, and the connection ends with the call.
boost::asio::awaitable<shell::CommandResult> install_on_target(shell::App& app, InstallTarget t,
                                                               std::string command) {
  auto known_hosts = sshclient::known_hosts::default_path();
  if (!known_hosts) co_return shell::command_error("Couldn't find your home directory for known_hosts");
  // A missing port and port 0 both mean 22; 2222 is kept as given.
  const uint16_t port = t.port && *t.port ? *t.port : 22;
  auto params = connect_params(t.host, port, t.username, t.password, t.private_key, t.key_passphrase,
                               t.options.value_or(SshOptions{}), *known_hosts);
  if (!params) co_return shell::command_error(params.error());
  const std::string id = "install-" + boost::uuids::to_string(boost::uuids::random_generator()());
  auto ui = std::make_shared<hostkey::AppHostKeyUi>(app, id);
  shell::CancellationToken cancel;
  auto connecting = sshclient::SshSession::connect(app.runtime().io().get_executor(), std::move(*params), ui,
                                                   cancel, std::nullopt);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return shell::command_error(connected.error().message);
  auto session = *connected;
  auto running = session->exec(std::move(command), kInstallLimit);
  auto ran = co_await std::move(running);
  // The result is already held in `ran`, so nothing in this teardown can change the answer. The
  // order is token first, then a goodbye that gets at most two seconds, then close(). A failed
  // exec also passes through here, so the connection does not outlive the call.
  cancel.cancel();
  auto leaving = session->disconnect_all(std::chrono::steady_clock::now() + kGoodbyeLimit);
  co_await std::move(leaving);
  session->close();
  co_return outcome(ran);
}

// Picks one of three ways to run the same command: a new connection to the target, the exec of a
// running built-in session, or a batch `ssh`. `a` is taken by value because the coroutine goes on
// using it after the caller's arguments may be gone.
boost::asio::awaitable<shell::CommandResult> install(shell::App& app, InstallArgs a) {
  // Built before any lookup or connection, so a public key that is refused costs no network
  // traffic.
  auto command = keygen::install_command(a.public_key);
  if (!command) co_return shell::command_error(command.error());
  if (!a.session_id || a.session_id->empty()) {
    if (!a.target) co_return shell::command_error("Choose a host to install the key on");
    auto on_target = install_on_target(app, std::move(*a.target), std::move(*command));
    auto done = co_await std::move(on_target);
    co_return done;
  }
  auto found = conn::lookup(app.state<AppState>(), *a.session_id);
  if (!found) co_return shell::command_error(found.error());
  if (std::holds_alternative<conn::Local>(*found))
    co_return shell::command_error("This is a local session, not an SSH server");
  // `found` holds the variant for the rest of the coroutine, so `b` stays valid across the wait
  // below.
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    auto running = b->session->exec(std::move(*command), kInstallLimit);
    auto ran = co_await std::move(running);
    co_return outcome(ran);
  }
  // Local and Builtin have returned by now. std::get throws if the variant holds anything but
  // OpenSsh, so a new kind of connection needs its own branch above this line.
  auto info = std::get<conn::OpenSsh>(*found).info;
  // run_batch blocks until `ssh` exits, so it runs on the blocking pool and not on the io thread.
  // The job owns its copies of info and the command.
  auto job = shell::run_blocking(app.runtime().blocking(),
                                 [info = std::move(info), cmd = std::move(*command)] { return ssh::run_batch(info, cmd); });
  auto out = co_await std::move(job);
  if (!out) co_return shell::command_error(out.error());
  // run_batch returns output only for exit code 0 and turns other codes into errors, so the status
  // is 0 here. It hands back no stderr, hence the empty last argument.
  auto added = keygen::install_outcome(0, *out, {});
  if (!added) co_return shell::command_error(added.error());
  co_return json(*added);
}

}  // namespace

void register_key_commands(shell::Registrar& r) {
  r.async<GenerateArgs>("generate_ssh_key", [](shell::CommandCall& c, GenerateArgs& a) {
    // The inner lambda captures nothing and gets its arguments by value, so they live in the
    // coroutine frame. A capture would live in the lambda object, which is gone once this
    // statement ends while the coroutine may still be suspended.
    return [](shell::App& app, GenerateArgs a) -> boost::asio::awaitable<shell::CommandResult> {
      auto kind = keygen::KeyKind::parse(a.kind.value_or("ed25519"), a.bits);
      if (!kind) co_return shell::command_error(kind.error());
      // Making a key is processor work, so it leaves the io thread. The kind is parsed before
      // this, so a bad kind or size is answered without starting a job.
      auto job = shell::run_blocking(app.runtime().blocking(), [k = *kind, a] {
        return keygen::generate(k, a.comment.value_or(""), a.passphrase);
      });
      auto made = co_await std::move(job);
      if (!made) co_return shell::command_error(made.error());
      co_return json{{"privateKey", made->private_key},
                     {"publicKey", made->public_key},
                     {"fingerprint", made->fingerprint},
                     {"keyType", made->key_type}};
    }(c.app, std::move(a));
  });
  r.async<CheckArgs>("check_private_key", [](shell::CommandCall& c, CheckArgs& a) {
    return [](shell::App& app, CheckArgs a) -> boost::asio::awaitable<shell::CommandResult> {
      auto job = shell::run_blocking(app.runtime().blocking(), [a] { return check_json(a.private_key, a.passphrase); });
      auto checked = co_await std::move(job);
      co_return checked;
    }(c.app, std::move(a));
  });
  r.async<InstallArgs>("install_public_key",
                       [](shell::CommandCall& c, InstallArgs& a) { return install(c.app, std::move(a)); });
}

}  // namespace ssh_extras
