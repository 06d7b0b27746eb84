// What a transfer job copies, built once from a stat of both roots and one walk (or, for a
// folder sync, from the entries the page chose), so that a stopped job can continue by index.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/blocking.hpp"
#include "files/local_fs.hpp"
#include "shell/app.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace transfers {

// Adds up the sizes recorded when the plan was built, without touching either side again. Folders
// add nothing, so a plan of folders alone, or an empty one, gives 0.
uint64_t Plan::total() const {
  uint64_t t = 0;
  for (const auto& f : files) t += f.size;
  return t;
}

namespace {

// The metadata of a local path, links followed; the errno when there is none.
struct LocalMeta {
  // Both stay false for a FIFO, socket or device, which is how upload_plan tells them from what it
  // can copy.
  bool is_dir = false, is_regular = false;
  uint64_t size = 0;
  std::optional<uint64_t> mtime;
};
std::expected<LocalMeta, int> local_meta(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  LocalMeta m;
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_regular = S_ISREG(st.st_mode);
  m.size = static_cast<uint64_t>(st.st_size);
  // A time before 1970 is negative, and casting -1 to uint64_t would give 18446744073709551615, so
  // mtime is left empty instead.
  if (st.st_mtime >= 0) m.mtime = static_cast<uint64_t>(st.st_mtime);
  return m;
}

// A walk into folders to create and files to copy, under the two roots.
Result<Plan> from_walk(const sshclient::sftp::Walk& walk, const std::string& local_root, const std::string& remote_root,
                       Direction d) {
  Plan plan;
  plan.skipped = walk.left_out;
  plan.target_root = d == Direction::Download ? local_root : remote_root;
  // The target root goes in ahead of the entries, which keep the order of the walk, so working
  // from the front meets the root before anything below it.
  if (d == Direction::Download) plan.local_dirs.push_back(local_root);
  else plan.remote_dirs.push_back(remote_root);
  auto source_path = [&](const std::string& rel) {
    return d == Direction::Download ? local_fs::rel_to_remote(remote_root, rel) : local_fs::rel_to_local(local_root, rel);
  };
  plan.source_dirs.push_back(d == Direction::Download ? remote_root : local_root);
  for (const auto& rel : walk.missed) {
    auto p = source_path(rel);
    // A missed path that can't be mapped is kept in its relative form. It is only reported, so it
    // doesn't fail the plan the way an unmappable entry does below.
    plan.source_missed.push_back(p ? *p : rel);
  }
  for (const auto& e : walk.entries) {
    if (e.is_dir) {
      // A folder is listed twice: here under its source path, and further down under its target
      // path in local_dirs or remote_dirs.
      auto p = source_path(e.rel);
      if (!p) return std::unexpected(p.error());
      plan.source_dirs.push_back(std::move(*p));
    }
    std::string local, remote;
    if (d == Direction::Download) {
      auto l = local_fs::rel_to_local(local_root, e.rel);
      if (!l) return std::unexpected(l.error());
      local = std::move(*l);
      if (e.is_dir) {
        plan.local_dirs.push_back(std::move(local));
        // The source path of a folder is already in source_dirs, so only a file goes on to have
        // its second path worked out.
        continue;
      }
      auto r = local_fs::rel_to_remote(remote_root, e.rel);
      if (!r) return std::unexpected(r.error());
      remote = std::move(*r);
    } else {
      auto r = local_fs::rel_to_remote(remote_root, e.rel);
      if (!r) return std::unexpected(r.error());
      remote = std::move(*r);
      if (e.is_dir) {
        plan.remote_dirs.push_back(std::move(remote));
        continue;
      }
      auto l = local_fs::rel_to_local(local_root, e.rel);
      if (!l) return std::unexpected(l.error());
      local = std::move(*l);
    }
    // Local comes before remote whatever the direction. Both are strings, so swapping them would
    // still compile.
    plan.files.push_back(FileOp{e.mtime, std::move(local), std::move(remote), e.size});
  }
  return plan;
}

// A plan of one file, with no folders and no target root. The caller's stat only covers the moment
// it was made, so the ban on overwriting is also carried in the plan as exclusive.
Plan single(std::optional<uint64_t> mtime, std::string local, std::string remote, uint64_t size, bool overwrite) {
  Plan plan;
  plan.files.push_back(FileOp{mtime, std::move(local), std::move(remote), size});
  plan.exclusive = !overwrite;
  return plan;
}

std::string eexist(const std::string& path) { return "EEXIST: " + path + " already exists"; }

}  // namespace

asio::awaitable<Result<Plan>> download_plan(Endpoint ep, std::string remote, std::string local, bool overwrite) {
  auto checking = ep.self_target(local, remote, false);
  if (auto refused = co_await std::move(checking)) co_return std::unexpected(*refused);
  auto looking = ep.stat(remote);
  auto there = co_await std::move(looking);
  if (!there) co_return std::unexpected(there.error());
  // The answer has two layers: an error means the stat itself failed, while a success holding
  // nothing means the path doesn't exist.
  if (!*there) co_return std::unexpected(remote + ": No such file or directory");
  const auto target = local_meta(local);
  if (!(*there)->is_directory) {
    // Tested before overwrite is considered, since overwrite lets a file replace a file but never
    // a folder.
    if (target && target->is_dir) co_return std::unexpected(local + " is a folder");
    if (target && !overwrite) co_return std::unexpected(eexist(local));
    co_return single((*there)->mtime, local, remote, (*there)->size, overwrite);
  }
  if (target && !target->is_dir) co_return std::unexpected(local + " already exists and is not a folder");
  if (target && !overwrite) co_return std::unexpected(eexist(local));
  // Only the stat above tells whether the remote path is a folder, so this refusal can't come
  // earlier. Single files have already returned and aren't affected.
  if (ep.is_openssh()) co_return std::unexpected(std::string(kFolderRefusal));
  auto walking = ep.walk(remote);
  auto walk = co_await std::move(walking);
  if (!walk) co_return std::unexpected(walk.error());
  co_return from_walk(*walk, local, remote, Direction::Download);
}

asio::awaitable<Result<Plan>> upload_plan(Endpoint ep, std::string local, std::string remote, bool overwrite) {
  const auto source = local_meta(local);
  if (!source) co_return std::unexpected("Cannot read " + local + ": " + std::strerror(source.error()));
  // A FIFO, socket or device would hang the reader or never end.
  if (!source->is_dir && !source->is_regular) co_return std::unexpected(local + " is not a regular file");
  // Refused before the remote target is looked at: a folder can't go over this engine at all.
  if (source->is_dir && ep.is_openssh()) co_return std::unexpected(std::string(kFolderRefusal));
  auto checking = ep.self_target(local, remote, true);
  if (auto refused = co_await std::move(checking)) co_return std::unexpected(*refused);
  auto looking = ep.stat(remote);
  auto there = co_await std::move(looking);
  if (!there) co_return std::unexpected(there.error());
  // Refers into there, which lives in the coroutine frame and so outlasts the later co_await.
  const auto& target = *there;
  if (!source->is_dir) {
    if (target && target->is_directory) co_return std::unexpected(remote + " is a folder");
    if (target && !overwrite) co_return std::unexpected(eexist(remote));
    co_return single(source->mtime, local, remote, source->size, overwrite);
  }
  if (target && !target->is_directory) co_return std::unexpected(remote + " already exists and is not a folder");
  if (target && !overwrite) co_return std::unexpected(eexist(remote));
  // The walk runs on the blocking pool, off the coroutine's own thread. The closure captures local
  // by value and so owns its copy of the path.
  auto job = shell::run_blocking(ep.app->runtime().blocking(), [local] { return local_fs::walk_local(local); });
  auto walk = co_await std::move(job);
  if (!walk) co_return std::unexpected(walk.error());
  co_return from_walk(*walk, local, remote, Direction::Upload);
}

// Nothing is looked up on either side: sizes and times are taken from the items as given. One path
// that can't be mapped fails the whole plan.
Result<Plan> sync_plan(const std::vector<std::string>& dirs, const std::vector<SyncItem>& files,
                       const std::string& local_root, const std::string& remote_root, Direction d) {
  Plan plan;
  const bool down = d == Direction::Download;
  plan.target_root = down ? local_root : remote_root;
  for (const auto& rel : dirs) {
    auto p = down ? local_fs::rel_to_local(local_root, rel) : local_fs::rel_to_remote(remote_root, rel);
    if (!p) return std::unexpected(p.error());
    (down ? plan.local_dirs : plan.remote_dirs).push_back(std::move(*p));
  }
  for (const auto& item : files) {
    auto l = local_fs::rel_to_local(local_root, item.rel);
    if (!l) return std::unexpected(l.error());
    auto r = local_fs::rel_to_remote(remote_root, item.rel);
    if (!r) return std::unexpected(r.error());
    plan.files.push_back(FileOp{item.mtime, std::move(*l), std::move(*r), item.size});
  }
  if (down) {
    // Every folder between the root and a file, so that each is looked at before anything goes
    // below it.
    std::vector<fs::path> folders(plan.local_dirs.begin(), plan.local_dirs.end());
    // Lengths are compared below, so a trailing slash would matter: "/d/x/" has 5 characters and
    // its folder "/d/x" only 4, which would leave the root out. A root of "/" is kept whole.
    std::string root = fs::path(local_root).lexically_normal().string();
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    for (const auto& f : plan.files) {
      for (fs::path parent = fs::path(f.local).parent_path(); parent.lexically_normal().string().size() >= root.size();
           parent = parent.parent_path()) {
        // Files in the same folder share their parents, so each is added once. With root "/d/x",
        // the file "/d/x/a/f" adds "/d/x/a" and "/d/x", then stops at "/d", which is shorter than
        // the root.
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
        // The parent of "/" is "/" again, so with that root the length test alone would never end
        // the loop.
        if (parent == parent.parent_path()) break;
      }
    }
    // Paths compare part by part, which puts a folder ahead of everything inside it.
    std::sort(folders.begin(), folders.end());
    plan.local_dirs.clear();
    for (const auto& f : folders) plan.local_dirs.push_back(f.string());
  } else {
    // Unlike the download side, the root itself is not added, because a parent must be longer than
    // it. With root "/r", the file "/r/a/f" adds "/r/a" and stops at "/r".
    std::vector<std::string> parents;
    for (const auto& f : plan.files)
      for (auto parent = remote_fs::parent_of_remote(f.remote); parent && parent->size() > remote_root.size();
           parent = remote_fs::parent_of_remote(*parent))
        parents.push_back(*parent);
    // Sorting has to come first, as unique drops only equal neighbours.
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (auto& p : parents)
      if (std::find(plan.remote_dirs.begin(), plan.remote_dirs.end(), p) == plan.remote_dirs.end())
        plan.remote_dirs.push_back(std::move(p));
    // The parents were appended after the chosen folders, so the list is sorted again. A string
    // sorts before any longer one it begins, so "/r/a" comes before "/r/a/b".
    std::sort(plan.remote_dirs.begin(), plan.remote_dirs.end());
  }
  return plan;
}

}  // namespace transfers
