/*
 * Checks links and local paths, then hands them to the desktop. Both commands run synchronously
 * and turn an error text into the command's error through shell::done. A link has to pass
 * check_external_url before it is opened, and a path has to be local and exist before it is shown.
 */
#include "shell/links.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "base/local_path.hpp"
#include "platform/desktop.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace links {

namespace {

constexpr std::array<std::string_view, 3> kAllowedPrefixes = {"http://", "https://", "mailto:"};

}  // namespace

std::expected<void, std::string> check_external_url(std::string_view url) {
  const std::string refused = "Only web and mail links can be opened: " + std::string(url);
  // The trimmed, lower-case copy serves only the prefix test; the link is opened in its own letter
  // case.
  const std::string lower = text::ascii_lower(text::trim(url));
  bool allowed = false;
  for (auto p : kAllowedPrefixes) allowed = allowed || (lower.size() > p.size() && lower.starts_with(p));
  // Tests the untrimmed link, so a control character at either end also refuses it.
  if (!allowed || text::has_control(url)) return std::unexpected(refused);
  return {};
}

std::expected<void, std::string> open_external_url(std::string_view url) {
  if (auto ok = check_external_url(url); !ok) return ok;
  if (auto r = platform::open_with_default(std::string(text::trim(url))); !r)
    return std::unexpected("Couldn't open the link: " + r.error());
  return {};
}

std::expected<void, std::string> reveal_local_path(std::string_view path) {
  if (auto ok = local_path::ensure_local("path", path); !ok) return ok;
  const std::string p(text::trim(path));
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return std::unexpected(p + " doesn't exist");
  std::error_code ec;
  // Resolves links and drops a trailing slash, so that parent_path below is the holding folder:
  // for a folder given as "/tmp/a/" it is "/tmp", not "/tmp/a".
  const fs::path item = fs::canonical(fs::absolute(p, ec), ec);
  if (ec) return std::unexpected("Couldn't show " + p + ": " + ec.message());
  if (platform::show_in_file_manager(item)) return {};
  // No file manager on the bus: open the folder that holds the item.
  if (auto r = platform::open_with_default(item.parent_path().string()); !r)
    return std::unexpected("Couldn't show " + p + ": " + r.error());
  return {};
}

namespace {
struct UrlArgs {
  std::string url;
  static constexpr auto fields() { return std::tuple{shell::arg("url", &UrlArgs::url)}; }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<UrlArgs>("open_external_url", [](shell::CommandCall&, UrlArgs& a) {
    return shell::done(open_external_url(a.url));
  });
  r.sync<shell::PathArgs>("reveal_local_path", [](shell::CommandCall&, shell::PathArgs& a) {
    return shell::done(reveal_local_path(a.path));
  });
}

}  // namespace links
