#pragma once
// The session registry: seven maps, each behind its own lock. Lock one map at a time, for one
// map operation only; take what you need out, unlock, then close, kill, wait or emit.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "conn.hpp"
#include "pty.hpp"
#include "rawterm.hpp"
#include "base/cancel.hpp"
#include "base/guarded.hpp"
#include "sshclient/pending.hpp"

struct BuiltinTerminal;  // built-in SSH terminal
struct ForwardHandle;    // running port forward
struct HostKeyReply;     // one-shot yes/no sender of a host-key question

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
