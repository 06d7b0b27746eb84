#pragma once
// The System OpenSSH engine's shared pieces: temporary private-key files, the checks and quoting
// that every `ssh` argument and remote script goes through, and the batch runner that runs one
// non-interactive `ssh` per operation.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/text.hpp"
#include "registry/conn.hpp"

namespace ssh {

// <private temp root>/keys, created 0700 on first use.
std::expected<std::filesystem::path, std::string> key_file_dir();

// Deletes every file left in the key folder; the folder stays. Errors are ignored.
void sweep_key_files();

// Writes `key` (trimmed, one final line feed) to a new "<uuid>.key" in the key folder. The file
// is created exclusively with mode 0600, so it is never readable by others, not even briefly; a
// failed write removes it.
std::expected<std::filesystem::path, std::string> write_private_key(std::string_view key);
// Deletes a key file; a file already gone, or any other failure, is ignored.
void remove_key_file(const std::filesystem::path& path);

// Refuses a user or host name that `ssh` could read as an option or split: empty, a leading
// "-", white space or control characters.
std::expected<void, std::string> validate_ssh_token(std::string_view label, std::string_view value);

using text::sh_quote;
// "sh -c '<expand() ...; script>' sh 'arg1' 'arg2' ...": the one form in which a script reaches
// a remote shell; the script reads its arguments as $1, $2, ...
std::string remote_sh(std::string_view script, const std::vector<std::string>& args);

struct Command {
  std::string program;
  std::vector<std::string> args;  // argv[1..]
};
// The end of every hidden `ssh` run: the session's key file and jump chain as its terminal got
// them, "--", user@host, the remote line. User and host names are checked first.
std::expected<void, std::string> append_key_and_target(std::vector<std::string>& args,
                                                      const HostConnectionInfo& info,
                                                      const std::string& remote);

// The non-interactive `ssh` for one remote command line.
std::expected<Command, std::string> batch_command(const HostConnectionInfo& info, const std::string& remote);

// Runs `remote` on the host through `ssh` and answers its standard output, bytes unchanged.
// When `cancel` fires, `ssh` is killed with its process group and reaped before the answer
// (kBatchCancelled), so the calling thread is free at once.
std::expected<std::string, std::string> run_batch(const HostConnectionInfo& info,
                                                  const std::string& remote,
                                                  const std::optional<std::string>& input = {},
                                                  const std::optional<shell::CancellationToken>& cancel = {});
inline constexpr const char* kBatchCancelled = "The remote command was cancelled";

inline constexpr const char* kBatchHint =
    ". File operations use a separate non-interactive connection, so they need key or agent "
    "authentication and a host key you've already accepted in the terminal.";
inline constexpr int kSshConnectTimeoutSecs = 8;

}  // namespace ssh
