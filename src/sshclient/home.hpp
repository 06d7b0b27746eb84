#pragma once
#include <filesystem>
#include <optional>

namespace sshclient {

// The home folder of the SSH client's default files: $HOME, none when unset or empty.
std::optional<std::filesystem::path> home_dir();

}  // namespace sshclient
