// The batch runner: one non-interactive `ssh` per operation, started directly (no local shell)
// in a session of its own, so that it never asks on a terminal.
#include "platform/child.hpp"
#include "ssh/ssh.hpp"
#include "base/text.hpp"

#include <cstring>

namespace ssh {

namespace {
// Listings are what passes here; anything longer is a fault of the far side.
constexpr std::size_t kBatchOutputLimit = 64u * 1024 * 1024;
}  // namespace

std::expected<std::string, std::string> run_batch(const HostConnectionInfo& info,
                                                  const std::string& remote,
                                                  const std::optional<std::string>& input,
                                                  const std::optional<shell::CancellationToken>& cancel) {
  const auto cmd = batch_command(info, remote);
  if (!cmd) return std::unexpected(cmd.error());

  platform::ChildSpec spec;
  spec.program = cmd->program;
  spec.args = cmd->args;
  spec.input = input;
  spec.output_limit = kBatchOutputLimit;
  spec.cancel = cancel;
  if (cancel && cancel->is_cancelled()) return std::unexpected(kBatchCancelled);
  auto run = platform::run_child(spec);
  if (!run)
    return std::unexpected("Could not start ssh (" + std::string(std::strerror(run.error())) +
                           "). Is the OpenSSH client installed?");
  if (run->cancelled) return std::unexpected(kBatchCancelled);
  const int code = run->code;
  if (code == 0) {
    if (run->truncated) return std::unexpected("ssh printed more than 64 MiB");
    return std::move(run->out);
  }
  auto text_err = text::lossy_utf8(run->err);
  std::string trimmed(text::trim(text_err));
  if (code == 255) {
    std::string msg = "SSH connection failed";
    if (!trimmed.empty()) msg += ": " + trimmed;
    return std::unexpected(msg + kBatchHint);
  }
  if (!trimmed.empty()) return std::unexpected(trimmed);
  return std::unexpected("Remote command failed (exit code " + std::to_string(code) + ")");
}

}  // namespace ssh
