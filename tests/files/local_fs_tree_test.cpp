// Local trees made by the test: links to files and folders, a loop, a FIFO and a socket, a
// read-only file, and a tmpfs for a move to another file system.
#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "files/local_fs.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// The error, or `ok` on success.
template <class T>
std::string error_of(const std::expected<T, std::string>& r, std::string ok = "") {
  // Pass an `ok` that no error message equals, so that an unexpected success shows up as a
  // mismatch.
  return r ? ok : r.error();
}


using peers::read_file;

void make_socket(const fs::path& p) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must fit in `sun_path`; a longer one would be cut, and the socket would appear under
  // another name.
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
  // Binding is what creates the entry on disk, and it stays there after the close.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
  ::close(s);
}

// A tree with every kind of entry: what a walk lists and what it leaves out.
fs::path odd_tree(const std::string& name) {
  // The tree sits one level below the scratch folder, so tests can put copies and outside folders
  // beside it.
  const fs::path root = testsupport::scratch_dir(name) / "src";
  fs::create_directories(root / "a" / "c");
  // Next to "a" to pin down the order of the listing: "-" sorts before "/", so "a-b" comes between
  // "a" and "a/c".
  fs::create_directories(root / "a-b");
  peers::write_file(root / "a" / "c" / "deep.txt", "deep", 0644);
  peers::write_file(root / "file.txt", "hello", 0644);
  ::chmod((root / "file.txt").c_str(), 0640);
  // A fixed, long past time, which no file written during the test could have by chance.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (root / "file.txt").c_str(), old, 0);
  peers::write_file(root / "readonly.txt", "ro", 0644);
  ::chmod((root / "readonly.txt").c_str(), 0444);
  fs::create_symlink("file.txt", root / "to-file");
  fs::create_symlink("a", root / "to-folder");
  fs::create_symlink("nowhere", root / "dangling");
  // The target is relative to the link's own folder, so it leads from "a" back to the root; a walk
  // that followed it would never end.
  fs::create_symlink("..", root / "a" / "loop");
  ::mkfifo((root / "fifo").c_str(), 0600);
  fs::create_symlink("fifo", root / "to-fifo");
  make_socket(root / "sock");
  // The byte 0xFF occurs in no UTF-8 text, so this name cannot be passed on as it is.
  peers::write_file(root / "bad\xff name", "x", 0644);
  return root;
}

}  // namespace

TEST(LocalTrees, WalkListsFilesAndFoldersAndCountsWhatItLeavesOut) {
  const fs::path root = odd_tree("walk");
  auto walk = local_fs::walk_local(root.string());
  ASSERT_TRUE(walk) << walk.error();
  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& e : walk->entries) listed.emplace_back(e.rel, e.is_dir);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"a", true},          {"a-b", true},          {"a/c", true},    {"a/c/deep.txt", false},
      {"file.txt", false},  {"readonly.txt", false}, {"to-file", false},
  };
  // Compares the order as well as the entries: paths come in byte order, each folder before what
  // it holds.
  EXPECT_EQ(listed, expected);
  // to-folder, dangling, a/loop, fifo, to-fifo, sock and the name that is not UTF-8.
  EXPECT_EQ(walk->left_out, 7u);
  // Sorted in a copy, so the test does not depend on the order in which the walk meets what it
  // leaves out.
  auto missed = walk->missed;
  std::sort(missed.begin(), missed.end());
  EXPECT_EQ(missed, (std::vector<std::string>{"a/loop", "bad\xEF\xBF\xBD name", "dangling", "fifo", "sock", "to-fifo",
                                              "to-folder"}));
  // Entry 6 is "to-file". It reports the 5 bytes and the old time of file.txt, so the walk looks
  // through a link to a file.
  const auto& link = walk->entries[6];
  EXPECT_EQ(link.size, 5u);
  EXPECT_EQ(link.mtime, 1000000000u);

  for (const fs::path& bad : {root / "missing", root / "file.txt"}) {
    auto r = local_fs::walk_local(bad.string());
    ASSERT_FALSE(r) << bad;
    // Only the start is compared, because the two paths fail for different reasons: one does not
    // exist, the other is no folder.
    EXPECT_TRUE(r.error().starts_with("Cannot open " + bad.string() + ": ")) << r.error();
  }
}

TEST(LocalTrees, RelativePathsAreCheckedAndJoined) {
  // An empty `error` marks a path that is accepted. Backslashes, colons and wildcards are ordinary
  // characters here. Empty parts, "." and ".." are refused, which also rules out a slash at either
  // end.
  struct Case {
    const char* rel;
    std::string local, remote_slash, remote_plain, error;
  } cases[] = {
      {"a/b c", "/r/a/b c", "/x/a/b c", "/x/a/b c", ""},
      {"w\\i:n*d?o\"w<s>|", "/r/w\\i:n*d?o\"w<s>|", "/x/w\\i:n*d?o\"w<s>|", "/x/w\\i:n*d?o\"w<s>|", ""},
      {"", "", "", "", "Unsafe relative path: "},
      {"/a", "", "", "", "Unsafe relative path: /a"},
      {"a/", "", "", "", "Unsafe relative path: a/"},
      {"a//b", "", "", "", "Unsafe relative path: a//b"},
      {"a/../b", "", "", "", "Unsafe relative path: a/../b"},
      {"./a", "", "", "", "Unsafe relative path: ./a"},
  };
  for (const auto& c : cases) {
    // The remote base is tried with and without a slash at its end; both must give exactly one
    // slash before the relative path.
    auto local = local_fs::rel_to_local("/r", c.rel);
    auto slash = local_fs::rel_to_remote("/x/", c.rel);
    auto plain = local_fs::rel_to_remote("/x", c.rel);
    if (c.error.empty()) {
      EXPECT_EQ(local.value_or("?"), c.local) << c.rel;
      EXPECT_EQ(slash.value_or("?"), c.remote_slash) << c.rel;
      EXPECT_EQ(plain.value_or("?"), c.remote_plain) << c.rel;
    } else {
      for (const auto* r : {&local, &slash, &plain}) EXPECT_EQ(error_of(*r), c.error) << c.rel;
    }
  }
  // An empty remote base acts as the root.
  EXPECT_EQ(local_fs::rel_to_remote("", "a").value_or("?"), "/a");
  // The length is given because the literal would otherwise be read only up to its NUL. Such a
  // path gets its own message, not the "Unsafe relative path" one.
  const std::string nul("a/b\0c", 5);
  EXPECT_EQ(error_of(local_fs::rel_to_local("/r", nul), ""), nul + " has a name that can't be used on this computer");
}

TEST(LocalTrees, FolderCopyKeepsFilesTimesAndModesAndSkipsWhatIsNoFile) {
  const fs::path root = odd_tree("copy");
  const fs::path to = root.parent_path() / "dst";
  ASSERT_EQ(error_of(local_fs::copy_local(root.string(), to.string()), "ok"), "ok");
  EXPECT_EQ(read_file(to / "a" / "c" / "deep.txt"), "deep");
  // A link to a file arrives as a regular file with the target's content; links to folders are
  // skipped.
  EXPECT_EQ(read_file(to / "to-file"), "hello");
  EXPECT_FALSE(fs::is_symlink(to / "to-file"));
  for (const char* gone : {"to-folder", "dangling", "a/loop", "fifo", "to-fifo", "sock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / gone))) << gone;
  struct stat st {};
  ASSERT_EQ(::stat((to / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // The copy has exactly the mode of its source, 0640, and not one that depends on the umask.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((to / "readonly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  // A FIFO as the source is refused at once instead of waiting for a writer.
  const auto fifo = (root / "fifo").string(), out = (root.parent_path() / "fifo-copy").string();
  EXPECT_EQ(error_of(local_fs::copy_local(fifo, out), ""), "Cannot read " + fifo + ": Not a regular file");
  // rfind from position 0 tests for the beginning only, which leaves the reason open for a socket.
  EXPECT_EQ(error_of(local_fs::copy_one_local((root / "sock").string(), out), "").rfind("Cannot read ", 0), 0u);
}

TEST(LocalTrees, CopyAndMoveRefusals) {
  const fs::path root = odd_tree("refusals");
  const std::string src = root.string(), file = (root / "file.txt").string();
  const std::string inside = (root / "a" / "new").string(), dangling = (root / "dangling").string();
  // The rows share one tree, so each refusal must leave it unchanged for the next. A dangling link
  // as the target counts as existing although nothing is behind it, and a slash after the source
  // path does not hide that both are the same folder.
  struct Case {
    std::string from, to, copy_error, move_error;
  } cases[] = {
      {src, inside, "Can't copy or move " + src + " into itself", "Can't move " + src + " into itself"},
      {src, src, "Can't copy or move " + src + " into itself", "Can't move " + src + " into itself"},
      {src, src + "/", "Can't copy or move " + src + " into itself", "Can't move " + src + " into itself"},
      {file, (root / "readonly.txt").string(), "EEXIST: " + (root / "readonly.txt").string() + " already exists",
       "EEXIST: " + (root / "readonly.txt").string() + " already exists"},
      {file, dangling, "EEXIST: " + dangling + " already exists", "EEXIST: " + dangling + " already exists"},
      {"/", inside, "Refusing to copy or move /", "Refusing to move /"},
      {file, "/", "Refusing to copy or move " + file, "Refusing to move " + file},
      {"", inside, "Refusing to copy or move ", "Refusing to move "},
      {"//server/share/x", inside,
       "The path //server/share/x is on another computer or is a device path; only files on this computer can be used",
       "The path //server/share/x is on another computer or is a device path; only files on this computer can be used"},
      {(root / "none").string(), (root / "n2").string(), "Cannot read " + (root / "none").string() + ": No such file or directory",
       "Cannot move " + (root / "none").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(local_fs::copy_local(c.from, c.to), "copied"), c.copy_error) << c.from << " -> " << c.to;
    EXPECT_EQ(error_of(local_fs::move_local(c.from, c.to), "moved"), c.move_error) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(read_file(root / "readonly.txt"), "ro");  // never replaced
  EXPECT_TRUE(fs::is_symlink(root / "dangling"));
  const char* home = std::getenv("HOME");
  // This is the real home folder of whoever runs the test, and HOME must be set for it.
  EXPECT_EQ(error_of(local_fs::move_local(home, (root / "home-moved").string()), ""), std::string("Refusing to move ") + home);
}

TEST(LocalTrees, MoveRenamesInOneStepAndNotAcrossFileSystems) {
  const fs::path root = odd_tree("move");
  ASSERT_EQ(error_of(local_fs::move_local((root / "a").string(), (root / "moved").string()), "ok"), "ok");
  EXPECT_EQ(read_file(root / "moved" / "c" / "deep.txt"), "deep");
  EXPECT_FALSE(fs::exists(root / "a"));
  // A link is renamed as a link, so a missing target does not matter.
  ASSERT_EQ(error_of(local_fs::move_local((root / "dangling").string(), (root / "dangling2").string()), "ok"), "ok");
  EXPECT_TRUE(fs::is_symlink(root / "dangling2"));

  // The process id keeps runs at the same time from using the same name.
  const fs::path shm = "/dev/shm/quenvel-test-move-" + std::to_string(::getpid());
  ASSERT_TRUE(fs::is_directory("/dev/shm"));
  const std::string from = (root / "file.txt").string();
  // This needs /dev/shm to be on another file system than the scratch folder. The move is a rename
  // alone: it reports the error rather than falling back to copying, and leaves the source whole
  // and nothing at the target.
  EXPECT_EQ(error_of(local_fs::move_local(from, shm.string()), ""), "Cannot move " + from + ": Invalid cross-device link");
  EXPECT_FALSE(fs::exists(shm));
  EXPECT_EQ(read_file(from), "hello");
}

TEST(LocalTrees, DeleteRemovesLinksThemselvesAndRefusesTheHomeAndTheRoot) {
  const fs::path root = odd_tree("delete");
  // Removes the link and not the folder "a" it points to, whose file is read back next.
  ASSERT_EQ(error_of(local_fs::delete_local((root / "to-folder").string()), "ok"), "ok");
  EXPECT_EQ(read_file(root / "a" / "c" / "deep.txt"), "deep");
  // A folder holding a link to a folder outside it: the outside stays whole.
  const fs::path outside = root.parent_path() / "outside";
  fs::create_directories(outside);
  peers::write_file(outside / "keep.txt", "keep", 0644);
  fs::create_symlink(outside, root / "a" / "out");
  // The tree still holds the loop back to its own root, the read-only file, the FIFO and the
  // socket; none of them may stop the removal.
  ASSERT_EQ(error_of(local_fs::delete_local(root.string()), "ok"), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  const std::string home = std::getenv("HOME");
  fs::create_symlink(home, outside / "home-link");
  // The home is recognised with a slash after it and also through a link. Other links are simply
  // removed, as above, but one that leads to the home is refused.
  for (const std::string& refused : {std::string(""), std::string("/"), home, home + "/", (outside / "home-link").string()})
    EXPECT_EQ(error_of(local_fs::delete_local(refused), ""), "Refusing to delete " + refused) << refused;
  EXPECT_TRUE(fs::is_directory(home));
  const std::string missing = (outside / "missing").string();
  // Deleting something that does not exist is an error, not a silent success.
  EXPECT_EQ(error_of(local_fs::delete_local(missing), ""), "Cannot delete " + missing + ": No such file or directory");
}
