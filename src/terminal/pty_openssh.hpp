#pragma once
// The interactive `ssh` of a System OpenSSH terminal: its command line, its temporary key file
// and the responder that types the saved secrets.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pty.hpp"
#include "terminal/prompt_responder.hpp"
#include "sshclient/x11.hpp"

struct SessionRequest;

namespace pty {

inline constexpr int kTerminalConnectTimeoutSecs = 15;
inline constexpr int kServerAliveSecs = 30;

// The remote command of a terminal: the trimmed startup command, else a cd into the start
// folder followed by a login shell; none for no folder or "~".
std::optional<std::string> remote_startup_command(const std::optional<std::string>& startup,
                                                  const std::optional<std::string>& start_dir);

struct OpenSshArgs {
  uint16_t port = 22;
  std::optional<std::filesystem::path> key_file;
  bool x11 = false;
  std::vector<std::string> option_args;
  std::string user, host;
  std::optional<std::string> remote;
};
std::vector<std::string> openssh_terminal_args(const OpenSshArgs& a);

struct OpenSshStart {
  platform::PtySpawn command;
  std::optional<std::filesystem::path> key_file;  // written for this start; the caller owns it
  PromptResponder responder = PromptResponder::disabled();
};
// Checks the names, turns the options into arguments and writes a pasted key to its file.
std::expected<OpenSshStart, std::string> prepare_openssh(const SessionRequest& req);

}  // namespace pty
