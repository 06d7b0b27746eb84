/*
 * Prepares the system ssh program for an interactive terminal without starting it. prepare_openssh
 * checks the names, settles which key is used, has the arguments put in order and returns command,
 * key file and prompt responder together. The steps that can fail come before the key file is
 * written or are the writing itself, so a refused request leaves no finished key file behind. The
 * built-in engine uses the same remote startup command.
 */
#include "terminal/pty_openssh.hpp"

#include "terminal/pty.hpp"
#include "ssh/ssh.hpp"
#include "hosts/ssh_extras.hpp"
#include "base/text.hpp"

namespace pty {


std::optional<std::string> remote_startup_command(const std::optional<std::string>& startup,
                                                  const std::optional<std::string>& start_dir) {
  if (startup && !text::is_blank(*startup)) return text::trim_lossy(*startup);
  if (!start_dir) return std::nullopt;
  auto dir = text::trim_lossy(*start_dir);
  if (dir.empty() || dir == "~") return std::nullopt;
  // "~/" stays outside the quotes so the remote shell still expands it.
  std::string quoted = dir.starts_with("~/") ? "~/" + ssh::sh_quote(dir.substr(2)) : ssh::sh_quote(dir);
  // The && means that a failed cd starts no shell and the remote command ends. exec puts the login
  // shell in place of the shell that ran the cd.
  return "cd " + quoted + " && exec \"$SHELL\" -l";
}

std::vector<std::string> openssh_terminal_args(const OpenSshArgs& a) {
  std::vector<std::string> args{"-p", std::to_string(a.port), "-o",
                                "ConnectTimeout=" + std::to_string(kTerminalConnectTimeoutSecs), "-o",
                                "ServerAliveInterval=" + std::to_string(kServerAliveSecs)};
  if (a.key_file) {
    args.push_back("-i");
    args.push_back(a.key_file->string());
  }
  if (a.x11) args.push_back("-X");
  args.insert(args.end(), a.option_args.begin(), a.option_args.end());
  // Given a remote command, ssh allocates no terminal by itself; -t asks for one, which an
  // interactive program needs.
  if (a.remote) args.push_back("-t");
  // Ends the options, so what follows is read as the destination even if it begins with a dash.
  // The remote command must come after the destination.
  args.push_back("--");
  args.push_back(a.user + "@" + a.host);
  if (a.remote) args.push_back(*a.remote);
  return args;
}

std::expected<OpenSshStart, std::string> prepare_openssh(const SessionRequest& req) {
  if (auto r = ssh::validate_ssh_token("Username", req.username); !r) return std::unexpected(r.error());
  if (auto r = ssh::validate_ssh_token("Host", req.host); !r) return std::unexpected(r.error());
  const auto& options = req.options;
  const bool key_text = req.private_key && !text::is_blank(*req.private_key);
  std::optional<std::filesystem::path> responder_key;
  if (!key_text) responder_key = ssh_extras::openssh_key_path(options);
  auto for_args = options;
  // A pasted key wins over a key path in the options; the path is dropped from the copy so that
  // ssh is not given both.
  if (key_text) for_args.key_path.reset();
  auto option_args = ssh_extras::openssh_args(for_args);
  if (!option_args) return std::unexpected(option_args.error());

  OpenSshStart start;
  if (key_text) {
    auto file = ssh::write_private_key(*req.private_key);
    if (!file) return std::unexpected(file.error());
    start.key_file = *file;
    responder_key = *file;
  }
  // With jump hosts a prompt may come from a hop, whose secrets these are not, so the responder
  // then stays disabled and the user types the answers.
  if (options.jump_hosts.empty())
    start.responder = PromptResponder(req.username, req.host, responder_key, req.password,
                                      req.key_passphrase);
  OpenSshArgs a;
  a.port = req.port;
  a.key_file = start.key_file;
  a.option_args = std::move(*option_args);
  a.user = req.username;
  a.host = req.host;
  a.remote = remote_startup_command(req.startup_command, req.default_dir);
  a.x11 = req.x11.has_value();
  start.command.program = "ssh";
  start.command.args = openssh_terminal_args(a);
  // "-X" forwards to the display that DISPLAY names.
  if (req.x11) start.command.env.emplace_back("DISPLAY", sshclient::x11::display_variable(*req.x11));
  start.command.rows = req.rows && *req.rows ? *req.rows : kDefaultRows;
  start.command.cols = req.cols && *req.cols ? *req.cols : kDefaultCols;
  return start;
}

}  // namespace pty
