#pragma once
// How a session's host is reached outside the built-in engine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct HostConnectionInfo {
  std::string host;  // "", "localhost" or "127.0.0.1" for the local computer
  uint16_t port = 22;
  std::string user;
  std::optional<std::filesystem::path> temp_key_file;  // deleted when the session closes
  nlohmann::json options = nlohmann::json::object();   // the host's SSH options

  bool is_local() const { return host.empty() || host == "localhost" || host == "127.0.0.1"; }
};
