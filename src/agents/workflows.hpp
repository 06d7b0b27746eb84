#pragma once
// Short POSIX scripts run on a session's host in the background, never typed into its
// terminal: over the built-in connection, a batch `ssh`, or on this computer itself (which
// stands where the Windows build runs WSL). Both output streams come back clipped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell { class Registrar; }

namespace workflows {

inline constexpr std::size_t kStreamKeep = 4194304;
inline constexpr uint64_t kDefaultTimeoutSecs = 60;
inline constexpr uint64_t kMaxTimeoutSecs = 900;
inline constexpr const char* kEmptyScript = "The script is empty";
inline constexpr const char* kTimedOut = "The remote command timed out";
inline constexpr const char* kNeedsWsl = "Agent workflows need an SSH session, or a local WSL terminal on Windows.";
inline constexpr const char* kConnectionHint =
    ". Agent workflows on system OpenSSH sessions use a separate non-interactive connection, so they need key "
    "or agent authentication.";

struct ExecResult {
  std::optional<int64_t> code;
  std::string out, err;  // UTF-8, invalid bytes replaced
  bool truncated = false;
};

// Absent: 60; 0 counts as 1, anything above 900 as 900.
std::chrono::seconds clamp_timeout(std::optional<uint64_t> secs);

// The first kStreamKeep bytes, decoded (a character cut at the end becomes U+FFFD).
std::string clip(std::string_view bytes);

// Whether a local session's shell setting can run a POSIX script here.
bool runs_posix_here(const std::optional<std::string>& setting);

// A program with standard input empty, both outputs kept up to kStreamKeep bytes, killed with
// its group and reaped at the limit ("The remote command timed out").
std::expected<ExecResult, std::string> run_process(const std::string& program, const std::vector<std::string>& args,
                                                   std::chrono::seconds limit,
                                                   const std::optional<std::string>& cwd = std::nullopt);

// A POSIX script line on this computer (where the Windows build runs WSL), in the home folder.
std::expected<ExecResult, std::string> on_this_computer(const std::string& line, std::chrono::seconds limit);

void register_commands(shell::Registrar& r);

}  // namespace workflows
