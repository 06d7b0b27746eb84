#include "local_fs.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "shell/dispatcher.hpp"

namespace local_fs {

std::string local_home_dir() {
  const char* home = std::getenv("HOME");
  // The answer is JSON text: bytes that are not UTF-8 become U+FFFD instead of failing the call.
  return home && *home ? text::lossy_utf8(home) : std::string(".");
}

void register_commands(shell::Registrar& r) {
  r.sync("local_home_dir", [](shell::CommandCall&, shell::NoArgs&) {
    return shell::CommandResult(local_home_dir());
  });
}

}  // namespace local_fs
