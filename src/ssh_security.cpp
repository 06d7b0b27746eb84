/*
 * Formats hop security records as a JSON object with a "hops" list. Shared records are copied into
 * plain ones first, so a single overload does the formatting.
 */
#include "ssh_security.hpp"

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace ssh_extras {

nlohmann::ordered_json connection_security(std::span<const sshclient::connect::HopSecurity> hops) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& h : hops) list.push_back(h.to_json());
  nlohmann::ordered_json out;
  out["hops"] = std::move(list);
  return out;
}

nlohmann::ordered_json connection_security(
    std::span<const std::shared_ptr<sshclient::connect::SharedHopSecurity>> hops) {
  // Null pointers are skipped: three entries with one null give two hops.
  std::vector<sshclient::connect::HopSecurity> copies;
  for (const auto& h : hops)
    if (h) copies.push_back(h->snapshot());
  return connection_security(copies);
}

void register_security_commands(shell::App& app) {
  (void)app;
}

}  // namespace ssh_extras
