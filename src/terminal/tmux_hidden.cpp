// The tmux scan's last route: `ssh` in a hidden pseudo-terminal, so a saved password or
// passphrase can be typed when the batch command could not log in.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "terminal/pty.hpp"
#include "ssh/ssh.hpp"
#include "base/text.hpp"
#include "terminal/tmux.hpp"

namespace tmux {

namespace {

struct Shared {
  std::mutex m;
  std::condition_variable cv;
  std::string output;
  bool exited = false;
};

}  // namespace

std::expected<std::string, std::string> run_in_hidden_pty(const HostConnectionInfo& info,
                                                           const std::string& remote) {
  platform::PtySpawn cmd;
  cmd.program = "ssh";
  cmd.args = {"-T", "-p", std::to_string(info.port), "-o", "StrictHostKeyChecking=yes", "-o",
              "ConnectTimeout=" + std::to_string(ssh::kSshConnectTimeoutSecs), "-o",
              "NumberOfPasswordPrompts=1"};
  if (auto r = ssh::append_key_and_target(cmd.args, info, remote); !r) return std::unexpected(r.error());
  cmd.rows = kHiddenRows;
  cmd.cols = kHiddenCols;

  auto shared = std::make_shared<Shared>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  // The passphrase goes to the key file that ssh was given, as in the terminal.
  const auto key = info.temp_key_file ? info.temp_key_file : ssh_extras::openssh_key_path(info.options);
  PromptResponder responder(info.user, info.host, key, info.password, info.key_passphrase);
  auto proc = pty::spawn_process(
      cmd, alive, terminal_io::TextStream(), std::move(responder),
      [shared](std::string t) {
        std::lock_guard lk(shared->m);
        shared->output += t;
      },
      [shared](std::optional<uint32_t>) {
        {
          std::lock_guard lk(shared->m);
          shared->exited = true;
        }
        shared->cv.notify_all();
      });
  if (!proc) return std::unexpected(proc.error());
  bool exited;
  {
    std::unique_lock lk(shared->m);
    exited = shared->cv.wait_for(lk, kHiddenLimit, [&] { return shared->exited; });
  }
  std::this_thread::sleep_for(kHiddenGrace);  // the reader's last chunk
  proc->terminate();
  if (!exited) return std::unexpected("The tmux scan timed out");
  std::lock_guard lk(shared->m);
  return shared->output;
}

}  // namespace tmux
