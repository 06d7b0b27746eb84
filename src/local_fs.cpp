#include "local_fs.hpp"

#include <cstdlib>

#include "shell/dispatcher.hpp"

namespace local_fs {

std::string local_home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string(".");
}

void register_commands(shell::Registrar& r) {
  r.sync("local_home_dir", [](shell::CommandCall&, shell::NoArgs&) {
    return shell::CommandResult(local_home_dir());
  });
}

}  // namespace local_fs
