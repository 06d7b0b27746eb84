// The session the SSH benches measure through: a served core that trusts the loopback sshd's
// host key and signs in to it as root with the built-in engine, as session "b".
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

inline bool open_builtin_session(testsupport::ServedCore& core, peers::Sshd& sshd) {
  std::filesystem::create_directories(core.home() / ".ssh");
  peers::write_file(core.home() / ".ssh" / "known_hosts",
                    "[127.1]:" + std::to_string(sshd.port()) + " " + sshd.host_key_line() + "\n");
  auto created = core.call("create_ssh_session",
                           nlohmann::json{{"sessionId", "b"}, {"host", "127.1"}, {"port", sshd.port()},
                                          {"username", "root"}, {"privateKey", sshd.client_key()}, {"backend", "builtin"}}
                               .dump());
  if (created.status == 200) return true;
  std::fprintf(stderr, "session: %s\n", created.body.c_str());
  return false;
}
