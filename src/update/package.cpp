/*
 * Replaces an installed tree with the contents of a package, in a way that can be undone.
 * install_package unpacks into a staging folder, checks each target, and only then starts moving
 * files. It notes each change in an Installed as it happens, so that roll_back can undo a
 * half-done install as well as a finished one. The caller keeps the returned Installed and ends
 * with either commit, which deletes the old files, or roll_back.
 */
#include "update/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace update {

namespace fs = std::filesystem;

namespace {

std::string cannot_update(const fs::path& folder) {
  return "Quenvel can't update itself here: " + folder.string() +
         " isn't writable. Update it the way you installed it.";
}

// EROFS counts too: on a read-only file system the user needs the same advice as with missing
// rights.
bool permission_error(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// The entry's name as a relative path of plain parts, or nothing when it could leave the tree.
std::optional<fs::path> safe_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with("/")) name.remove_suffix(1);
  // An empty path stands for the tree's own root, which unpack skips.
  if (name.empty() || name == ".") return fs::path();
  // Tested after the leading "./" is gone, so ".//etc" is refused too.
  if (name.starts_with("/")) return std::nullopt;
  fs::path out;
  std::size_t at = 0;
  while (at <= name.size()) {
    auto end = name.find('/', at);
    auto part = name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Inner empty and dot parts are refused rather than normalized: "./bin/quenvel" becomes
    // "bin/quenvel", but "bin//quenvel" and "bin/../x" give nothing.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    out /= std::string(part);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

std::string why(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "";
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

struct Entry {
  fs::path name;
  bool dir = false;
};

// Unpacks into `staging`; the names in order, each checked.
std::expected<std::vector<Entry>, std::string> unpack(std::span<const unsigned char> tar_gz, const fs::path& staging) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return std::unexpected("The update package is not a gzip tar file: " + why(a.get()));
  std::vector<Entry> entries;
  // Also holds folders that are only implied by a file's path, so a clash is found whichever entry
  // comes first.
  std::map<fs::path, bool> seen;  // name -> is a folder
  std::uint64_t total = 0, unpacked = 0;
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    // After a warning the header is still usable, so the entry is read on.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return std::unexpected("The update package is damaged: " + why(a.get()));
    const char* raw = archive_entry_pathname(e);
    const std::string shown = raw ? raw : "";
    auto name = safe_name(shown);
    if (!name) return std::unexpected("The update package names a file outside its tree: " + shown);
    if (archive_entry_hardlink(e) || archive_entry_symlink(e))
      return std::unexpected("The update package holds a link, which Quenvel does not install: " + shown);
    const auto type = archive_entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR)
      return std::unexpected("The update package holds something that is neither a file nor a folder: " + shown);
    if (name->empty()) continue;  // the tree's own root
    if (++total > kMaxEntries) return std::unexpected("The update package holds too many files");
    const bool dir = type == AE_IFDIR;
    if (auto it = seen.find(*name); it != seen.end()) {
      // Only a folder may come up again, for instance "bin/" after "bin/quenvel" already implied
      // it. A second file, or a file and a folder of one name, is refused.
      if (it->second != dir || !dir) return std::unexpected("The update package names " + shown + " twice");
      continue;
    }
    // A file's folders must not be files of the package.
    for (fs::path p = name->parent_path(); !p.empty(); p = p.parent_path()) {
      if (auto it = seen.find(p); it != seen.end() && !it->second)
        return std::unexpected("The update package names " + shown + " inside a file");
      // emplace leaves a known folder as it is. With "a/b" recorded, a later file "a" is then
      // caught by the lookup above.
      seen.emplace(p, true);
    }
    seen.emplace(*name, dir);
    const fs::path out = staging / *name;
    std::error_code ec;
    fs::create_directories(dir ? out : out.parent_path(), ec);
    if (ec) return std::unexpected("Could not unpack the update: " + ec.message());
    entries.push_back({*name, dir});
    if (dir) continue;
    // Only the question whether it is executable survives from the package; setuid and group or
    // world write bits are dropped.
    const mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
    // O_EXCL makes the open fail if the name exists in any form, so nothing is overwritten or
    // written through a link.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected("Could not unpack the update: " + std::string(std::strerror(errno)));
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t offset = 0;
    // Failures are collected here instead of returned at once, so that fd is closed on each path
    // out of the loop.
    std::string failure;
    for (;;) {
      int r = archive_read_data_block(a.get(), &buf, &len, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) {
        failure = "The update package is damaged: " + why(a.get());
        break;
      }
      // Counted across all files and before the write, so a small archive that expands hugely
      // stops at the cap.
      unpacked += len;
      if (unpacked > kMaxUnpackedBytes) {
        failure = "The update package unpacks to more than " + std::to_string(kMaxUnpackedBytes >> 30) + " GiB";
        break;
      }
      // The block's own offset is used because a sparse file may skip ranges; the gaps read as
      // zeros.
      if (::pwrite(fd, buf, len, offset) != static_cast<ssize_t>(len)) {
        failure = "Could not unpack the update: " + std::string(std::strerror(errno));
        break;
      }
    }
    // The contents are flushed before install_package renames the file over the old one.
    if (failure.empty() && ::fsync(fd) != 0) failure = "Could not unpack the update: " + std::string(std::strerror(errno));
    ::close(fd);
    if (!failure.empty()) return std::unexpected(failure);
  }
  return entries;
}

// Whether `p`, with every link in it followed, stays inside `root` (already resolved).
bool inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  // Resolves links in the part that exists and normalizes the rest, so folders not yet made can be
  // tested too.
  const fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return false;
  // Compares whole path parts: "/opt/quenvel2" is not inside "/opt/quenvel", though the text
  // begins alike. The root itself counts as inside.
  auto r = root.begin();
  for (auto it = real.begin(); r != root.end(); ++it, ++r)
    if (it == real.end() || *it != *r) return false;
  return true;
}

}  // namespace

// Works on the path text alone: "/opt/quenvel/bin/quenvel" gives "/opt/quenvel".
std::expected<fs::path, std::string> install_root(const fs::path& program) {
  const fs::path folder = program.parent_path();
  if (program.empty() || folder.filename() != "bin")
    return std::unexpected("Quenvel can't update itself here: " + folder.string() +
                           " is not the bin folder of an installed copy. Update it the way you installed it.");
  return folder.parent_path();
}

// Added files go first so that the new folders can become empty. Folders then go innermost first,
// since fs::remove takes only empty ones; a folder that gained other files stays.
void roll_back(const Installed& in) {
  std::error_code ec;
  for (const auto& f : in.added) fs::remove(f, ec);
  for (const auto& f : in.replaced) fs::rename(fs::path(f.string() + kOldSuffix), f, ec);
  for (auto it = in.made_dirs.rbegin(); it != in.made_dirs.rend(); ++it) fs::remove(*it, ec);
}

// After this, roll_back has no old versions left to put back.
void commit(const Installed& in) {
  std::error_code ec;
  for (const auto& f : in.replaced) fs::remove(fs::path(f.string() + kOldSuffix), ec);
}

std::expected<Installed, std::string> install_package(const fs::path& root_in, std::span<const unsigned char> tar_gz) {
  std::error_code ec;
  // inside compares against this path, so its links must be resolved first.
  const fs::path root = fs::canonical(root_in, ec);
  if (ec) return std::unexpected("Quenvel can't find its own folder " + root_in.string() + ": " + ec.message());
  // Staging lies in the root because rename can't cross file systems. mkdtemp fills in the X
  // characters in place.
  std::string templ = (root / ".quenvel-update-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    if (permission_error(errno)) return std::unexpected(cannot_update(root));
    return std::unexpected("Could not make a folder for the update in " + root.string() + ": " + std::strerror(errno));
  }
  const fs::path staging = templ;
  // Removes the staging folder on each return, success included; by then the files have been moved
  // out of it.
  struct Sweep {
    fs::path p;
    ~Sweep() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } sweep{staging};

  auto entries = unpack(tar_gz, staging);
  if (!entries) return std::unexpected(entries.error());
  const fs::path exe = fs::path("bin") / "quenvel";
  bool has_exe = false;
  for (const auto& e : *entries) has_exe = has_exe || (!e.dir && e.name == exe);
  if (!has_exe) return std::unexpected("The update package has no bin/quenvel");

  // Every target checked before anything moves: inside the tree, its folder writable.
  for (const auto& e : *entries) {
    const fs::path target = root / e.name;
    // If lib were a link to /usr/lib, "lib/x" would resolve outside the root and be refused.
    if (!inside(target.parent_path(), root))
      return std::unexpected("The update would write outside Quenvel's folder through a link: " + e.name.string());
    // symlink_status looks at the link itself, where status would follow it. A target that does
    // not exist passes this test and the next.
    auto st = fs::symlink_status(target, ec);
    if (!ec && fs::is_symlink(st))
      return std::unexpected("The update would replace a link in Quenvel's folder: " + e.name.string());
    if (!ec && fs::exists(st) && fs::is_directory(st) != e.dir)
      return std::unexpected("The update would replace a folder with a file, or a file with a folder: " + e.name.string());
    // access can't judge a folder that is still to be made, so this climbs to the nearest one that
    // exists. Renaming needs write permission on the folder, not on the file.
    fs::path existing = target.parent_path();
    while (!fs::exists(existing, ec) && existing != root) existing = existing.parent_path();
    if (::access(existing.c_str(), W_OK) != 0 && permission_error(errno)) return std::unexpected(cannot_update(existing));
  }

  Installed in;
  in.root = root;
  in.executable = root / exe;
  // Captures in by reference, so it undoes what was recorded up to the moment of the failure.
  auto undo = [&](const std::string& why) -> std::expected<Installed, std::string> {
    roll_back(in);
    return std::unexpected(why);
  };
  for (const auto& e : *entries) {
    const fs::path target = root / e.name;
    if (e.dir) {
      if (!fs::exists(target, ec)) {
        if (!fs::create_directory(target, ec) || ec)
          return undo(permission_error(ec.value()) ? cannot_update(target.parent_path())
                                                   : "Could not make " + target.string() + ": " + ec.message());
        in.made_dirs.push_back(target);
      }
      continue;
    }
    const fs::path staged = staging / e.name;
    // Folders of a file that the package does not list on their own.
    std::vector<fs::path> missing;
    // Collected innermost first and made in reverse: for "share/icons/a.png" with neither folder
    // there, share is made before share/icons. That keeps made_dirs in the order roll_back relies
    // on.
    for (fs::path p = target.parent_path(); p != root && !fs::exists(p, ec); p = p.parent_path()) missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!fs::create_directory(*it, ec) || ec)
        return undo(permission_error(ec.value()) ? cannot_update(it->parent_path())
                                                 : "Could not make " + it->string() + ": " + ec.message());
      in.made_dirs.push_back(*it);
    }
    if (fs::exists(fs::symlink_status(target, ec))) {
      const fs::path old = target.string() + kOldSuffix;
      // A leftover from an earlier install goes; only the version now in place can be brought back
      // afterwards.
      fs::remove(old, ec);
      if (::rename(target.c_str(), old.c_str()) != 0) {
        // Saved at once, since building the message may change errno.
        const int err = errno;
        return undo(permission_error(err) ? cannot_update(target.parent_path())
                                          : "Could not set aside " + target.string() + ": " + std::strerror(err));
      }
      // Recorded once the old file is aside, so roll_back restores it even if the next rename
      // fails.
      in.replaced.push_back(target);
    } else {
      in.added.push_back(target);
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
      const int err = errno;
      // The new file never arrived, so roll_back must not delete whatever has that name.
      if (in.added.size() && in.added.back() == target) in.added.pop_back();
      return undo(permission_error(err) ? cannot_update(target.parent_path())
                                        : "Could not put " + target.string() + " in place: " + std::strerror(err));
    }
  }
  return in;
}

}  // namespace update
