#pragma once
// The session registry: seven maps, each behind its own lock. Lock one map at a time, for one
// map operation only; take what you need out, unlock, then close, kill, wait or emit.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/cancel.hpp"
#include "base/guarded.hpp"
#include "registry/conn.hpp"
#include "sshclient/pending.hpp"
#include "sshclient/session.hpp"
#include "sshclient/tunnel_forward.hpp"

// The records of the maps whose back ends live above the registry are declared here, so that
// every module can hold, find and end them; their methods are defined with their back ends.
struct PtyProcess;    // local shell or System OpenSSH terminal (terminal/pty.hpp)
struct HostKeyReply;  // one-shot yes/no sender of a host-key question (ssh/hostkey.hpp)
namespace rawterm {
class RawTerminal;  // serial or telnet terminal (terminal/rawterm.hpp)
}

// The value of map 3: a built-in SSH terminal.
struct BuiltinTerminal : conn::TerminalBackend {
  std::shared_ptr<sshclient::SshSession> session;
  sshclient::session::ShellHandle shell;
  // Set while the terminal is open; gates its output and exit events.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  std::expected<void, std::string> write(std::string_view bytes) override;
  // The pump acknowledges the bytes once they went into the channel.
  std::expected<Ack, std::string> write_acked(std::string_view bytes, boost::asio::any_io_executor ex) override;
  std::expected<void, std::string> resize(uint16_t cols, uint16_t rows) override;
  // Clears the alive flag and, unless that already happened, closes the SSH session on a task.
  void terminate() override;
};

namespace port_forward {

enum class ForwardKind { local, remote, dynamic };

struct ForwardInfo {
  std::string id, session_id;
  ForwardKind kind = ForwardKind::local;
  uint16_t local_port = 0;
  std::string local_host, remote_host;
  uint16_t remote_port = 0;
  std::optional<std::string> saved_id;
};

// An `ssh -N` forward's pseudo-terminal process (its alive flag and killer inside).
struct OpenSshChild {
  std::shared_ptr<conn::TerminalBackend> process;
};

}  // namespace port_forward

// The value of map 5: one running forward.
struct ForwardHandle {
  port_forward::ForwardInfo info;
  std::variant<port_forward::OpenSshChild, forward::ForwardTask> runner;
  void terminate();
};

using sshclient::connect::PendingConnect;

template <class V>
using SessionMap = shell::Guarded<std::unordered_map<std::string, V>>;

struct AppState {
  SessionMap<std::shared_ptr<PtyProcess>> pty_processes;          // 1
  SessionMap<HostConnectionInfo> host_infos;                      // 2
  SessionMap<std::shared_ptr<BuiltinTerminal>> builtin_terminals;  // 3
  SessionMap<PendingConnect> pending_connects;                    // 4
  SessionMap<std::shared_ptr<ForwardHandle>> port_forwards;       // 5, by forward id
  SessionMap<std::shared_ptr<rawterm::RawTerminal>> raw_terminals;  // 6, serial and telnet
  SessionMap<std::shared_ptr<HostKeyReply>> host_key_prompts;     // 7, by request id
};

// The keys of a map, copied under its lock; a poisoned map reads as empty.
template <class V>
std::vector<std::string> registry_keys(SessionMap<V>& map) {
  std::vector<std::string> keys;
  (void)map.with([&](auto& m) {
    keys.reserve(m.size());
    for (const auto& [k, v] : m) keys.push_back(k);
  });
  return keys;
}

// Takes one entry out of a map under its lock: empty when there is none; the lock's error when
// the map is poisoned (callers that only clean up read that as empty).
template <class Map>
std::expected<std::optional<typename Map::mapped_type>, std::string> take_entry(shell::Guarded<Map>& map,
                                                                              const std::string& id) {
  return map.with([&](Map& m) {
    std::optional<typename Map::mapped_type> out;
    if (auto it = m.find(id); it != m.end()) {
      out = std::move(it->second);
      m.erase(it);
    }
    return out;
  });
}

namespace port_forward {

// Ends and removes, never emits; a poisoned map is left alone.
void stop_forwards_for_session(AppState& state, const std::string& session_id);
// Every forward, whatever its session: the last step of shutdown.
void stop_all(AppState& state);

}  // namespace port_forward
