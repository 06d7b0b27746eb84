#include "local_path.hpp"

namespace local_path {

std::string_view trim(std::string_view s) {
  auto ws = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::expected<void, std::string> ensure_local(std::string_view label, std::string_view path) {
  const std::string_view t = trim(path);
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  const bool network = t.size() >= 2 && slash(t[0]) && slash(t[1]);
  const bool device = t.starts_with("\\??\\");
  if (network || device)
    return std::unexpected("The " + std::string(label) + " " + std::string(t) +
                           " is on another computer or is a device path; only files on this "
                           "computer can be used");
  return {};
}

}  // namespace local_path
