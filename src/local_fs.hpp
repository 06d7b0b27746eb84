#pragma once
// Files of this computer for the page, outside any terminal session.
#include <optional>
#include <string>

#include "shell/dialogs.hpp"

namespace shell {
class Registrar;
}

namespace local_fs {

// The user's home folder: HOME with invalid UTF-8 replaced, or "." when it is unset or empty.
std::string local_home_dir();

// The path when it names an existing folder (links followed), else none.
std::optional<std::string> existing_dir(const std::optional<std::string>& path);
// A path picked in a dialog as text; a URL that is no local file fails.
inline std::expected<std::string, std::string> into_string(const std::string& picked) {
  return shell::dialogs::picked_text(picked);
}

void register_commands(shell::Registrar& r);

}  // namespace local_fs
