#pragma once
// Which AI tools a local project folder is set up for, from their configuration files (and,
// for Claude Code, a package.json dependency). One row per known tool, detected or not.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell { class Registrar; }

namespace ai_detect {

struct DetectedAiSystem {
  std::string id, name, provider;
  bool detected = false;
  std::optional<std::string> detection_reason;
  std::string run_command, install_command;
  std::optional<std::string> config_file;
  std::string badge;
};
void to_json(nlohmann::ordered_json& j, const DetectedAiSystem& s);

// Fails with "<projectPath> is not a folder"; missing files are never a failure.
std::expected<std::vector<DetectedAiSystem>, std::string> detect(const std::string& project_path);

void register_commands(shell::Registrar& r);

}  // namespace ai_detect
