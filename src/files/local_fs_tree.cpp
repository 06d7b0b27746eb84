// Folder trees of this computer: the walk, relative paths, copy, move and delete. Links are
// symbolic links; a delete acts on a link itself, and only a copy's source is followed.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text.hpp"
#include "files/fs_text.hpp"
#include "files/local_fs.hpp"
#include "base/local_path.hpp"
#include "files/remote_fs.hpp"

namespace local_fs {

namespace {

using fs_text::sys_error;
using fs_text::shown;

// Owns a descriptor so that each early return closes it. Copying is disabled because two owners
// would close the same number twice, possibly hitting a file opened in between. A failed open's -1
// may be held and is not closed.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to the caller, who must close it. copy_one_local uses this to see the
  // result of close, which a destructor cannot report.
  int release() { return std::exchange(fd, -1); }
};

// The same for a directory stream. Closing it also closes the descriptor that dirfd returns, so
// that one must not be closed separately.
struct Dir {
  DIR* d = nullptr;
  explicit Dir(DIR* dir) : d(dir) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

std::optional<uint64_t> mtime_of(const struct stat& st) {
  // A time before 1970 is negative and would turn into a huge unsigned number, so it is given as
  // unknown.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

// The parts of a path split at "/", empty ones (repeated and trailing separators) dropped.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  // "/a//b/" gives "a" and "b". The last round sets `i` past the end, which stops the loop. The
  // leading slash leaves no trace in the result, so callers that care must test for it themselves.
  for (size_t i = 0; i <= p.size();) {
    size_t next = p.find('/', i);
    if (next == std::string_view::npos) next = p.size();
    if (next > i) out.push_back(p.substr(i, next - i));
    i = next + 1;
  }
  return out;
}

// Compares whole components, so "/a/bc" is not below "/a/b", while equal paths do count. It looks
// at text alone: links and ".." have to be resolved beforehand.
bool at_or_below(std::string_view inner, std::string_view outer) {
  const auto a = components(inner), b = components(outer);
  if (inner.starts_with('/') != outer.starts_with('/') || a.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Removes what the folder at `fd` holds; `fd` is consumed.
int empty_folder(int fd) {
  Dir dir(::fdopendir(fd));
  if (!dir.d) {
    // Saved before close, which may overwrite errno.
    const int e = errno;
    ::close(fd);
    return e;
  }
  while (auto* e = ::readdir(dir.d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Something else removed the entry after readdir listed it. The goal is reached, so ENOENT
      // is no failure here or at the two unlinkat calls below.
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      // Opened relative to the folder already held, not by path, so a parent renamed or swapped
      // meanwhile cannot redirect the delete.
      const int sub = ::openat(::dirfd(dir.d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return errno;
      // The call takes over `sub` and closes it. The folder must be empty before AT_REMOVEDIR can
      // succeed, and the first error ends the whole delete with what is already gone staying gone.
      if (int err = empty_folder(sub)) return err;
      if (::unlinkat(::dirfd(dir.d), e->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    } else if (::unlinkat(::dirfd(dir.d), e->d_name, 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string> canonical(const std::string& p) {
  // With a null buffer realpath allocates the result itself, so it has to be freed here.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

std::expected<void, int> remove_entry_at(int dirfd, const std::string& name) {
  struct stat st {};
  // Unlike entries met inside a folder, the named entry must exist: a missing one is reported as
  // ENOENT.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return std::unexpected(errno);
    return {};
  }
  // Opened without following: a folder swapped for a link meanwhile is not entered.
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  if (int err = empty_folder(fd)) return std::unexpected(err);
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(errno);
  return {};
}

// AT_FDCWD makes a relative path start at the working directory; an absolute one ignores it.
std::expected<void, int> remove_entry(const std::string& path) { return remove_entry_at(AT_FDCWD, path); }

std::expected<void, int> rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Just these two errors lead to the fallback. EEXIST, and EXDEV for a target on another file
  // system, go straight back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // The file system knows no such rename: a file is linked under the new name, which fails
  // when something is there, then unlinked under the old one.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) {
    // On Linux link() does not follow a symbolic link, so the link itself gets the new name and
    // not its target.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    if (::unlink(from.c_str()) != 0) return std::unexpected(errno);
    return {};
  }
  // A folder can't be linked; rename() itself refuses a target folder that is not empty and
  // any target that is not a folder.
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<Walk, std::string> walk_local(const std::string& root) {
  Walk out;
  struct Pending {
    // `path` is what opendir gets; `prefix` is the same folder relative to the root, empty for the
    // root itself.
    std::string path, prefix;
  };
  // An explicit stack replaces recursion, so deep trees do not use up the call stack and one
  // folder is open at a time. Folders come off in no useful order, which the sort at the end makes
  // up for.
  std::vector<Pending> stack{{root, ""}};
  while (!stack.empty()) {
    Pending folder = std::move(stack.back());
    stack.pop_back();
    Dir dir(::opendir(folder.path.c_str()));
    if (!dir.d) {
      // A folder below the root that can't be read is reported, not fatal.
      if (folder.prefix.empty()) return std::unexpected("Cannot open " + shown(folder.path) + ": " + sys_error(errno));
      // The folder's own entry was added when its parent was read, so it stays in the result as a
      // folder without contents.
      ++out.left_out;
      out.missed.push_back(folder.prefix);
      continue;
    }
    const int dfd = ::dirfd(dir.d);
    while (auto* e = ::readdir(dir.d)) {
      const std::string name(e->d_name);
      if (name == "." || name == "..") continue;
      // For reporting only, with bad bytes replaced. `entry.rel` below keeps the exact bytes,
      // because it is used to reach the file again.
      const std::string shown_rel =
          folder.prefix.empty() ? text::lossy_utf8(name) : folder.prefix + "/" + text::lossy_utf8(name);
      auto miss = [&] {
        ++out.left_out;
        out.missed.push_back(shown_rel);
      };
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !text::valid_utf8(name)) {
        miss();
        continue;
      }
      WalkEntry entry;
      entry.rel = folder.prefix.empty() ? name : folder.prefix + "/" + name;
      const bool link = S_ISLNK(st.st_mode);
      // Following the link overwrites `st`, so the type, size and time used from here on are those
      // of the target.
      if (link && ::fstatat(dfd, e->d_name, &st, 0) != 0) {
        miss();  // dangling
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (link) {
          miss();  // a folder behind a link is never entered
          continue;
        }
        entry.is_dir = true;
        entry.mtime = mtime_of(st);
        // Copies `entry.rel` before the entry is moved into the result further down; swapping the
        // two would push an empty prefix.
        stack.push_back({folder.path + "/" + name, entry.rel});
      } else if (S_ISREG(st.st_mode)) {
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.mtime = mtime_of(st);
      } else {
        miss();  // FIFOs, sockets and devices are no files to copy
        continue;
      }
      out.entries.push_back(std::move(entry));
      // Tested after adding, so a tree of exactly kWalkLimit entries passes and one more fails the
      // whole walk. Entries left out do not count towards it.
      if (out.entries.size() > sshclient::sftp::kWalkLimit)
        return std::unexpected(shown(root) + " has more than " + std::to_string(sshclient::sftp::kWalkLimit) +
                               " entries");
    }
  }
  // Bytewise order puts a folder before its contents, "a" before "a/b", which copy_local needs to
  // create parents first.
  sshclient::sftp::sort_walk(out.entries);
  return out;
}

std::expected<std::vector<std::string>, std::string> rel_parts(std::string_view rel) {
  std::vector<std::string> parts;
  for (size_t i = 0;; ) {
    size_t next = rel.find('/', i);
    if (next == std::string_view::npos) next = rel.size();
    const auto part = rel.substr(i, next - i);
    // An empty part covers an empty path, a leading or trailing slash and a doubled one. "a/b"
    // gives two parts; "/a", "a/", "a//b" and "a/../b" all fail, so no accepted path can climb out
    // of the root it is joined to.
    if (part.empty() || part == "." || part == "..")
      return std::unexpected("Unsafe relative path: " + std::string(rel));
    parts.emplace_back(part);
    if (next == rel.size()) break;
    i = next + 1;
  }
  return parts;
}

std::expected<std::string, std::string> rel_to_local(const std::string& root, std::string_view rel) {
  auto parts = rel_parts(rel);
  if (!parts) return std::unexpected(parts.error());
  // Only a NUL byte can't be in a name here.
  for (const auto& p : *parts)
    if (p.find('\0') != std::string::npos)
      return std::unexpected(shown(rel) + " has a name that can't be used on this computer");
  std::filesystem::path out(root);
  // No part contains a slash, so `/=` cannot take one for an absolute path and discard the root.
  for (const auto& p : *parts) out /= p;
  return out.string();
}

std::expected<std::string, std::string> rel_to_remote(std::string_view root, std::string_view rel) {
  // The parts are needed just for the check; the text is joined as it stands. Root "/" gives
  // "/a/b" and "/srv" gives "/srv/a/b", without a doubled slash.
  if (auto parts = rel_parts(rel); !parts) return std::unexpected(parts.error());
  if (!root.empty() && root.ends_with('/')) return std::string(root) + std::string(rel);
  return std::string(root) + "/" + std::string(rel);
}

Done copy_one_local(const std::string& from, const std::string& to) {
  const std::string cannot_read = "Cannot read " + shown(from) + ": ";
  // Not blocking at the open: a FIFO without a writer would hold the copy for ever.
  Fd src(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) return std::unexpected(cannot_read + sys_error(errno));
  struct stat st {};
  // Asked of the open descriptor, so type, time and permission bits belong to the very file that
  // is read, even if the path is replaced meanwhile.
  if (::fstat(src.fd, &st) != 0) return std::unexpected(cannot_read + sys_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(cannot_read + "Not a regular file");
  ::fcntl(src.fd, F_SETFL, ::fcntl(src.fd, F_GETFL) & ~O_NONBLOCK);
  // O_EXCL makes the open fail when anything is at `to`, a dangling link included. The file stays
  // private to the user while it fills and gets the source's bits at the end.
  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (dst.fd < 0) {
    if (errno == EEXIST) return std::unexpected("EEXIST: " + shown(to) + " already exists");
    return std::unexpected("Cannot write " + shown(to) + ": " + sys_error(errno));
  }
  const std::string cannot_copy = "Cannot copy " + shown(from) + ": ";
  char buf[131072];
  for (;;) {
    ssize_t n = ::read(src.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(cannot_copy + sys_error(errno));
    if (n == 0) break;
    // write may take less than it was given: if 100,000 of 131,072 bytes go through, the next
    // round starts there with 31,072 left.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(dst.fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(cannot_copy + sys_error(errno));
      off += w;
    }
  }
  // Set after the last write, which would otherwise move the modification time to now. UTIME_OMIT
  // leaves the access time alone.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  (void)::futimens(dst.fd, times);
  (void)::fchmod(dst.fd, st.st_mode & 0777);
  // A failed close can mean the data never reached the disk.
  if (::close(dst.release()) != 0) return std::unexpected(cannot_copy + sys_error(errno));
  return {};
}

std::optional<std::string> self_target_error(const std::string& from, const std::string& to) {
  struct stat src {};
  // A source that can't be read is not this check's concern; the caller's own lookup reports it
  // with the system error.
  if (::stat(from.c_str(), &src) != 0) return std::nullopt;
  const auto same = [&](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino;
  };
  if (same(to)) return std::string(kSourceItself);
  // Only a folder can have the target inside it, so for a file the comparison above settles it.
  if (!S_ISDIR(src.st_mode)) return std::nullopt;
  // The nearest existing parent of the target, resolved, and every folder above it.
  std::filesystem::path p = std::filesystem::path(to).parent_path();
  std::optional<std::string> near;
  // The target's parents may not exist yet. For "/a/new/x" without "new", "/a/new" does not
  // resolve and "/a" does, so the comparison starts there. An empty path stands for the working
  // directory.
  for (;; p = p.parent_path()) {
    if ((near = canonical(p.empty() ? "." : p.string())) || p.empty() || p == p.root_path()) break;
  }
  if (!near) return std::nullopt;
  // Climbs to the root comparing device and inode, which also finds the source where a differently
  // spelled path hides it. The root is its own parent, so the loop needs the explicit end.
  for (std::filesystem::path q(*near);; q = q.parent_path()) {
    if (same(q.string())) return "Can't copy or move " + shown(from) + " into itself";
    if (q == q.root_path() || q.empty()) break;
  }
  return std::nullopt;
}

std::optional<std::string> local_target_error(const std::string& from, const std::string& to) {
  for (const auto* p : {&from, &to})
    if (auto local = local_path::ensure_local("path", *p); !local) return local.error();
  if (from.empty() || !remote_fs::local_parent(from) || to.empty() || !remote_fs::local_parent(to))
    return "Refusing to copy or move " + shown(from);
  // A source that does not resolve is compared as written; the missing file is reported later by
  // the operation.
  const std::string source = canonical(from).value_or(from);
  std::string target = to;
  const auto parts = components(to);
  // The target usually does not exist, so its parent is resolved and the last name put back: with
  // "/h/l" linking to "/srv", "/h/l/new" becomes "/srv/new". A last part of "." or ".." is no
  // name, so then the whole path is resolved.
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    if (auto parent = canonical(remote_fs::local_parent(to)->empty() ? "." : *remote_fs::local_parent(to)))
      target = *parent + "/" + std::string(parts.back());
  } else if (auto whole = canonical(to)) {
    target = *whole;
  }
  // Compares the resolved text first; the inode check after it covers what text cannot show, such
  // as hard links.
  if (at_or_below(target, source)) return "Can't copy or move " + shown(from) + " into itself";
  return self_target_error(from, to);
}

Done copy_local(const std::string& from, const std::string& to) {
  if (auto refused = local_target_error(from, to)) return std::unexpected(*refused);
  struct stat st {};
  // Follows a link, so a link to a folder is copied as the folder's tree. The target below is
  // looked up without following, so even a dangling link there counts as taken.
  if (::stat(from.c_str(), &st) != 0) return std::unexpected("Cannot read " + shown(from) + ": " + sys_error(errno));
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return std::unexpected("EEXIST: " + shown(to) + " already exists");
  if (!S_ISDIR(st.st_mode)) return copy_one_local(from, to);
  // The tree is read completely before anything is created, so an unreadable root or too many
  // entries leaves no target behind.
  auto tree = walk_local(from);
  if (!tree) return std::unexpected(tree.error());
  if (::mkdir(to.c_str(), 0777) != 0) return std::unexpected("Cannot create " + shown(to) + ": " + sys_error(errno));
  // Relies on the walk's order: each folder is made before the entries inside it. The new names go
  // through rel_to_local again, which keeps them below `to`.
  for (const auto& e : tree->entries) {
    auto source = rel_to_local(from, e.rel);
    if (!source) return std::unexpected(source.error());
    auto target = rel_to_local(to, e.rel);
    if (!target) return std::unexpected(target.error());
    if (e.is_dir) {
      if (::mkdir(target->c_str(), 0777) != 0)
        return std::unexpected("Cannot create " + shown(*target) + ": " + sys_error(errno));
    } else if (auto copied = copy_one_local(*source, *target); !copied) {
      return copied;
    }
  }
  return {};
}

Done move_local(const std::string& from, const std::string& to) {
  if (auto refused = local_target_error(from, to)) {
    std::string m = *refused;
    // The shared check words its refusal for both operations. The phrase is 12 characters long,
    // and each replacement shortens the text, so the loop ends.
    for (size_t at; (at = m.find("copy or move")) != std::string::npos;) m.replace(at, 12, "move");
    return std::unexpected(m);
  }
  if (remote_fs::is_protected_local(from)) return std::unexpected("Refusing to move " + shown(from));
  const std::string cannot = "Cannot move " + shown(from) + ": ";
  struct stat st {};
  // Looks at the entry itself, so a dangling link can be moved as well.
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(cannot + sys_error(errno));
  // A target on another file system fails here with its system error; there is no copying and
  // deleting instead.
  if (auto moved = rename_noreplace(from, to); !moved) {
    if (moved.error() == EEXIST) return std::unexpected("EEXIST: " + shown(to) + " already exists");
    return std::unexpected(cannot + sys_error(moved.error()));
  }
  return {};
}

Done delete_local(const std::string& path) {
  const std::string refused = "Refusing to delete " + shown(path);
  if (path.empty() || remote_fs::is_protected_local(path)) return std::unexpected(refused);
  // Protection is tested on the path as given and as resolved, so a link that leads to a protected
  // folder or to the home folder is refused too. A dangling link does not resolve and is tested as
  // written.
  const std::string resolved = canonical(path).value_or(path);
  if (remote_fs::is_protected_local(resolved) || resolved == canonical(remote_fs::home_dir()).value_or(""))
    return std::unexpected(refused);
  const std::string cannot = "Cannot delete " + shown(path) + ": ";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(cannot + sys_error(errno));
  // Gets `path` and not `resolved`, or deleting a link would remove what it points to.
  if (auto removed = remove_entry(path); !removed) return std::unexpected(cannot + sys_error(removed.error()));
  return {};
}

}  // namespace local_fs
