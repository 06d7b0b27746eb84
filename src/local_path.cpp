/*
 * Judges a path by its first characters alone, without touching the file system.
 */
#include "local_path.hpp"

#include "sshclient/text.hpp"

namespace local_path {

std::expected<void, std::string> ensure_local(std::string_view label, std::string_view path) {
  auto p = sshclient::text::trim(path);
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  // Either slash counts, so //host/share and \\host\share are both refused, while /home/a passes.
  bool remote = p.size() > 1 && slash(p[0]) && slash(p[1]);
  bool device = p.size() > 3 && p.rfind("\\??\\", 0) == 0;
  if (remote || device)
    return std::unexpected("The " + std::string(label) + " " + p +
                           " is on another computer or is a device path; only files on this "
                           "computer can be used");
  return {};
}

}  // namespace local_path
