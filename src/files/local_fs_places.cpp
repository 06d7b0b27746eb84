// Local places besides plain trees: the private folders for opened copies, and opening a file
// with its desktop application, programs and scripts refused.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/text.hpp"
#include "files/fs_text.hpp"
#include "files/local_fs.hpp"
#include "base/local_path.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"

namespace local_fs {

namespace {

constexpr const char* kOpenTempName = "quenvel-open";
// In seconds: how long a folder that is not live must have been untouched before a sweep takes it.
constexpr time_t kDay = 86400;

using fs_text::sys_error;
using fs_text::shown;

// A random version 4 UUID as 32 lower-case hexadecimal digits.
std::string uuid_name() {
  std::array<unsigned char, 16> b{};
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal. `got` advances by
  // what arrived and anything else is tried again, so the name is not built from bytes left at
  // zero.
  for (size_t got = 0; got < b.size();) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Sets the version and variant bits: 0xab becomes 0x4b here, so the 13th digit is 4, and 0xff
  // becomes 0xbf on the next line, so the 17th is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return text::hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Entries must be lower case and without a dot, because listed_extension lowers the name's ending
// before it compares. The array's size is written out, so adding an entry means raising it too.
constexpr std::array<std::string_view, 85> kProgramExtensions = {
    "exe", "com", "bat", "cmd", "ps1", "psm1", "psd1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "ws", "msi",
    "msp", "mst", "scr", "hta", "cpl", "lnk", "pif", "reg", "jar", "application", "appref-ms", "gadget", "msc",
    "inf", "scf", "url", "sct", "chm", "appx", "appxbundle", "msix", "msixbundle", "appinstaller", "library-ms",
    "settingcontent-ms", "diagcab", "py", "pyw", "pyc", "rb", "pl", "sh", "bash", "zsh", "command", "tool", "app",
    "pkg", "dmg", "desktop", "run", "appimage", "deb", "rpm", "elf", "bin", "xbap", "website", "search-ms",
    "searchconnector-ms", "iqy", "slk", "xll", "ppkg", "ade", "adp", "cer", "crt", "der", "msh", "mshxml", "psc1",
    "ins", "isp", "job", "mde", "mdb", "accde", "vb", "vsmacros"};

// Trailing dots and spaces are dropped first, so "Setup.EXE. " is judged as "exe". Just the last
// ending counts: "run.sh.txt" gives "txt" and is not listed. A name without a dot is not listed
// either.
bool listed_extension(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto listed : kProgramExtensions)
    if (listed == ext) return true;
  return false;
}

// What Linux runs whatever the name: an executable file that starts with "#!" or is ELF.
bool runs_as_program(const std::string& p, const struct stat& st) {
  // One execute bit for owner, group or others is enough, whether or not this user is among them.
  if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return false;
  // The path could have become a FIFO since the caller's stat; without O_NONBLOCK the open would
  // then wait for a writer.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // Cut to the bytes actually read: a two-byte "#!" file still matches, while ELF needs all four,
  // and a failed read gives an empty view that matches neither.
  const std::string_view h(head, n > 0 ? static_cast<size_t>(n) : 0);
  return h.starts_with("#!") || h == std::string_view("\x7f" "ELF", 4);
}

// "/a/b/" gives "b" and a path without a slash is returned whole. The size test keeps the slash of
// "/" itself, whose last component is then empty.
std::string last_component(std::string_view p) {
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string(p);
  return std::string(p.substr(slash + 1));
}

// The folders of copies this run handed out and has not removed: the page still lists them, so
// no sweep takes them, however old.
std::mutex live_mutex;
// Holds folder names, not paths, and may be touched only with `live_mutex` held. The static inside
// a function is built on first use.
std::set<std::string>& live_dirs() {
  static std::set<std::string> dirs;
  return dirs;
}
// Takes the lock itself, so calling it with `live_mutex` already held would deadlock.
bool is_live(const std::string& name) {
  std::lock_guard lock(live_mutex);
  return live_dirs().contains(name);
}

// The newest modification time in a folder, the folder itself included; links are not followed.
time_t newest_inside(int parent, const char* name, int depth = 0) {
  struct stat st {};
  // An entry that has vanished counts as 0, which cannot raise the maximum the caller is building.
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  time_t newest = st.st_mtime;
  // Below the depth limit a folder counts with its own time alone, which bounds both the recursion
  // and the descriptors held open, one per level.
  if (!S_ISDIR(st.st_mode) || depth > 32) return newest;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return newest;
  // From here `dir` owns `fd` and closedir closes it; the separate close is for a failed
  // fdopendir.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return newest;
  }
  while (auto* e = ::readdir(dir)) {
    const std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    newest = std::max(newest, newest_inside(fd, e->d_name, depth + 1));
  }
  ::closedir(dir);
  return newest;
}

}  // namespace

std::expected<std::filesystem::path, std::string> open_temp_root() {
  auto root = platform::private_temp_root();
  if (!root) return std::unexpected(root.error());
  // Only composes the path. The folder may not exist yet; make_open_temp_dir creates it.
  return *root / kOpenTempName;
}

void sweep_open_temp(const std::filesystem::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A root that does not exist yet has nothing to sweep, so failing to open it is not reported.
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const time_t now = ::time(nullptr);
  // Names are collected first and removed after the reading ends, because deleting entries during
  // readdir can disturb what it returns.
  std::vector<std::string> old;
  while (auto* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || is_live(std::string(name))) continue;
    const time_t newest = newest_inside(fd, e->d_name);
    // Age is judged by the newest time inside, so editing one copy keeps its whole folder. Last
    // touched 90,000 seconds ago it goes, at exactly 86,400 it stays, and a time in the future
    // keeps it too.
    if (newest < now && now - newest > kDay) old.emplace_back(name);
  }
  for (const auto& name : old) (void)remove_entry_at(fd, name);
  ::closedir(dir);
}

// Comparing resolved paths defeats ".." and links. Only a direct child passes: for root /t/o,
// "/t/o/x" does, but "/t/o" and "/t/o/x/y" do not. If either path does not resolve, the answer is
// no.
bool is_open_temp_dir(const std::filesystem::path& root, const std::string& dir) {
  const auto r = canonical(root.string()), d = canonical(dir);
  if (!r || !d) return false;
  return std::filesystem::path(*d).parent_path() == std::filesystem::path(*r);
}

std::expected<std::string, std::string> make_open_temp_dir() {
  auto root = open_temp_root();
  if (!root) return std::unexpected("Cannot create a temporary folder: " + root.error());
  sweep_open_temp(*root);
  const std::filesystem::path dir = *root / uuid_name();
  const std::string cannot = "Cannot create " + shown(dir.string()) + ": ";
  // The root has to exist before the mkdir below, which creates a single level.
  if (auto made = platform::ensure_private_dir(*root); !made) return std::unexpected(cannot + made.error());
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(cannot + sys_error(errno));
  {
    std::lock_guard lock(live_mutex);
    // Recorded after the mkdir. A sweep running between the two would still spare the folder,
    // since its modification time is fresh.
    live_dirs().insert(dir.filename().string());
  }
  return shown(dir.string());
}

Done cleanup_open_temp_dir(const std::string& dir) {
  if (auto local = local_path::ensure_local("folder", dir); !local) return std::unexpected(local.error());
  const std::string d(text::trim(dir));
  auto root = open_temp_root();
  if (!root || !is_open_temp_dir(*root, d)) return std::unexpected(shown(d) + " is not a temporary folder of Quenvel");
  const std::string cannot = "Cannot remove " + shown(d) + ": ";
  // Removed by name inside the root, so nothing outside it is reached through a link.
  const int fd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(cannot + sys_error(errno));
  // Taken from the resolved path, because `d` may end in a slash or pass through a link, while
  // remove_entry_at needs the entry's own name.
  const std::string name = std::filesystem::path(*canonical(d)).filename().string();
  auto removed = remove_entry_at(fd, name);
  ::close(fd);
  // The name leaves the live set only once the folder is gone; after a failure it stays there and
  // sweeps keep passing it over.
  if (removed) {
    std::lock_guard lock(live_mutex);
    live_dirs().erase(name);
  }
  if (!removed) return std::unexpected(cannot + sys_error(removed.error()));
  return {};
}

Done local_open_path(const std::string& path) {
  if (auto local = local_path::ensure_local("path", path); !local) return std::unexpected(local.error());
  const std::string p(text::trim(path));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected("Cannot open " + shown(p) + ": " + sys_error(errno));
  struct stat self {};
  const bool link = ::lstat(p.c_str(), &self) == 0 && S_ISLNK(self.st_mode);
  // Only a plain folder skips the name check; a link to a folder is judged by its name.
  if (!S_ISDIR(st.st_mode) || link) {
    // For a link this is the link's own name, while `st` describes its target, so both the visible
    // ending and the content behind it are judged.
    const std::string name = last_component(p);
    if (listed_extension(name) || runs_as_program(p, st))
      return std::unexpected(shown(name) +
                             " is a program or script, so it isn't opened from here. Download it and run it "
                             "yourself if you trust it.");
  }
  const std::string couldnt = "Couldn't open " + shown(p) + ": ";
  // Looked up again so that a path which disappeared during the checks is reported here with its
  // system error.
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(couldnt + sys_error(errno));
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(p, ec);
  if (ec) return std::unexpected(couldnt + ec.message());
  // As a file:// URI: the opener reads "scheme:..." text as a URL.
  if (auto opened = platform::open_with_default(platform::file_uri(absolute)); !opened)
    return std::unexpected(couldnt + opened.error());
  return {};
}

}  // namespace local_fs
