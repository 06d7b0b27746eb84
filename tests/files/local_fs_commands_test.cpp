// The local file commands through the bridge, the private folders for opened copies, and
// opening files through the real xdg-open (no display: it hands them to a recording $BROWSER).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/local_fs.hpp"
#include "peers/tools.hpp"
#include "platform/desktop.hpp"
#include "support/opener_recorder.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using peers::read_file;

void age(const fs::path& p, time_t seconds_ago) {
  // Only the modification time changes; UTIME_OMIT leaves the access time alone. A negative
  // `seconds_ago` gives a time in the future, and a link is aged itself, not its target. Call it
  // after filling a folder, since adding an entry renews the folder's time.
  const struct timespec t[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds_ago, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST(LocalCommands, FileCommandsResolveTheHomeAndAnswerTheTarget) {
  auto home = testsupport::scratch_dir("local-commands");
  testsupport::ServedCore core(home, {});
  // Five bytes, the size `local_stat` must report further down, after this file has been copied
  // and the copy renamed to h.txt.
  peers::write_file(home / "f.txt", "hello", 0644);
  const std::string h = home.string();
  // The steps share one home and run in order, each using what earlier ones left: the copy needs
  // ~/made, and the refused rename must leave g.txt in place for the one after it. Success without
  // a value is null with status 200, as is `local_stat` on a missing path; an error is a JSON
  // string with 400. The path "." is refused under the home's name, so a relative path is taken
  // from there.
  struct Step {
    const char* command;
    json args;
    json result;
    long status;
  } steps[] = {
      {"local_drives", json::object(), json{"/"}, 200},
      {"local_home_dir", json::object(), h, 200},
      {"local_mkdir", {{"path", "~/made/deep"}}, nullptr, 200},
      {"local_mkdir", {{"path", "~/f.txt/x"}}, "Cannot create " + h + "/f.txt/x: Not a directory", 400},
      {"local_copy", {{"from", "~/f.txt"}, {"to", "~/made/g.txt"}}, h + "/made/g.txt", 200},
      {"local_copy", {{"from", " "}, {"to", "~/x"}}, "Enter a name", 400},
      {"local_copy", {{"from", "~/made"}, {"to", "~/made/deep/in"}}, "Can't copy or move " + h + "/made into itself", 400},
      {"local_rename", {{"from", "~/made/g.txt"}, {"to", "~/f.txt"}}, "EEXIST: " + h + "/f.txt already exists", 400},
      {"local_rename", {{"from", "~/made/g.txt"}, {"to", "~/h.txt"}}, h + "/h.txt", 200},
      {"local_rename", {{"from", "~"}, {"to", "~/../elsewhere"}}, "Refusing to move " + h, 400},
      {"local_stat", {{"path", "~/h.txt"}}, {{"path", h + "/h.txt"}, {"is_directory", false}, {"size", 5}, {"mtime", nullptr}, {"mode", nullptr}}, 200},
      {"local_stat", {{"path", "~/none"}}, nullptr, 200},
      {"local_stat", {{"path", "//srv/x"}}, "The path //srv/x is on another computer or is a device path; only files on this computer can be used", 400},
      {"local_list_directory", {{"dirPath", "\\\\srv\\x"}}, "The folder \\\\srv\\x is on another computer or is a device path; only files on this computer can be used", 400},
      {"local_delete", {{"path", " "}}, "Refusing to delete an empty path", 400},
      {"local_delete", {{"path", "~"}}, "Refusing to delete " + h, 400},
      {"local_delete", {{"path", "."}}, "Refusing to delete " + h, 400},
      {"local_delete", {{"path", "~/made"}}, nullptr, 200},
  };
  for (auto& s : steps) {
    auto r = core.call(s.command, s.args.dump());
    EXPECT_EQ(r.status, s.status) << s.command << " " << s.args;
    json got = json::parse(r.body);
    // Only `mtime` is blanked. `mode` is compared as it came, so the reply itself must hold null
    // there.
    if (got.is_object() && got.contains("mtime")) got["mtime"] = nullptr;  // the file's own time
    EXPECT_EQ(got, s.result) << s.command << " " << s.args;
  }
  EXPECT_FALSE(fs::exists(home / "made"));
  // An empty path lists the home folder, and the reply names it in full.
  auto listed = core.call("local_list_directory", R"({"dirPath":""})");
  EXPECT_EQ(json::parse(listed.body)["path"], h);
}

TEST(LocalCommands, TemporaryFoldersLiveInThePrivateRootAndOnlyTheirOwnAreRemoved) {
  const auto tmp = testsupport::scratch_dir("open-temp");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The private folder carries the effective user id, so users sharing one temporary folder get
  // separate ones: for uid 1000 it is quenvel-1000/quenvel-open under TMPDIR.
  const fs::path priv = tmp / ("quenvel-" + std::to_string(::geteuid()));
  const fs::path root = priv / "quenvel-open";
  auto one = local_fs::make_open_temp_dir(), two = local_fs::make_open_temp_dir();
  // The message is built only when the assertion fails, so `two.error()` is not reached when both
  // calls succeeded.
  ASSERT_TRUE(one && two) << (one ? two.error() : one.error());
  EXPECT_NE(*one, *two);
  for (const auto& d : {*one, *two}) {
    EXPECT_EQ(fs::path(d).parent_path(), root);
    // The name is a version 4 UUID without its dashes, 12 + 1 + 3 + 1 + 15 = 32 lowercase hex
    // digits, with the version digit 4 and a variant digit from 8 to b.
    EXPECT_TRUE(std::regex_match(fs::path(d).filename().string(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << d;
  }
  struct stat st {};
  // lstat does not follow a link, so the mode checked is that of the entry itself. The mask 07777
  // drops the file type and keeps the special bits, which must be clear too.
  ASSERT_EQ(::lstat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The sweep: day-old folders go, younger ones, times in the future and links stay.
  const fs::path outside = tmp / "outside-old";
  fs::create_directories(outside);
  peers::write_file(outside / "keep.txt", "keep", 0644);
  age(outside, 2 * 86400);
  fs::create_symlink(outside, root / "link-to-old");
  // The link itself is made two days old, so its age alone would let it be swept; it must stay
  // because it is a link.
  age(root / "link-to-old", 2 * 86400);
  fs::create_directories(root / "old" / "sub");
  // "old" and "young" lie one minute on either side of the day, 86,460 and 86,340 seconds, which
  // leaves room for the time the test takes.
  age(root / "old" / "sub", 86400 + 60);
  age(root / "old", 86400 + 60);
  fs::create_directories(root / "young");
  age(root / "young", 86400 - 60);
  fs::create_directories(root / "future");
  age(root / "future", -3600);
  // Making a folder is what runs the sweep, so this call is made for its side effect.
  ASSERT_TRUE(local_fs::make_open_temp_dir());
  EXPECT_FALSE(fs::exists(root / "old"));
  // symlink_status looks at the link itself; a plain exists would answer for the folder it points
  // to.
  for (const char* kept : {"young", "future", "link-to-old"}) EXPECT_TRUE(fs::exists(fs::symlink_status(root / kept))) << kept;
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  fs::create_directories(fs::path(*one) / "grand");
  const std::string not_ours = " is not a temporary folder of Quenvel";
  // Only a direct child folder of the root may be removed. Refused are the root itself, a folder
  // one level deeper, one outside, one that does not exist, and a link in the root. The last would
  // otherwise lead the removal to "outside-old".
  for (const std::string& d : {root.string(), *one + "/grand", outside.string(), root.string() + "/gone",
                               (root / "link-to-old").string()})
    EXPECT_EQ(local_fs::cleanup_open_temp_dir(d).error(), d + not_ours) << d;
  EXPECT_EQ(local_fs::cleanup_open_temp_dir("//srv/x").error(),
            "The folder //srv/x is on another computer or is a device path; only files on this computer can be used");
  EXPECT_TRUE(fs::exists(fs::path(*one) / "grand"));
  // Spaces around the path are ignored, and only the named folder goes: its sibling `two` is still
  // there afterwards.
  ASSERT_TRUE(local_fs::cleanup_open_temp_dir(" " + *one + " "));
  EXPECT_FALSE(fs::exists(*one));
  EXPECT_TRUE(fs::exists(*two));

  // A private root that someone planted as a link is never used.
  const auto other = testsupport::scratch_dir("open-temp-planted");
  const fs::path target = other / "target";
  fs::create_directories(target);
  // The link bears the very name the private folder would get under this TMPDIR, so following it
  // would create the folders inside `target`.
  fs::create_symlink(target, other / ("quenvel-" + std::to_string(::geteuid())));
  ::setenv("TMPDIR", other.c_str(), 1);
  EXPECT_FALSE(local_fs::make_open_temp_dir());
  EXPECT_TRUE(fs::is_empty(target));
}

TEST(LocalCommands, TheSweepKeepsOpenedCopiesAndCountsAgeFromTheNewestChange) {
  const auto tmp = testsupport::scratch_dir("open-temp-sweep");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const fs::path root = tmp / ("quenvel-" + std::to_string(::geteuid())) / "quenvel-open";
  // A copy still open, with edits not yet uploaded, older than a day.
  auto open = local_fs::make_open_temp_dir();
  ASSERT_TRUE(open) << open.error();
  peers::write_file(fs::path(*open) / "notes.txt", "unsaved edits", 0644);
  // Written first and aged afterwards, because writing the file gives both it and its folder the
  // current time.
  age(fs::path(*open) / "notes.txt", 3 * 86400);
  age(*open, 3 * 86400);
  // A folder of an earlier run whose folder date is old but whose file changed an hour ago.
  fs::create_directories(root / "edited");
  peers::write_file(root / "edited" / "f.txt", "recent", 0644);
  // The newest time counts: the folder is three days old but its file only one hour, so the sweep
  // must keep it. In "stale" both are two days old.
  age(root / "edited" / "f.txt", 3600);
  age(root / "edited", 3 * 86400);
  fs::create_directories(root / "stale");
  peers::write_file(root / "stale" / "f.txt", "old", 0644);
  age(root / "stale" / "f.txt", 2 * 86400);
  age(root / "stale", 2 * 86400);
  ASSERT_TRUE(local_fs::make_open_temp_dir());
  // At three days this folder is older than "stale", which is gone. It stays because
  // make_open_temp_dir handed it out and nobody has given it back; "edited" and "stale" were made
  // by hand and have no such claim.
  EXPECT_EQ(read_file(fs::path(*open) / "notes.txt"), "unsaved edits");
  EXPECT_TRUE(fs::exists(root / "edited" / "f.txt"));
  EXPECT_FALSE(fs::exists(root / "stale"));
  // Once the page lets it go, the next sweep takes it like any other.
  ASSERT_TRUE(local_fs::cleanup_open_temp_dir(*open));
  // The cleanup call has removed the folder by itself; no make_open_temp_dir runs in between.
  EXPECT_FALSE(fs::exists(*open));
}

TEST(LocalCommands, OpenPathHandsDocumentsToTheDesktopAndRefusesPrograms) {
  testsupport::OpenerRecorder rec;
  auto home = testsupport::scratch_dir("local-open");
  // The recorder comes first because its environment is handed to the core, which makes xdg-open
  // report to it.
  testsupport::ServedCore core(home, {}, rec.env());
  const fs::path files = home / "files";
  fs::create_directories(files / "folder.exe");
  // The folder behind the link is opened under its own name, folder.exe, further down. Through a
  // link with such a name it is refused.
  fs::create_symlink(files / "folder.exe", files / "link.exe");
  // The refused names here show how the ending is read: in any letter case (setup.EXE), without
  // trailing spaces and dots ("run.ps1 ."), and from the last dot (notes.tar.lnk).
  for (const char* name : {"doc.pdf", "setup.EXE", "run.ps1 .", "notes.tar.lnk", "archive.tar.gz", "a:b", "plain"})
    peers::write_file(files / name, "data", 0644);
  // No telling ending here: "tool" is refused although its name says nothing. "script-text" begins
  // with the same line but lacks the execute bit, and is opened.
  peers::write_file(files / "tool", "#!/bin/sh\necho hi\n", 0644);
  ::chmod((files / "tool").c_str(), 0755);
  // copy_file carries the permissions over, so "prog" is executable without a chmod.
  fs::copy_file("/bin/true", files / "prog");
  peers::write_file(files / "script-text", "#!/bin/sh\n", 0644);  // not executable: a document
  const std::string program = " is a program or script, so it isn't opened from here. Download it and run it yourself if you trust it.";
  struct Refused {
    std::string path, error;
  } refused[] = {
      {(files / "setup.EXE").string(), "setup.EXE" + program},
      {(files / "run.ps1 .").string(), "run.ps1 ." + program},
      {(files / "notes.tar.lnk").string(), "notes.tar.lnk" + program},
      {(files / "link.exe").string(), "link.exe" + program},
      {(files / "tool").string(), "tool" + program},
      {(files / "prog").string(), "prog" + program},
      {(files / "missing.pdf").string(), "Cannot open " + (files / "missing.pdf").string() + ": No such file or directory"},
      {"  //server/share/doc.pdf", "The path //server/share/doc.pdf is on another computer or is a device path; only files on this computer can be used"},
  };
  for (const auto& r : refused) {
    auto reply = core.call("local_open_path", json({{"path", r.path}}).dump());
    EXPECT_EQ(reply.status, 400) << r.path;
    // A refused program is named by its file name alone, a missing file by its full path, and the
    // spaces before a network path are gone from the message.
    EXPECT_EQ(json::parse(reply.body), r.error) << r.path;
  }
  // Nothing was started for those: the first thing recorded is the first document.
  for (const char* name : {"doc.pdf", "archive.tar.gz", "a:b", "plain", "script-text", "folder.exe"}) {
    // The space put before the path must be dropped, or the file would not be found.
    auto reply = core.call("local_open_path", json({{"path", " " + (files / name).string()}}).dump());
    EXPECT_EQ(reply.status, 200) << name << " " << reply.body;
    // Each document is awaited before the next is sent, so the records cannot mix. A refused path
    // that had been started after all would turn up here in place of doc.pdf.
    EXPECT_EQ(rec.wait_opened(), platform::file_uri(files / name) + "\n") << name;
  }
}

TEST(LocalCommands, APathHoldingNulIsRefusedBeforeTheDiskIsTouched) {
  auto home = testsupport::scratch_dir("local-nul");
  testsupport::ServedCore core(home, {});
  // The NUL is added as a counted string, since a literal would end there. A C call given this
  // path would see only the part up to "/a".
  const std::string cut = home.string() + "/a" + std::string(1, '\0') + "b";
  const std::string refused = " " + cut + " is on another computer or is a device path; only files on this computer can be used";
  // `label` is the noun the message uses for the path. The other arguments are valid, so the NUL
  // is the only ground for refusal; the copy has it in its target, the rename in its source.
  struct Case {
    const char* command;
    json args;
    const char* label;
  } cases[] = {
      {"local_mkdir", {{"path", cut}}, "folder"},
      {"local_stat", {{"path", cut}}, "path"},
      {"local_open_path", {{"path", cut}}, "path"},
      {"reveal_local_path", {{"path", cut}}, "path"},
      {"local_list_directory", {{"dirPath", cut}}, "folder"},
      {"local_copy", {{"from", home.string()}, {"to", cut}}, "path"},
      {"local_rename", {{"from", cut}, {"to", home.string() + "/x"}}, "path"},
      {"local_delete", {{"path", cut}}, "path"},
      {"local_open_temp_cleanup", {{"dir", cut}}, "folder"},
      {"session_log_open_folder", {{"folder", cut}}, "folder"},
      {"session_log_start", {{"folder", cut}, {"name", "n"}, {"ext", "log"}}, "folder"},
      {"session_log_append_line", {{"folder", cut}, {"name", "n.log"}, {"line", "x"}}, "folder"},
      {"term_save_mkdir", {{"dir", cut}, {"name", "d"}}, "folder"},
      {"read_private_key_file", {{"path", cut}}, "private key"},
  };
  for (auto& c : cases) {
    auto r = core.call(c.command, c.args.dump());
    EXPECT_EQ(r.status, 400) << c.command;
    // The whole path comes back in the message, the NUL included, so the text is not cut short on
    // its way through JSON.
    EXPECT_EQ(json::parse(r.body), "The " + std::string(c.label) + refused) << c.command;
  }
  // The name a truncated path would have created, by the mkdir or copy above for instance.
  EXPECT_FALSE(fs::exists(home / "a"));
}
