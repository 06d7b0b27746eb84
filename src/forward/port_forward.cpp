// g++ 12 misreads the frame allocator of Asio coroutines returning large values.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "forward/port_forward.hpp"

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "registry/state.hpp"

namespace port_forward {

namespace asio = boost::asio;

std::string_view kind_name(ForwardKind k) {
  switch (k) {
    case ForwardKind::remote: return "remote";
    case ForwardKind::dynamic: return "dynamic";
    case ForwardKind::local: break;
  }
  // Reached for local, and also for a value outside the enum, so the result is never empty.
  return "local";
}

nlohmann::ordered_json to_ordered(const ForwardInfo& f) {
  nlohmann::ordered_json j;
  j["id"] = f.id;
  j["sessionId"] = f.session_id;
  j["kind"] = kind_name(f.kind);
  j["localPort"] = f.local_port;
  j["localHost"] = f.local_host;
  j["remoteHost"] = f.remote_host;
  j["remotePort"] = f.remote_port;
  // Without a saved id the key is still present, with null as its value.
  j["savedId"] = f.saved_id ? nlohmann::ordered_json(*f.saved_id) : nlohmann::ordered_json(nullptr);
  return j;
}

// nlohmann finds this overload by argument type; the commands below need it to build JSON from one
// ForwardInfo or a vector of them.
void to_json(nlohmann::ordered_json& j, const ForwardInfo& f) { j = to_ordered(f); }

nlohmann::ordered_json to_ordered(const ForwardExitPayload& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["code"] = p.code ? nlohmann::ordered_json(*p.code) : nlohmann::ordered_json(nullptr);
  j["message"] = p.message;
  return j;
}

// The values are positional: swapping two of the same type, such as the two hosts, would still
// compile.
ForwardInfo Spec::info(const std::string& id, const std::string& session_id) const {
  return {id, session_id, kind, local_port, local_host, remote_host, remote_port, saved_id};
}

// A leading "-" is refused because a command line could read such a host as an option. "::1"
// passes, while an empty value, "[::1]" and "fe80::1%eth0" fail on length or characters. Only the
// characters are checked, not whether the host exists.
std::expected<void, std::string> validate_host(std::string_view label, std::string_view value) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  };
  const bool ok = !value.empty() && value.front() != '-' && std::all_of(value.begin(), value.end(), allowed);
  if (!ok) return std::unexpected("Invalid " + std::string(label) + ": " + std::string(value));
  return {};
}

// Turns the raw request into a checked Spec, or an error text for the user. A missing or blank
// kind means local. Fields a kind does not use stay empty: a local forward ignores the given local
// host, and a dynamic one ignores both hosts.
std::expected<Spec, std::string> build_spec(const std::optional<std::string>& kind, uint16_t local_port,
                                            const std::optional<std::string>& local_host,
                                            const std::string& remote_host, uint16_t remote_port,
                                            const std::optional<std::string>& saved_id) {
  Spec s;
  const std::string k(text::trim(kind.value_or("")));
  if (k.empty() || k == "local") s.kind = ForwardKind::local;
  else if (k == "remote") s.kind = ForwardKind::remote;
  else if (k == "dynamic") s.kind = ForwardKind::dynamic;
  else return std::unexpected("Unknown forwarding type: " + k);
  if (saved_id && !text::trim(*saved_id).empty()) s.saved_id = *saved_id;
  s.local_port = local_port;
  // A dynamic forward has no fixed destination, so a given remote port is dropped: local 1080 with
  // remote 80 is stored as 1080 and 0. The check below must therefore exempt this kind. The 16-bit
  // type already enforces the upper limit.
  s.remote_port = s.kind == ForwardKind::dynamic ? 0 : remote_port;
  if (s.local_port == 0 || (s.kind != ForwardKind::dynamic && s.remote_port == 0))
    return std::unexpected(std::string("Ports must be between 1 and 65535"));
  if (s.kind == ForwardKind::local) {
    s.remote_host = std::string(text::trim(remote_host));
    if (auto v = validate_host("remote host", s.remote_host); !v) return std::unexpected(v.error());
  } else if (s.kind == ForwardKind::remote) {
    // For this kind the remote host is the address to listen on and the local host is the
    // destination; blank ones default to loopback names.
    s.remote_host = std::string(text::trim(remote_host));
    if (s.remote_host.empty()) s.remote_host = "localhost";
    if (auto v = validate_host("listen address", s.remote_host); !v) return std::unexpected(v.error());
    s.local_host = std::string(text::trim(local_host.value_or("")));
    if (s.local_host.empty()) s.local_host = "127.0.0.1";
    if (auto v = validate_host("local host", s.local_host); !v) return std::unexpected(v.error());
  }
  return s;
}


// Expects a handle whose forward is already running. From the insertion on, the registry shares
// ownership and the forward can be listed and stopped by its id.
std::expected<ForwardInfo, std::string> register_forward(AppState& state, std::shared_ptr<ForwardHandle> handle) {
  const ForwardInfo info = handle->info;
  auto inserted = state.port_forwards.with([&](auto& m) { m[info.id] = handle; });
  if (!inserted) {
    // Nobody could ever stop it through the registry: it ends here.
    handle->terminate();
    return std::unexpected(inserted.error());
  }
  // The task may have ended before the insertion, when forward_ended found no entry to remove.
  // Without this second look the dead forward would stay listed and the start would be answered as
  // a success.
  if (auto* task = std::get_if<forward::ForwardTask>(&handle->runner); task && task->abort_handle()->finished) {
    // Empty when forward_ended took the entry in the meantime; the start still fails, as the
    // connection is gone.
    auto again = take_entry(state.port_forwards, info.id).value_or(std::nullopt);
    if (again && *again) (*again)->terminate();
    return std::unexpected(std::string(forward::kConnectionLost));
  }
  return info;
}

// Taking the entry decides who handles the end: after a stop command has taken it, this finds
// nothing and emits no exit event.
void forward_ended(shell::App& app, const std::string& id, std::optional<uint32_t> code, const std::string& message) {
  auto taken = take_entry(app.state<AppState>().port_forwards, id);
  if (!taken || !*taken) return;  // stopped already, or the lock is unusable: nothing to report
  // Lets go of the handle before listeners hear of the end.
  taken->reset();
  app.emit_ordered(kExitEvent, to_ordered(ForwardExitPayload{id, code, message}));
}

namespace {

struct StartArgs {
  std::string session_id, remote_host;
  uint16_t local_port = 0, remote_port = 0;
  std::optional<std::string> kind, local_host, saved_id;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &StartArgs::session_id),
                      shell::arg("localPort", &StartArgs::local_port),
                      shell::arg("remoteHost", &StartArgs::remote_host),
                      shell::arg("remotePort", &StartArgs::remote_port),
                      shell::arg("kind", &StartArgs::kind),
                      shell::arg("localHost", &StartArgs::local_host),
                      shell::arg("savedId", &StartArgs::saved_id)};
  }
};

struct StopArgs {
  std::string forward_id;
  static constexpr auto fields() { return std::tuple{shell::arg("forwardId", &StopArgs::forward_id)}; }
};

// The arguments are taken by value so that they live in the coroutine's frame across its waits.
// The request is checked first, so a bad port or host is reported before the session is looked up.
asio::awaitable<shell::CommandResult> start_command(shell::App& app, StartArgs a) {
  auto fail = [](std::string text) { return shell::command_error(std::move(text)); };
  auto spec = build_spec(a.kind, a.local_port, a.local_host, a.remote_host, a.remote_port, a.saved_id);
  if (!spec) co_return fail(spec.error());
  auto found = conn::lookup(app.state<AppState>(), a.session_id);
  if (!found) co_return fail("Port forwarding needs a connected SSH session");
  std::expected<ForwardInfo, std::string> started;
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    auto starting = start_builtin(app, b->session, *spec, a.session_id);
    started = co_await std::move(starting);
  } else if (auto* o = std::get_if<conn::OpenSsh>(&*found)) {
    // start_openssh is an ordinary call that returns only with its result, so it runs on the
    // blocking pool and not on the coroutine's thread. The job owns copies of all it needs except
    // the app.
    auto job = shell::run_blocking(app.runtime().blocking(), [&app, info = o->info, s = *spec, id = a.session_id] {
      return start_openssh(app, info, s, id);
    });
    started = co_await std::move(job);
  } else {
    co_return fail("Port forwarding needs an SSH session");
  }
  if (!started) co_return fail(started.error());
  co_return nlohmann::ordered_json(*started);
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<StartArgs>("start_port_forward",
                     [](shell::CommandCall& c, StartArgs& a) { return start_command(c.app, a); });
  // The descriptions are copied inside the registry access and turned into JSON after it, which
  // keeps that access short and needs no handle afterwards.
  r.sync("list_port_forwards", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    auto copies = c.app.state<AppState>().port_forwards.with([](auto& m) {
      std::vector<ForwardInfo> out;
      for (const auto& [id, h] : m)
        if (h) out.push_back(h->info);
      return out;
    });
    if (!copies) return shell::command_error(copies.error());
    return nlohmann::ordered_json(*copies);
  });
  // The entry leaves the registry before the forward is terminated, so the end that follows is not
  // reported as one that came by itself. An unknown or already stopped id also answers null, which
  // makes a repeated stop harmless.
  r.sync<StopArgs>("stop_port_forward", [](shell::CommandCall& c, StopArgs& a) -> shell::CommandResult {
    auto taken = take_entry(c.app.state<AppState>().port_forwards, a.forward_id);
    if (!taken) return shell::command_error(taken.error());
    // Two checks: whether there was an entry, and whether it holds a handle.
    if (*taken && **taken) (**taken)->terminate();
    return nullptr;
  });
}

}  // namespace port_forward
