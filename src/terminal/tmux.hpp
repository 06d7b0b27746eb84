#pragma once
// The scan that lists a host's tmux sessions, and how a host's tmux is found.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry/conn.hpp"

namespace shell {
class App;
class Registrar;
}

namespace tmux {

// Finds tmux as the host's users would: on the search path, in the usual install folders, then
// through the login shell. Leaves it in T (empty when there is none).
inline constexpr std::string_view kFindTmux =
    "T=$(command -v tmux 2>/dev/null); case \"$T\" in /*) ;; *) T= ;; esac; if [ -z \"$T\" ]; "
    "then for d in /usr/local/bin /opt/homebrew/bin /home/linuxbrew/.linuxbrew/bin "
    "\"$HOME/.linuxbrew/bin\" \"$HOME/.nix-profile/bin\" /nix/var/nix/profiles/default/bin "
    "/run/current-system/sw/bin /snap/bin /opt/local/bin \"$HOME/.local/bin\" \"$HOME/bin\"; do "
    "if [ -f \"$d/tmux\" ] && [ -x \"$d/tmux\" ]; then T=\"$d/tmux\"; break; fi; done; fi; if [ "
    "-z \"$T\" ]; then T=$(\"${SHELL:-sh}\" -lc 'command -v tmux' </dev/null 2>/dev/null | tail "
    "-n 1); case \"$T\" in /*) [ -f \"$T\" ] && [ -x \"$T\" ] || T= ;; *) T= ;; esac; fi; ";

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
void to_json(nlohmann::ordered_json& j, const TmuxScan& s);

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

void register_commands(shell::Registrar& r);

}  // namespace tmux
