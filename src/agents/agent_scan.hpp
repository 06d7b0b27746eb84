#pragma once
// The agent scan: one read-only script on a session's host that reports tmux panes, processes,
// agent command lines and the newest Claude Code and Codex conversation files, for the page to
// offer reattaching and resuming. Nothing is typed into the user's terminal.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

struct HostConnectionInfo;
namespace shell { class Registrar; }

namespace agent_scan {

inline constexpr const char* kBegin = "__QVL_AGENTS_BEGIN__";
inline constexpr const char* kEnd = "__QVL_AGENTS_END__";
inline constexpr const char* kEmptyScan = "__QVL_AGENTS_BEGIN__\n__QVL_AGENTS_END__\n";
inline constexpr const char* kUnexpected = "Unexpected response from the agent scan";
inline constexpr const char* kIncomplete = "The agent scan output was incomplete";
inline constexpr auto kLimit = std::chrono::seconds(25);

// The script, one line, as every route runs it.
std::string_view script();

// The report from the start of the begin marker to the end of the end marker, terminal escape
// sequences and carriage returns removed.
std::expected<std::string, std::string> cut_out(std::string_view output);

// Blocking: the System OpenSSH route. A batch `ssh` under `limit` (killed and reaped when it
// passes), then once in a hidden terminal when a password or passphrase is saved.
std::expected<std::string, std::string> over_openssh(const HostConnectionInfo& info,
                                                     std::chrono::milliseconds limit = kLimit);

void register_commands(shell::Registrar& r);

}  // namespace agent_scan
