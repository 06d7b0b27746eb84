#pragma once
// Persistent sessions (attach-or-create tmux, else screen, on the host) and the scan that lists
// a host's tmux sessions.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "conn.hpp"

namespace shell {
class App;
}

namespace persist {

inline constexpr std::size_t kMaxNameBytes = 64;

// The remote command that attaches to the named session in `start_dir`, or the refusal of a bad
// name.
std::expected<std::string, std::string> remote_command(std::string_view name,
                                                       const std::optional<std::string>& start_dir);

}  // namespace persist

namespace tmux {

inline constexpr const char* kBegin = "__QV_TMUX_BEGIN__";
inline constexpr const char* kEnd = "__QV_TMUX_END__";

struct TmuxSessionInfo {
  std::string name;
  uint32_t windows = 0;
  uint64_t created = 0;
  uint32_t attached_clients = 0;
  uint64_t last_attached = 0;
};

struct TmuxScan {
  bool available = false;
  std::optional<std::string> prefix;
  std::vector<TmuxSessionInfo> sessions;
  std::string method;
};
void to_json(nlohmann::json& j, const TmuxScan& s);

// The script every route runs; prints the markers around its findings.
std::string_view scan_script();
std::expected<TmuxScan, std::string> parse_scan(std::string_view output, std::string method);
inline constexpr uint16_t kHiddenRows = 50, kHiddenCols = 1000;
inline constexpr auto kHiddenLimit = std::chrono::seconds(25);
inline constexpr auto kHiddenGrace = std::chrono::milliseconds(200);
inline constexpr auto kSessionScanLimit = std::chrono::seconds(25);
// Blocking: runs `remote` through `ssh` in a hidden pseudo-terminal whose prompts the saved
// secrets answer; everything it printed.
std::expected<std::string, std::string> run_in_hidden_pty(const HostConnectionInfo& info,
                                                           const std::string& remote);

// Blocking: the OpenSSH batch route for a remote host, the local route otherwise.
std::expected<TmuxScan, std::string> scan(const HostConnectionInfo& info);

void register_commands(shell::App& app);

}  // namespace tmux
