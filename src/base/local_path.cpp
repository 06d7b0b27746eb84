#include "base/local_path.hpp"

#include "base/text.hpp"

namespace local_path {

namespace {
bool is_slash(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::expected<void, std::string> ensure_local(std::string_view label, std::string_view path) {
  const std::string_view p = text::trim(path);
  const bool network = p.size() > 1 && is_slash(p[0]) && is_slash(p[1]);
  const bool device = p.size() > 3 && p.starts_with("\\??\\");
  // The system ends a path at its first NUL, so such a path would name another file.
  const bool cut = path.find('\0') != std::string_view::npos;
  if (network || device || cut)
    return std::unexpected("The " + std::string(label) + " " + std::string(p) +
                           " is on another computer or is a device path; only files on this "
                           "computer can be used");
  return {};
}

}  // namespace local_path
