#pragma once
// Files of this computer for the page, outside any terminal session.
#include <string>

namespace shell {
class Registrar;
}

namespace local_fs {

// The user's home folder: HOME with invalid UTF-8 replaced, or "." when it is unset or empty.
std::string local_home_dir();

void register_commands(shell::Registrar& r);

}  // namespace local_fs
