/*
 * Finds the key folder under the private temp root, making it when needed, and clears leftover
 * files from it; when the folder cannot be had, the sweep quietly does nothing, and subfolders are
 * left alone.
 */
#include "ssh.hpp"

#include "platform/paths.hpp"

namespace ssh {

std::expected<std::filesystem::path, std::string> key_file_dir() {
  auto root = platform::private_temp_root();
  if (!root) return std::unexpected(root.error());
  auto dir = *root / "keys";
  if (auto r = platform::ensure_private_dir(dir, 0700); !r) return std::unexpected(r.error());
  return dir;
}

void sweep_key_files() {
  auto dir = key_file_dir();
  if (!dir) return;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(*dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code rm;
    if (!it->is_directory(rm)) std::filesystem::remove(it->path(), rm);
  }
}

}  // namespace ssh
