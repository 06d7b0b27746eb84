/*
 * Finds the home folder from the environment alone.
 */
#include "sshclient/home.hpp"

#include <cstdlib>

namespace sshclient {

// An empty path would make names joined to it relative.
std::optional<std::filesystem::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

}  // namespace sshclient
