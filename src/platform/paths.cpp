/*
 * Works out per-user folders from environment variables, with fallbacks when one is unusable.
 * data_dir and config_dir only build paths, while runtime_dir may create a folder on disk, since
 * its fallback goes through private_temp_root and ensure_private_dir.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace platform {

namespace {
fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  // A relative or empty value counts as unset, so no result depends on the working folder.
  if (v && *v == '/') return fs::path(v);
  return {};
}
}  // namespace

fs::path home_dir() {
  if (auto h = env_path("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path data_dir(std::string_view identifier) {
  fs::path base = env_path("XDG_DATA_HOME");
  if (base.empty()) base = home_dir() / ".local" / "share";
  return base / identifier;
}

fs::path config_dir(std::string_view identifier) {
  fs::path base = env_path("XDG_CONFIG_HOME");
  if (base.empty()) base = home_dir() / ".config";
  return base / identifier;
}

fs::path runtime_dir() {
  if (auto r = env_path("XDG_RUNTIME_DIR"); !r.empty()) return r;
  if (auto t = private_temp_root()) return *t;
  return fs::temp_directory_path();
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  // The error is not looked at here: if the parents are still missing, the mkdir below fails and
  // reports it.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test even though
  // mkdir said EEXIST.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // An existing folder may have other bits, and the umask can narrow a new one: 0755 is changed to
  // 0700, while 0700 is left alone.
  if ((st.st_mode & 07777) != mode && ::chmod(dir.c_str(), mode) != 0)
    return std::unexpected("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  return {};
}

std::expected<fs::path, std::string> private_temp_root() {
  fs::path base = env_path("TMPDIR");
  if (base.empty()) base = "/tmp";
  fs::path root = base / ("quenvel-" + std::to_string(::geteuid()));
  if (auto r = ensure_private_dir(root, 0700); !r) return std::unexpected(r.error());
  return root;
}

}  // namespace platform
