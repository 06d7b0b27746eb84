#include "terminal/persist.hpp"

#include "ssh/ssh.hpp"
#include "base/text.hpp"
#include "terminal/tmux.hpp"

namespace persist {

namespace {

// Attaches to or creates the named tmux session, else screen's, in the start folder; a plain
// login shell with a notice when the host has neither.
const std::string& persist_text() {
  static const std::string s =
      std::string("N=\"$1\"; D=\"$2\"; if [ -n \"$D\" ] && [ \"$D\" != \"~\" ]; then cd "
                  "\"$(expand \"$D\")\" 2>/dev/null; fi; ") +
      std::string(tmux::kFindTmux) +
      "if [ -n \"$T\" ]; then exec \"$T\" new-session -A -s \"$N\"; fi; S=$(command -v screen "
      "2>/dev/null); case \"$S\" in /*) exec \"$S\" -D -R -S \"$N\" ;; esac; echo 'Quenvel: tmux "
      "and screen are not installed on this host, so this shell is not persistent.'; exec "
      "\"${SHELL:-sh}\" -l";
  return s;
}

}  // namespace

std::expected<std::string, std::string> remote_command(std::string_view name,
                                                       const std::optional<std::string>& start_dir) {
  bool ok = !name.empty() && name.size() <= kMaxNameBytes;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      ok = false;
  if (!ok) return std::unexpected("Invalid persistent session name: " + std::string(name));
  std::string dir = start_dir ? std::string(text::trim(*start_dir)) : std::string();
  return ssh::remote_sh(persist_text(), {std::string(name), dir});
}

}  // namespace persist
