#include "ssh_security.hpp"

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace ssh_extras {

nlohmann::ordered_json connection_security(
    std::span<const std::shared_ptr<sshclient::connect::SharedHopSecurity>> hops) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& h : hops)
    if (h) list.push_back(h->snapshot().to_json());
  nlohmann::ordered_json out;
  out["hops"] = std::move(list);
  return out;
}

void register_security_commands(shell::App& app) {
  (void)app;
}

}  // namespace ssh_extras
