// The records of the session file commands and their pure functions, the SFTP path and
// attribute rules, and the local back end on real folders of this machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/tools.hpp"
#include "files/remote_fs.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/sftp.hpp"
#include "registry/state.hpp"
#include "support/process.hpp"

using namespace remote_fs;
namespace sftp = sshclient::sftp;

namespace {
// Fills just what sorting looks at; the other fields keep their defaults, which the JSON check
// below relies on.
RemoteFileItem row(std::string name, bool dir) {
  RemoteFileItem r;
  r.name = std::move(name);
  r.is_directory = dir;
  return r;
}
// Marks folders with "d:", so one comparison of lists checks both the order and the kind of each
// row.
std::vector<std::string> names(const std::vector<RemoteFileItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back((i.is_directory ? "d:" : "") + i.name);
  return out;
}
// Sets HOME for the life of the object.
struct Home {
  // Remembers the old value before changing it. A null argument removes HOME, which is a different
  // case from an empty value.
  explicit Home(const char* value) {
    if (const char* h = std::getenv("HOME")) old = h;
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
  }
  // Objects in one scope end in reverse order, so an inner one restores the outer one's value
  // before the outer one restores the original.
  ~Home() {
    if (old) ::setenv("HOME", old->c_str(), 1);
    else ::unsetenv("HOME");
  }
  // Empty when HOME was not set at the start; the destructor then removes it again.
  std::optional<std::string> old;
};
}  // namespace

TEST(RemoteFsRecords, DatesNamesJoinsAndParents) {
  // The times are UTC and the seconds are cut off. 951825600 falls on 29 February 2000, a leap day
  // in a year that divides by 400. The last two rows are one second apart and show that a
  // five-digit year is written in full.
  for (auto [secs, text] : std::vector<std::pair<uint64_t, std::string>>{
           {0, "1970-01-01 00:00"}, {1700000000, "2023-11-14 22:13"}, {951825600, "2000-02-29 12:00"},
           {253402300799, "9999-12-31 23:59"}, {253402300800, "10000-01-01 00:00"}})
    EXPECT_EQ(format_unix_time(secs), text) << secs;

  const std::optional<std::string> none;
  // No extension and an empty one are different answers: ".bashrc" has none, as its only dot comes
  // first, and "notes." has an empty one. The case is kept, and a byte that is not UTF-8 becomes
  // the replacement character, written here as its three bytes.
  for (auto [name, ext] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"archive.tar.gz", "gz"}, {"Photo.JPG", "JPG"}, {".bashrc", none}, {"notes.", ""},
           {"Makefile", none}, {"dir/x.txt", "txt"}, {"a\\b.c", "c"}, {"..", none}, {"x.\xff", "\xEF\xBF\xBD"}})
    EXPECT_EQ(extension_of(name), ext) << name;

  // The root already ends in a slash and gets no second one; an empty folder is treated like the
  // root.
  EXPECT_EQ(join_remote("/", "etc"), "/etc");
  EXPECT_EQ(join_remote("/home/ann", "a b.txt"), "/home/ann/a b.txt");
  EXPECT_EQ(join_remote("", "x"), "/x");

  // Trailing slashes are dropped first, so "/home/ann/" gives "/home". After that one slash and
  // the last name are cut, which leaves "/a/" for "/a//b". A bare name like "docs" has no parent.
  for (auto [path, parent] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/", none}, {"", none}, {"///", none}, {"/home", "/"}, {"/home/ann/", "/home"}, {"docs", none},
           {"a/b", "a"}, {"/a//b", "/a/"}})
    EXPECT_EQ(parent_of_remote(path), parent) << path;

  // Holds names that differ just in case, accented letters in both cases and two folders, in mixed
  // order.
  std::vector<RemoteFileItem> rows = {row("b", false), row("A", false), row("z", true), row("a", false),
                                      row("B", true), row("Éa", false), row("éb", false), row("Readme", false),
                                      row("README", false), row("ab", false)};
  sort_items(rows);
  // Folders come first and case is ignored. "Readme" and "README" are then equal and keep the
  // order they were put in, where a comparison of bytes would swap them. The accented names follow
  // the plain letters, and "Éa" stands before "éb" because of its second letter.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"d:B", "d:z", "A", "a", "ab", "b", "Readme", "README", "Éa", "éb"}));

  RemoteFileItem plain = row("Makefile", false);
  // The keys in the records' own order.
  nlohmann::ordered_json j = plain;
  // Fixes the order of the keys as well as their names. Fields without a value are written as null
  // and not left out.
  EXPECT_EQ(j.dump(), R"({"name":"Makefile","path":"","is_directory":false,"size":0,"permissions":"",)"
                      R"("modified":"","mtime":null,"owner":"","extension":null})");
  nlohmann::ordered_json l = DirectoryListing{"/", std::nullopt, {}};
  EXPECT_EQ(l.dump(), R"({"path":"/","parent":null,"items":[]})");
  nlohmann::ordered_json p = PathInfo{"/x", false, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(p.dump(), R"({"path":"/x","is_directory":false,"size":3,"mtime":null,"mode":null})");
}

TEST(RemoteFsRecords, TextCheck) {
  EXPECT_EQ(check_text("").value(), "");
  // A byte order mark and Windows line ends pass through unchanged, so opening and saving a file
  // doesn't alter them.
  EXPECT_EQ(check_text("\xEF\xBB\xBFline\r\n").value(), "\xEF\xBB\xBFline\r\n");
  const std::string binary = "This looks like a binary file and can't be opened in the editor";
  // The length is given because the constructor would otherwise stop at the zero byte and check
  // just "ok".
  EXPECT_EQ(check_text(std::string("ok\0ok", 5)).error(), binary);
  // These bytes are not valid UTF-8 either, so the answer shows that the search for zero bytes
  // takes precedence.
  EXPECT_EQ(check_text(std::string("\xFF\xFEh\0i\0", 6)).error(), binary) << "UTF-16 counts as binary";
  // The last byte opens a longer UTF-8 sequence that never continues. There is no zero byte, so
  // the text is refused for its encoding.
  EXPECT_EQ(check_text("caf\xE9").error(), "File is not valid UTF-8 text");
  EXPECT_EQ(too_large(5242881), "File is too large to edit (5242881 bytes, limit 5242880)");
}

TEST(RemoteFsListing, LsLinesTable) {
  // One line of a listing and the row it must give; an empty value means that the line is skipped.
  struct Case {
    std::string line;
    std::optional<RemoteFileItem> want;
  };
  // Builds the expected row with its path below /srv/, the folder that the loop passes to the
  // parser.
  auto item = [](std::string name, bool dir, uint64_t size, std::string perms, std::string modified,
                 std::optional<uint64_t> mtime, std::string owner, std::optional<std::string> ext) {
    RemoteFileItem r{name, "/srv/" + name, dir, size, perms, modified, mtime, owner, ext};
    return std::optional<RemoteFileItem>(r);
  };
  // A date is one number of seconds, two fields or three, and what follows it is the name, spaces
  // included. Devices show two numbers in place of a size and get size 0. The text after " -> " is
  // cut for links but kept in the FIFO's name. 18446744073709551616 is 2^64 and doesn't fit, so
  // that size becomes 0; a number of seconds that doesn't fit stays as text. Lines without a name,
  // of an unknown type, or for "." and ".." give no row.
  const std::vector<Case> cases = {
      {"-rw-r--r-- 1 ann staff 1234 1700000000 report final.pdf",
       item("report final.pdf", false, 1234, "-rw-r--r--", "2023-11-14 22:13", 1700000000, "ann:staff", "pdf")},
      {"drwxr-xr-x 2 root root 4096 Jan  5  2024 my dir",
       item("my dir", true, 4096, "drwxr-xr-x", "Jan 5 2024", std::nullopt, "root:root", std::nullopt)},
      {"crw-rw-rw- 1 root root 1, 3 1700000000 null",
       item("null", false, 0, "crw-rw-rw-", "2023-11-14 22:13", 1700000000, "root:root", std::nullopt)},
      {"brw-rw----    1 root     disk       8,   0 Dec 15 19:03 sda",
       item("sda", false, 0, "brw-rw----", "Dec 15 19:03", std::nullopt, "root:disk", std::nullopt)},
      {"lrwxrwxrwx 1 root root 7 1700000000 lib -> usr/lib",
       item("lib", false, 7, "lrwxrwxrwx", "2023-11-14 22:13", 1700000000, "root:root", std::nullopt)},
      {"-rw-r--r-- 1 u g 10 2024-01-05 10:30 a b",
       item("a b", false, 10, "-rw-r--r--", "2024-01-05 10:30", std::nullopt, "u:g", std::nullopt)},
      {"-rw-r--r--. 1 u g +10 99999999999999999999 trail  ",
       item("trail  ", false, 10, "-rw-r--r--.", "99999999999999999999", std::nullopt, "u:g", std::nullopt)},
      {"-rw-r--r--\t1\tu\tg\t18446744073709551616\t5\tx.y",
       item("x.y", false, 0, "-rw-r--r--", "1970-01-01 00:00", 5, "u:g", "y")},
      {"prw-r--r-- 1 u g 0 1 it's -> here", item("it's -> here", false, 0, "prw-r--r--", "1970-01-01 00:00", 1, "u:g", std::nullopt)},
      {"-rw-r--r-- 1 u g 10 1700000000", std::nullopt},
      {"total 8", std::nullopt},
      {"", std::nullopt},
      {"drwxr-xr-x 2 root root 4096 1700000000 .", std::nullopt},
      {"drwxr-xr-x 2 root root 4096 1700000000 ..", std::nullopt},
      {"?rw-r--r-- 1 u g 10 1700000000 x", std::nullopt},
      {"drwxr-xr-x 2 root root 4096 Jan 5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ls_line(c.line, "/srv/"), c.want) << c.line;

  // The first line is the folder's path and the rest are rows; "total 8" is no row, so an empty
  // folder gives an empty list and not an error.
  auto empty = parse_listing("/home/ann\ntotal 8\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->parent, "/home");
  // Blanks and a carriage return around the path are dropped, rows may end in either kind of line
  // break, and the last row counts without one.
  auto two = parse_listing(" /srv \r\n-rw-r--r-- 1 u g 1 1 b\r\ndrwxr-xr-x 2 u g 1 1 a\n-rw-r--r-- 1 u g 1 1 A");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->path, "/srv");
  EXPECT_EQ(names(two->items), (std::vector<std::string>{"d:a", "A", "b"}));
  EXPECT_EQ(two->items[0].path, "/srv/a");
  // The first line has to be an absolute path. It isn't searched for further down, so a greeting
  // printed ahead of it makes the whole output unusable.
  for (auto bad : {"", "\n/srv", "Welcome!\n/srv\n", "srv\n"})
    EXPECT_EQ(parse_listing(bad).error(), "Unexpected directory listing output") << bad;
}

TEST(RemoteFsListing, StatOutputAndCopyOutcome) {
  // The output is a letter for the kind, then the size, then the path, each starting on its own
  // line.
  EXPECT_EQ(read_stat_output("d\n0\n/srv", "~/x"), (PathInfo{"/srv", true, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_stat_output("f\n     42\n/srv/x", "x"), (PathInfo{"/srv/x", false, 42, std::nullopt, std::nullopt}));
  // A size that can't be read counts as 0. Everything after the second line break belongs to the
  // path, so a name with a line break in it survives.
  EXPECT_EQ(read_stat_output("f\nlots\n/a\nb", "x"), (PathInfo{"/a\nb", false, 0, std::nullopt, std::nullopt}));
  // Without a path in the output the one passed in is used. The next case shows the same when the
  // size is missing too.
  EXPECT_EQ(read_stat_output("f\n+7\n", "given"), (PathInfo{"given", false, 7, std::nullopt, std::nullopt}));
  EXPECT_EQ(read_stat_output("d", "given"), (PathInfo{"given", true, 0, std::nullopt, std::nullopt}));
  // The letter "n" says that nothing is there, and empty output is answered the same way; neither
  // is an error at this level.
  EXPECT_EQ(read_stat_output("n\n0\n/srv/none", "x"), std::nullopt);
  EXPECT_EQ(read_stat_output("", "x"), std::nullopt);

  const std::string marker = "quenvel-copy\n";
  // The result has two layers. The outer one is empty when the marker is missing, so the caller
  // knows that the script never ran; the inner one holds the new path or the error of a script
  // that did run.
  EXPECT_EQ(copy_script_result(0, marker + "/tmp/b", "")->value(), "/tmp/b");
  // A line break at the end is kept, as it may be part of the file's name.
  EXPECT_EQ(copy_script_result(0, marker + "/tmp/b\n", "")->value(), "/tmp/b\n");
  EXPECT_EQ(copy_script_result(3, marker, "/tmp/a: No such file or directory\n")->error(),
            "/tmp/a: No such file or directory");
  // Each line of the error text is trimmed and blank lines are dropped, so the input with four
  // line breaks and stray blanks becomes "one" and "two".
  EXPECT_EQ(copy_script_result(3, marker, "  one \r\n\n two\n")->error(), "one\ntwo");
  // With no error text to show, the exit code is named, or "unknown" when there is none.
  EXPECT_EQ(copy_script_result(1, marker, "")->error(), "Copy failed (exit code 1)");
  EXPECT_EQ(copy_script_result(std::nullopt, marker, "")->error(), "Copy failed (exit code unknown)");
  // Status 0 is not enough without the marker, and in the next case the marker is not enough
  // without its line break.
  EXPECT_FALSE(copy_script_result(0, "", ""));
  EXPECT_FALSE(copy_script_result(1, "quenvel-copy", "x"));
}

TEST(RemoteFsListing, ScriptsAreSentAsTheyAre) {
  // Pins the lengths, so a change to a script, however small, has to be made here as well.
  EXPECT_EQ(kListScript.size(), 141u);
  EXPECT_EQ(kStatScript.size(), 196u);
  EXPECT_EQ(kReadScript.size(), 206u);
  EXPECT_EQ(kWriteScript.size(), 149u);
  // Each script runs in a real POSIX shell: a local /bin/sh stands in for the host's.
  const auto dir = testsupport::scratch_dir("remote-fs-scripts");
  // The apostrophe in the name tests the quoting, since it would end a single-quoted argument that
  // isn't escaped.
  peers::write_file(dir / "it's.txt", "hello", 0644);
  // Goes through the same remote_sh that builds commands for a host, so the quoting of script and
  // arguments is tested along with the script.
  auto local = [](std::string_view script, std::vector<std::string> args) {
    return peers::sh(ssh::remote_sh(script, args));
  };
  auto stat = local(kStatScript, {(dir / "it's.txt").string()});
  EXPECT_EQ(read_stat_output(stat.output, "")->size, 5u);
  // The second argument is the limit: the file has 5 bytes and 4 are allowed, so the script must
  // stop with its message.
  auto read = local(kReadScript, {(dir / "it's.txt").string(), "4"});
  EXPECT_EQ(read.status, 4);
  EXPECT_NE(read.output.find("File is too large to edit (5 bytes, limit 4)"), std::string::npos) << read.output;
  // With "0" as the second argument an existing file is refused. The status tells this apart from
  // the read script's refusal above, and the message carries the EEXIST prefix that the other
  // engines use too.
  auto write = local(kWriteScript, {(dir / "it's.txt").string(), "0"});
  EXPECT_EQ(write.status, 6);
  EXPECT_EQ(write.output, "EEXIST: " + (dir / "it's.txt").string() + " already exists\n");
}

TEST(SftpRules, PathsPermissionsOwnersAndErrors) {
  const std::string home = "/home/ann";
  // Blanks around the path are cut and a relative path is put below the home. "~x" is an ordinary
  // name and not another user's home, a backslash has no special meaning, and ".." stays in the
  // path as it is.
  for (auto [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "/home/ann"}, {"  ~  ", "/home/ann"}, {"~/", "/home/ann/"}, {"docs", "/home/ann/docs"},
           {"/etc/", "/etc/"}, {"~x", "/home/ann/~x"}, {"a\\b", "/home/ann/a\\b"}, {"x/../y", "/home/ann/x/../y"}})
    EXPECT_EQ(sftp::resolve_path(path, home), want) << path;
  // The third argument is the start folder, which "." stands for. A start folder that is itself
  // "." or "~" ends at the home.
  EXPECT_EQ(sftp::resolve_path(".", home, "/srv"), "/srv");
  EXPECT_EQ(sftp::resolve_path(" . ", home, " . "), "/home/ann");
  EXPECT_EQ(sftp::resolve_path("", home, "~"), "/home/ann");
  // A home of "/" or an empty one must not lead to a double slash or a relative path.
  EXPECT_EQ(sftp::resolve_path("tmp", "/"), "/tmp");
  EXPECT_EQ(sftp::resolve_path("tmp", ""), "/tmp");

  // Only slashes at the end are removed, and the root keeps its one.
  for (auto [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"///", "/"}, {"/a//", "/a"}, {"a/", "a"}, {"", ""}, {"/", "/"}})
    EXPECT_EQ(sftp::normalize(path), want) << path;
  // The path is compared without its trailing slashes, so other spellings of the root and the home
  // are caught. An empty path counts as protected, and what lies below the home doesn't.
  EXPECT_TRUE(sftp::is_protected("//", home));
  EXPECT_TRUE(sftp::is_protected("", home));
  EXPECT_TRUE(sftp::is_protected("/home/ann/", home));
  EXPECT_FALSE(sftp::is_protected("/home/ann/x", home));

  // The answer is the reason for a refusal, or empty when the copy may go ahead.
  EXPECT_EQ(sftp::copy_target_error("/", "/b"), "Refusing to copy the whole filesystem");
  EXPECT_EQ(sftp::copy_target_error("/a", ""), "Choose a name for the copy");
  EXPECT_EQ(sftp::copy_target_error("/a", "/a"), "Can't copy /a into itself");
  EXPECT_EQ(sftp::copy_target_error("/a", "/a/b"), "Can't copy /a into itself");
  // "/ab" begins with the text "/a" but doesn't lie inside it, so the check has to look for the
  // slash after the source's path.
  EXPECT_EQ(sftp::copy_target_error("/a", "/ab"), std::nullopt);

  // The first character comes from the type bits, and an unknown type is shown as "-". The special
  // bits share the place of an execute bit: 0104755 has setuid and execute and shows "s", while
  // 04000 has no execute and shows "S". The sticky bit gives "t" or "T" by the same rule.
  for (auto [mode, text] : std::vector<std::pair<uint32_t, std::string>>{
           {0104755, "-rwsr-xr-x"}, {041777, "drwxrwxrwt"}, {0120777, "lrwxrwxrwx"}, {0, "----------"},
           {04000, "---S------"}, {02010, "------s---"}, {01000, "---------T"}, {0010644, "prw-r--r--"},
           {0140000, "s---------"}, {0060600, "brw-------"}, {0020000, "c---------"}, {0170000, "----------"}})
    EXPECT_EQ(sftp::format_permissions(mode), text) << std::oct << mode;

  // The same record is filled step by step: nothing known gives an empty text, a lone group keeps
  // its colon, and names win over numbers once they are there.
  sftp::Attrs a;
  EXPECT_EQ(sftp::owner_of(a), "");
  a.gid = 20;
  EXPECT_EQ(sftp::owner_of(a), ":20");
  a.uid = 7;
  EXPECT_EQ(sftp::owner_of(a), "7:20");
  a.user = "ann";
  a.group = "staff";
  EXPECT_EQ(sftp::owner_of(a), "ann:staff");

  // For the general status 4 the server's own text is shown if it says more than "failure",
  // trimmed of blanks. Statuses 2 and 3 have fixed texts that ignore it. Without a status the
  // failure is one of the connection: the message then leaves out the path, and transport() tells
  // callers so.
  struct ErrCase {
    sftp::Failure f;
    std::string message;
    bool transport;
  } errs[] = {
      {{4, ""}, "/p: Failure", false},
      {{4, "FAILURE"}, "/p: Failure", false},
      {{4, " \n disk full \n"}, "/p: disk full", false},
      {{2, "whatever"}, "/p: No such file or directory", false},
      {{3, "x"}, "/p: Permission denied", false},
      {{8, ""}, "/p: Operation unsupported", false},
      {{std::nullopt, "Timeout"}, "File transfer failed: Timeout", true},
  };
  for (const auto& e : errs) {
    auto op = sftp::fs_err("/p", e.f);
    EXPECT_EQ(op.message, e.message);
    EXPECT_EQ(op.transport(), e.transport) << e.message;
  }

  // The entries differ just in their relative path; the other fields are the same in each one and
  // play no part in the expected order.
  std::vector<sftp::WalkEntry> w;
  for (auto rel : {"ab", "aB", "a0", "a/b", "a-b", "a b", "a", "a.txt", "a/b/c", "Z", "é"}) w.push_back({rel, 0, std::nullopt, false});
  sftp::sort_walk(w);
  std::vector<std::string> order;
  for (const auto& e : w) order.push_back(e.rel);
  // The order is that of the bytes. A folder comes before what it contains, as "a", "a/b" and
  // "a/b/c" show, but its contents needn't follow at once: space, "-" and "." sort before the
  // slash, so "a b", "a-b" and "a.txt" stand in between.
  EXPECT_EQ(order, (std::vector<std::string>{"Z", "a", "a b", "a-b", "a.txt", "a/b", "a/b/c", "a0", "aB", "ab", "é"}));
}

TEST(RemoteFsLocal, PathsHomeAndProtection) {
  // The tests below depend on HOME, which is shared by the whole process, so it is set to a fixed
  // value for this scope.
  Home h("/home/ann");
  EXPECT_EQ(home_dir(), "/home/ann");
  // An empty path, "." and "~" take the fallback folder if there is one and HOME otherwise. Unlike
  // the SFTP rule, a relative path such as "rel" stays as it is. "~//etc" becomes "/etc", because
  // what follows the first slash is absolute and replaces the home.
  for (auto [path, fallback, want] : std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
           {"", std::nullopt, "/home/ann"}, {"~", std::nullopt, "/home/ann"}, {".", std::nullopt, "/home/ann"},
           {"~/docs", std::nullopt, "/home/ann/docs"}, {"~\\docs", std::nullopt, "~\\docs"},
           {"  /tmp ", std::nullopt, "/tmp"}, {".", "/proj", "/proj"}, {"~", "/proj", "/proj"},
           {".", "~", "/home/ann"}, {"~//etc", std::nullopt, "/etc"}, {"rel", "/proj", "rel"}})
    EXPECT_EQ(resolve_local(path, fallback ? std::optional<std::string_view>(*fallback) : std::nullopt), want) << path;
  // The paths are compared by their parts, so doubled slashes and a final "." make no difference,
  // while case does. The folder above the home is not protected.
  for (auto [path, want] : std::vector<std::pair<std::string, bool>>{
           {"/", true}, {"", true}, {"//", true}, {"/home/ann", true}, {"/home/ann/", true}, {"/home//ann/.", true},
           {"/home/Ann", false}, {"/home/ann/x", false}, {"/home", false}})
    EXPECT_EQ(is_protected_local(path), want) << path;
  // The root has no parent, while "." has an empty one; these are different answers. A trailing
  // slash or "." is dropped before the last name is cut.
  EXPECT_EQ(local_parent("/"), std::nullopt);
  EXPECT_EQ(local_parent("/home"), "/");
  EXPECT_EQ(local_parent("/home/ann/"), "/home");
  EXPECT_EQ(local_parent("."), "");
  EXPECT_EQ(local_parent("./x"), ".");
  EXPECT_EQ(local_parent("/home/ann/."), "/home");
  EXPECT_EQ(set_local_mode("/x").error(), "Permissions can't be changed for /x on this computer");
  // Covers the outer object until the end of the test. With HOME missing the home is ".", so that
  // path becomes protected in turn.
  Home unset(nullptr);
  EXPECT_EQ(home_dir(), ".");
  EXPECT_TRUE(is_protected_local("."));
  EXPECT_TRUE(is_protected_local("./"));
}

TEST(RemoteFsLocal, ListReadSaveAndWriteOnTheDisk) {
  const auto dir = testsupport::scratch_dir("remote-fs-local");
  const std::string d = dir.string();
  peers::write_file(dir / "b.txt", "bee", 0644);
  peers::write_file(dir / "ro.TXT", "read only", 0444);
  // One file of exactly the limit and one a byte longer, to test both sides of it.
  peers::write_file(dir / "big", std::string(kEditLimit, 'x'), 0644);
  peers::write_file(dir / "bigger", std::string(kEditLimit + 1, 'x'), 0644);
  peers::write_file(dir / "empty", "", 0644);
  peers::write_file(dir / "bin", std::string("a\0b", 3), 0644);
  std::filesystem::create_directories(dir / "Sub");
  std::filesystem::create_symlink(dir / "Sub", dir / "link-to-sub");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  // Nothing ever writes to this FIFO, so an ordinary open for reading would wait without end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ::utimensat(AT_FDCWD, (dir / "b.txt").c_str(), std::array<timespec, 2>{{{1700000000, 0}, {1700000000, 0}}}.data(), 0);

  auto l = list_local(d, std::nullopt);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, d);
  EXPECT_EQ(l->parent, dir.parent_path().string());
  EXPECT_EQ(names(l->items), (std::vector<std::string>{"d:Sub", "b.txt", "big", "bigger", "bin", "dangling",
                                                       "empty", "fifo", "link-to-sub", "ro.TXT"}));
  // A name that isn't listed gives an empty row, so the comparison fails with a readable message.
  auto find = [&](const std::string& n) {
    for (const auto& i : l->items)
      if (i.name == n) return i;
    return RemoteFileItem{};
  };
  // Local rows have no owner and a short mode: the type, "r" and "w" as they apply, then "-" in
  // each row checked here. Even the folder below shows "-" in that last place.
  EXPECT_EQ(find("b.txt"), (RemoteFileItem{"b.txt", d + "/b.txt", false, 3, "-rw-", "2023-11-14 22:13", 1700000000,
                                           "", "txt"}));
  EXPECT_EQ(find("ro.TXT").permissions, "-r--");
  EXPECT_EQ(find("Sub").permissions, "drw-");
  EXPECT_EQ(find("Sub").extension, std::nullopt);
  EXPECT_FALSE(find("link-to-sub").is_directory) << "a link to a folder lists as a file";
  EXPECT_EQ(find("link-to-sub").permissions, "lrw-") << "and says that it is a link";
  EXPECT_EQ(find("dangling").permissions, "lrw-");
  // The blanks are cut first, and "." then stands for the fallback folder.
  auto start = list_local(" . ", d);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->path, d);
  EXPECT_EQ(list_local(d + "/nope", std::nullopt).error(), "Cannot open " + d + "/nope: No such file or directory");
  auto root = list_local("/", std::nullopt);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->parent, std::nullopt);

  EXPECT_EQ(read_local(d + "/b.txt").value(), "bee");
  EXPECT_EQ(read_local(d + "/empty").value(), "");
  // Accepted at exactly the limit; the next line has one byte more and is refused.
  EXPECT_EQ(read_local(d + "/big").value().size(), kEditLimit);
  EXPECT_EQ(read_local(d + "/bigger").error(), too_large(kEditLimit + 1));
  EXPECT_EQ(read_local(d + "/bin").error(), "This looks like a binary file and can't be opened in the editor");
  EXPECT_EQ(read_local(d + "/Sub").error(), d + "/Sub is not a regular file");
  EXPECT_EQ(read_local(d + "/fifo").error(), d + "/fifo is not a regular file") << "a FIFO never blocks the read";
  EXPECT_EQ(read_local(d + "/dangling").error(), "Cannot read " + d + "/dangling: No such file or directory");

  // Makes the two missing folders on the way. The 6 in the answer counts bytes, as the accented
  // letter takes two.
  EXPECT_EQ(save_local(d + "/new/deep/file.txt", "héllo").value(), 6u);
  EXPECT_EQ(peers::read_file(dir / "new/deep/file.txt"), "héllo");
  EXPECT_EQ(save_local(d + "/b.txt", "").value(), 0u);
  EXPECT_EQ(peers::read_file(dir / "b.txt"), "");
  EXPECT_EQ(save_local(d + "/Sub", "x").error(), "Cannot write " + d + "/Sub: Is a directory");

  // Unlike save_local, this function doesn't make missing folders.
  EXPECT_EQ(write_local_bytes(d + "/other/deep/f", "x", false, std::nullopt).error(), "No such file or directory");
  EXPECT_EQ(write_local_bytes(d + "/Sub", "x", false, std::nullopt).error(), d + "/Sub is a directory");
  // The existing file is reported as such before its read-only mode can matter.
  EXPECT_EQ(write_local_bytes(d + "/ro.TXT", "x", false, std::nullopt).error(),
            "EEXIST: " + d + "/ro.TXT already exists");
  EXPECT_EQ(write_local_bytes(d + "/dangling", "x", false, std::nullopt).error(),
            "EEXIST: " + d + "/dangling already exists") << "never written through a dangling link";
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  // The blank in front is cut, and the answer is the path that was really used. The next call
  // replaces the file because its overwrite flag is set.
  EXPECT_EQ(write_local_bytes(" " + d + "/w.bin", "\x01\x02", false, std::nullopt).value(), d + "/w.bin");
  EXPECT_EQ(write_local_bytes(d + "/w.bin", "\x03", true, std::nullopt).value(), d + "/w.bin");
  EXPECT_EQ(peers::read_file(dir / "w.bin"), "\x03");

  // The size of a link is the length of the path it holds, here that of the missing target. The
  // test doesn't set the link's time, so the expected value takes it from a second call.
  EXPECT_EQ(local_path_info(d + "/dangling"), (PathInfo{d + "/dangling", false, (uint64_t)(d + "/missing").size(),
                                                        local_path_info(d + "/dangling")->mtime, std::nullopt}));
  // A folder is reported with size 0, whatever the disk says. The next line shows that a path with
  // nothing there gives an empty answer and not an error.
  EXPECT_EQ(local_path_info(d + "/Sub")->size, 0u);
  EXPECT_EQ(local_path_info(d + "/none"), std::nullopt);
}

// Follows one local session from its creation to its end through the commands as a client calls
// them, with JSON going in and out. The calls depend on each other: the session has to exist
// before the file commands, and the listing comes before the files that are written later.
TEST(RemoteFsLocal, CommandsOfALocalSessionThroughTheBridge) {
  const auto dir = testsupport::scratch_dir("remote-fs-bridge-files");
  peers::write_file(dir / "a.txt", "text", 0644);
  testsupport::ServedCore core("remote-fs-bridge");
  // The folder's path goes through the JSON library, which adds the quotes and escapes what needs
  // it.
  ASSERT_EQ(core.call("create_ssh_session", R"({"sessionId":"l1","host":"localhost","port":22,"username":"",)"
                                            R"("startupCommand":"/bin/sh","defaultDir":)" +
                                                nlohmann::json(dir.string()).dump() + "}")
                .status,
            200);
  // An empty path stands for the defaultDir given when the session was created.
  auto listed = core.call("list_remote_directory", R"({"sessionId":"l1","dirPath":""})");
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto j = nlohmann::json::parse(listed.body);
  EXPECT_EQ(j["path"], dir.string());
  // Must hold before the first item is read. There is just one, because the saves come later.
  ASSERT_EQ(j["items"].size(), 1u);
  EXPECT_EQ(j["items"][0]["is_directory"], false);
  EXPECT_EQ(j["items"][0]["extension"], "txt");
  auto read = core.call("read_remote_file", R"({"sessionId":"l1","filePath":")" + (dir / "a.txt").string() + "\"}");
  // Bodies are JSON, so a text arrives in quotes and the byte count of the save below as a bare
  // number.
  EXPECT_EQ(read.body, "\"text\"");
  auto saved = core.call("save_remote_file",
                         R"({"sessionId":"l1","filePath":")" + (dir / "s.txt").string() + R"(","content":"ab"})");
  EXPECT_EQ(saved.body, "2");
  // "YQ" lacks the padding of "YQ==", so the data is refused.
  auto bad = core.call("write_remote_bytes", R"({"sessionId":"l1","remotePath":"x","dataBase64":"YQ"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(nlohmann::json::parse(bad.body).get<std::string>().starts_with("Invalid data: ")) << bad.body;
  const std::string target = (dir / "w.bin").string();
  // The overwrite flag is left out, which is accepted for a new file; the answer is the path as
  // JSON.
  auto wrote = core.call("write_remote_bytes",
                         R"({"sessionId":"l1","remotePath":")" + target + R"(","dataBase64":"YQ=="})");
  EXPECT_EQ(wrote.body, "\"" + target + "\"");
  EXPECT_EQ(peers::read_file(dir / "w.bin"), "a");
  // An id that was never created gets the same message as a session that has no connection.
  auto nobody = core.call("read_remote_file", R"({"sessionId":"nobody","filePath":"x"})");
  EXPECT_EQ(nobody.body, "\"Session is not connected\"");
  // The session is closed before the core is asked to stop, and the core must then end with status
  // 0.
  core.call("close_terminal_session", R"({"sessionId":"l1"})");
  EXPECT_EQ(core.terminate(), 0);
}
