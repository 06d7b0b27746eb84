#pragma once
// The server tools' one way onto a session's host: a fixed POSIX script with positional
// arguments, run beside the terminal under a time limit, its standard output as text or one
// error sentence.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace sshclient {
struct ExecOutput;
}

namespace session_exec {

using Outcome = std::expected<std::string, std::string>;

inline constexpr const char* kSshOnly = "This works in SSH sessions only";
inline constexpr const char* kTimedOut = "The remote command timed out";
inline constexpr const char* kFailedOnServer = "The command failed on the server: ";

// A built-in exec's answer: standard output as UTF-8 (U+FFFD for bad bytes) whatever the exit
// status, unless it is empty and standard error is not: then the last non-blank error line.
Outcome exec_outcome(const sshclient::ExecOutput& out);

// Built-in sessions run one exec channel, dropped alone at the limit. OpenSSH-engine sessions
// run one batch `ssh` on the blocking pool; at the limit it is killed and reaped, its late
// answer thrown away. Local sessions are refused before anything runs.
boost::asio::awaitable<Outcome> run_script(shell::App& app, std::string session_id, std::string_view script,
                                           std::vector<std::string> args,
                                           std::chrono::steady_clock::duration limit);

// A listing command's body: the script's output as the answer, unread, or the error.
boost::asio::awaitable<shell::CommandResult> listing_command(shell::App& app, std::string session_id,
                                                             std::string_view script,
                                                             std::chrono::steady_clock::duration limit);

}  // namespace session_exec
