#pragma once
// Local shells: which ones the page may offer (detection) and what a local-shell setting
// starts (resolution).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell { class App; class Registrar; }

struct LocalShellInfo {
  std::string id;
  std::string label;
  std::optional<std::string> detail;
};
void to_json(nlohmann::json& j, const LocalShellInfo& s);

struct LocalShell {
  enum class Kind { PowerShell, GitBash, Program, Wsl, Path };
  Kind kind = Kind::PowerShell;
  std::string value;  // Program: its file name; Wsl: the distribution; Path: the path
  bool operator==(const LocalShell&) const = default;
};

namespace local_shells {

inline constexpr std::size_t kMaxWslDistroLength = 64;
inline constexpr std::chrono::milliseconds kWslProbeLimit{8000};

std::optional<std::string> on_path(std::string_view name);
std::optional<std::string> git_bash_path();
bool is_valid_wsl_distro(std::string_view name);
std::optional<std::string> wsl_distro_of(std::string_view setting);

struct ProcessCommand {
  std::string program;
  std::vector<std::string> args;
};
std::optional<ProcessCommand> wsl_command(std::optional<std::string_view> setting);

// The distribution names of a `wsl.exe -l -q` listing (UTF-16LE or UTF-8).
std::vector<std::string> parse_wsl_listing(std::string_view output);

struct DetectOptions {
  std::string shells_file = "/etc/shells";
  std::chrono::milliseconds probe_limit = kWslProbeLimit;
};
std::vector<LocalShellInfo> detect(const DetectOptions& options = {});

void register_commands(shell::Registrar& r);

}  // namespace local_shells

namespace pty {

std::expected<LocalShell, std::string> resolve_local_shell(std::string_view setting);
std::expected<std::string, std::string> validate_shell_path(std::string_view setting);

// What a local session starts: program, arguments and working folder (none: inherit).
struct ShellLaunch {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
};
std::expected<ShellLaunch, std::string> local_shell_launch(std::string_view setting,
                                                           std::optional<std::string> start_dir);

}  // namespace pty
