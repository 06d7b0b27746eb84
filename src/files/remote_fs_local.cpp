// The session file commands of a terminal on this computer: the local disk. Paths use "/"
// only ("\" is an ordinary name character here); the home folder is HOME.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "files/fs_text.hpp"
#include "files/remote_fs.hpp"

namespace remote_fs {

namespace {

using fs_text::sys_error;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string expand_local(std::string_view t) {
  if (t.starts_with("~/")) return (std::filesystem::path(home_dir()) / std::filesystem::path(t.substr(2))).string();
  return std::string(t);
}

bool no_parent(std::string_view path) { return !local_parent(path); }

// The parts of a path, with repeated separators, a trailing one and "." parts ignored (but a
// leading "." when `lead_dot`: the parent of "." is "").
std::pair<bool, std::vector<std::string_view>> parts_of(std::string_view p, bool lead_dot = false) {
  std::vector<std::string_view> out;
  const bool absolute = p.starts_with('/');
  size_t i = 0;
  while (i < p.size()) {
    auto next = p.find('/', i);
    if (next == std::string_view::npos) next = p.size();
    auto part = p.substr(i, next - i);
    if (!part.empty() && (part != "." || (lead_dot && i == 0))) out.push_back(part);
    i = next + 1;
  }
  return {absolute, out};
}

}  // namespace

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string(".");
}

std::string resolve_local(std::string_view path, std::optional<std::string_view> fallback) {
  auto usable = [](std::string_view t) { return !t.empty() && t != "~" && t != "."; };
  const auto t = text::trim(path);
  if (usable(t)) return expand_local(t);
  if (fallback) {
    const auto f = text::trim(*fallback);
    if (usable(f)) return expand_local(f);
  }
  return home_dir();
}

std::optional<std::string> local_parent(std::string_view path) {
  // As a path's parent is commonly understood: none for the root or an empty path, "" for a
  // single relative part.
  auto [absolute, parts] = parts_of(path, true);
  if (parts.empty()) return std::nullopt;
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool is_protected_local(std::string_view path) {
  if (no_parent(path)) return true;
  return parts_of(path) == parts_of(home_dir());
}

std::expected<DirectoryListing, std::string> list_local(std::string_view folder,
                                                        std::optional<std::string_view> fallback) {
  const std::string d = resolve_local(folder, fallback);
  DIR* dir = ::opendir(d.c_str());
  if (!dir) return std::unexpected("Cannot open " + text::lossy_utf8(d) + ": " + sys_error(errno));
  DirectoryListing out;
  const int dfd = ::dirfd(dir);
  while (auto* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    RemoteFileItem item;
    item.name = text::lossy_utf8(name);
    item.path = text::lossy_utf8((std::filesystem::path(d) / std::string(name)).string());
    // A link to a folder lists as a file; its permissions say that it is a link.
    item.is_directory = S_ISDIR(st.st_mode);
    item.size = static_cast<uint64_t>(st.st_size);
    item.permissions = std::string(S_ISLNK(st.st_mode) ? "l" : item.is_directory ? "d" : "-") + ((st.st_mode & S_IWUSR) ? "rw-" : "r--");
    if (st.st_mtime >= 0) {
      item.mtime = static_cast<uint64_t>(st.st_mtime);
      item.modified = format_unix_time(*item.mtime);
    }
    if (!item.is_directory) item.extension = extension_of(item.name);
    out.items.push_back(std::move(item));
  }
  ::closedir(dir);
  sort_items(out.items);
  out.path = text::lossy_utf8(d);
  if (auto parent = local_parent(d)) out.parent = text::lossy_utf8(*parent);
  return out;
}

std::expected<std::string, std::string> read_local(std::string_view path) {
  const std::string p = resolve_local(path);
  const std::string shown = text::lossy_utf8(p);
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected("Cannot read " + shown + ": " + sys_error(errno));
  // Devices, FIFOs and sockets are not files either: reading them could block or never end.
  if (!S_ISREG(st.st_mode)) return std::unexpected(shown + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kEditLimit) return std::unexpected(too_large(static_cast<uint64_t>(st.st_size)));
  // Opened without blocking and checked again on the handle: something else may be there now.
  Fd f{::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(sys_error(errno));
  if (::fstat(f.fd, &st) != 0) return std::unexpected(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(shown + " is not a regular file");
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sys_error(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kEditLimit) return std::unexpected(too_large(bytes.size()));
  }
  return check_text(bytes);
}

namespace {
// Writes all of `bytes` to a file opened with `flags`; the errno of the first failure.
std::expected<void, int> write_all(const std::string& p, std::string_view bytes, int flags) {
  // Not blocking at the open: a FIFO without a reader fails instead of hanging the command.
  Fd f{::open(p.c_str(), flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0666)};
  if (f.fd < 0) return std::unexpected(errno);
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  while (!bytes.empty()) {
    ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(std::exchange(f.fd, -1)) != 0) return std::unexpected(errno);
  return {};
}
// Read, not set: setting the umask to learn it would race with other threads creating files.
mode_t process_umask() {
  unsigned m = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &m) == 1) break;
    std::fclose(f);
  }
  return static_cast<mode_t>(m);
}

// Replaces a file by a complete copy: the bytes go to a hidden owner-only partial beside it,
// which takes the old file's permission bits (a new file gets what the umask gives) and its
// name only once written and synced; a failure leaves the old file whole. A link to a file is
// followed, so the file it names is replaced.
std::expected<void, int> replace_whole(const std::string& path, std::string_view bytes) {
  std::string target = path;
  struct stat entry{}, old{};
  const bool link = ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  const bool there = ::stat(path.c_str(), &old) == 0;
  if (there && !S_ISREG(old.st_mode)) return write_all(path, bytes, O_TRUNC);  // a device or FIFO is written as it is
  if (link && there) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::unexpected(errno);
    target = real;
    std::free(real);
  }
  const std::filesystem::path t(target);
  const std::string part = (t.parent_path() / ("." + t.filename().string() + ".quenvel-part")).string();
  ::unlink(part.c_str());
  Fd f{::open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (f.fd < 0) return std::unexpected(errno);
  auto fail = [&](int e) -> std::expected<void, int> {
    ::unlink(part.c_str());
    return std::unexpected(e);
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t n = ::write(f.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  mode_t bits = 0666 & ~process_umask();
  if (there) bits = old.st_mode & 07777;
  if (::fchmod(f.fd, bits) != 0 || ::fsync(f.fd) != 0) return fail(errno);
  if (::close(std::exchange(f.fd, -1)) != 0) return fail(errno);
  if (::rename(part.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}
}  // namespace

std::expected<uint64_t, std::string> save_local(std::string_view path, std::string_view content) {
  const std::string p = resolve_local(path);
  if (auto parent = local_parent(p); parent && !parent->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*parent, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (auto w = replace_whole(p, content); !w)
    return std::unexpected("Cannot write " + text::lossy_utf8(p) + ": " + sys_error(w.error()));
  return content.size();
}

std::expected<std::string, std::string> write_local_bytes(std::string_view path, std::string_view bytes,
                                                          bool overwrite, std::optional<std::string_view> fallback) {
  const std::string p = resolve_local(path, fallback);
  const std::string shown = text::lossy_utf8(p);
  struct stat st{};
  const bool there = ::stat(p.c_str(), &st) == 0;
  if (there && S_ISDIR(st.st_mode)) return std::unexpected(shown + " is a directory");
  const std::string exists = "EEXIST: " + shown + " already exists";
  if (there && !overwrite) return std::unexpected(exists);
  // Without overwrite the create is exclusive, so a dangling link or a file made meanwhile is
  // never written through.
  auto w = overwrite ? replace_whole(p, bytes) : write_all(p, bytes, O_CREAT | O_EXCL);
  if (!w) return std::unexpected(w.error() == EEXIST ? exists : sys_error(w.error()));
  return shown;
}

std::optional<PathInfo> local_path_info(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  PathInfo info;
  info.path = text::lossy_utf8(path);
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = info.is_directory ? 0 : static_cast<uint64_t>(st.st_size);
  if (st.st_mtime >= 0) info.mtime = static_cast<uint64_t>(st.st_mtime);
  return info;
}

std::expected<void, std::string> set_local_mode(const std::string& path) {
  return std::unexpected("Permissions can't be changed for " + text::lossy_utf8(path) + " on this computer");
}

}  // namespace remote_fs
