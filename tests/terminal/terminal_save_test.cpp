// Files received inside a terminal, saved through the real core over the bridge: the names and
// folders refused or cleaned, exclusive creation and overwrite, writes by save id, ending with
// and without keeping the file, modification times and the folder command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "terminal/terminal_save.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ServedCore;

namespace {

// Binary mode returns bytes such as NUL and CR LF as they are stored. A file that can't be opened
// reads as empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A running core with a folder for received files under its home. Members are built in the order
// they are declared, so core must stay above dir, which asks it for that home. ok expects status
// 200 and error expects 400; an error body has to be a JSON string, or get throws.
struct Saves {
  ServedCore core{std::string("terminal-save")};
  fs::path dir = core.home() / "received";
  Saves() { fs::create_directories(dir); }
  testsupport::HttpReply call(const std::string& cmd, const json& a) { return core.call(cmd, a.dump()); }
  json ok(const std::string& cmd, const json& a) {
    auto r = call(cmd, a);
    EXPECT_EQ(r.status, 200) << cmd << ": " << r.body;
    return json::parse(r.body);
  }
  std::string error(const std::string& cmd, const json& a) {
    auto r = call(cmd, a);
    EXPECT_EQ(r.status, 400) << cmd << ": " << r.body;
    return json::parse(r.body).get<std::string>();
  }
  // The body is the file data alone and the save id travels in a header, so the bytes need no JSON
  // encoding.
  testsupport::HttpReply write(const std::string& id, const std::string& bytes) {
    return testsupport::http("POST", core.origin() + "/ipc/term_save_write",
                             {"Authorization: Bearer " + core.token(), "Content-Type: application/octet-stream", "x-save-id: " + id},
                             bytes);
  }
  // Returns the reply object; its id is what later writes and the end of the save are addressed
  // by.
  json begin(const std::string& name, bool overwrite = false) {
    return ok("term_save_begin", {{"dir", dir.string()}, {"name", name}, {"overwrite", overwrite}});
  }
};

}  // namespace

// Only the part after the last slash or backslash is kept, characters such as : ? * and control
// characters become _, and trailing dots and blanks are dropped. Device names reserved by Windows
// get a leading _ in either letter case, with or without an extension; COM0 is not among them.
TEST(TerminalSave, FileNamesAreCleanedOrRefused) {
  // The limit is 200 bytes, cut between characters: 199 letters and a two-byte é make 201, so the
  // whole é goes and 199 bytes remain.
  struct Case {
    std::string given, name;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"a:b?.txt", "a_b_.txt"},
      {"con.txt", "_con.txt"},
      {"Lpt9", "_Lpt9"},
      {"COM0.txt", "COM0.txt"},
      {"report. . ", "report"},
      {"dir\\x<y>|\"z\"*", "x_y___z__"},
      {"tab\there\xc2\x85\xef\xb7\x90.txt", "tab_here__.txt"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {std::string(199, 'a') + "\xc3\xa9", std::string(199, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_io::safe_file_name(c.given).value_or("refused"), c.name) << c.given;
  // A name is refused when cleaning leaves nothing of it: there is nothing after the slash in x/,
  // and the others are empty or hold only dots and blanks.
  for (std::string bad : {"...", "x/", " . ", ""}) EXPECT_FALSE(terminal_io::safe_file_name(bad)) << bad;
  EXPECT_EQ(terminal_io::safe_file_name("a\"\\\t\x01/...").error(), "The file name \"a\\\"\\\\\\t\\u{1}/...\" can't be used");
}

TEST(TerminalSave, FoldersMustBeLocalExistingAndAbsolute) {
  Saves s;
  const std::string file = (s.dir / "plain").string();
  std::ofstream(file) << "x";
  // A relative path, a file and a path that doesn't exist all get the same message.
  const std::string not_folder[] = {"relative/dir", file, (s.dir / "missing").string()};
  for (const auto& d : not_folder)
    EXPECT_EQ(s.error("term_save_exists", {{"dir", d}, {"name", "a"}}), d + " is not a folder");
  EXPECT_EQ(s.error("term_save_begin", {{"dir", "\\\\server\\share"}, {"name", "a"}, {"overwrite", false}}),
            "The folder \\\\server\\share is on another computer or is a device path; only files on this computer can be used");
  EXPECT_EQ(s.error("term_save_mkdir", {{"dir", " " + s.dir.string() + " "}, {"name", "..."}}), "The file name \"...\" can't be used");

  EXPECT_EQ(s.ok("term_save_exists", {{"dir", s.dir.string()}, {"name", "plain"}}), true);
  EXPECT_EQ(s.ok("term_save_exists", {{"dir", s.dir.string()}, {"name", "other"}}), false);
  // Making a folder that already exists succeeds and returns the same path, so the call can be
  // repeated. A file of that name is an error.
  EXPECT_EQ(s.ok("term_save_mkdir", {{"dir", s.dir.string()}, {"name", "sub"}}), (s.dir / "sub").string());
  EXPECT_EQ(s.ok("term_save_mkdir", {{"dir", s.dir.string()}, {"name", "sub"}}), (s.dir / "sub").string());
  EXPECT_TRUE(fs::is_directory(s.dir / "sub"));
  EXPECT_EQ(s.error("term_save_mkdir", {{"dir", s.dir.string()}, {"name", "plain"}}), file + " is a file");
  // The overwrite flag covers files only; a folder is refused even when it is set.
  EXPECT_EQ(s.error("term_save_begin", {{"dir", s.dir.string()}, {"name", "sub"}, {"overwrite", true}}), (s.dir / "sub").string() + " is a folder");
}

TEST(TerminalSave, SavesAreCreatedWrittenAndEnded) {
  Saves s;
  // The leading ../ is dropped and the colon becomes _, so the file lands directly in dir. The
  // reply carries the cleaned name and the full path, since they can differ from what was asked.
  const json a = s.begin("../a:b.bin");
  const std::string path = (s.dir / "a_b.bin").string();
  EXPECT_EQ(a["path"], path);
  EXPECT_EQ(a["name"], "a_b.bin");
  const std::string id = a["id"];
  ASSERT_TRUE(id.starts_with("save-"));
  // The length is passed because the data starts with a NUL byte, where a plain C string would
  // end.
  const std::string bytes("\x00\xff\r\n\x1b[0m", 7);
  EXPECT_EQ(s.write(id, bytes).status, 200);
  EXPECT_EQ(s.write(id, "tail").status, 200);
  // Read while the save is still open: a write has reached the file by the time its reply arrives,
  // and the second one appends to the first.
  EXPECT_EQ(read_file(path), bytes + "tail");

  // Creation without overwrite is exclusive, so even a file whose save is still open blocks
  // another save of that name.
  EXPECT_EQ(s.error("term_save_begin", {{"dir", s.dir.string()}, {"name", "a_b.bin"}, {"overwrite", false}}), "EEXIST: " + path + " already exists");
  // The mtime is in whole seconds, the unit of st_mtime, which must then hold the same number.
  EXPECT_EQ(s.ok("term_save_end", {{"id", id}, {"keep", true}, {"mtime", 1000000000}}), nullptr);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1000000000);
  // Ending retires the id. Later writes and ends get the same refusal whatever keep says, so a
  // second end with keep false can't delete a file that was kept.
  const auto after_end = s.write(id, "more");
  EXPECT_EQ(after_end.status, 400);
  EXPECT_EQ(json::parse(after_end.body), "This file is closed");
  EXPECT_EQ(s.error("term_save_end", {{"id", id}, {"keep", true}}), "This file is closed");
  EXPECT_EQ(s.error("term_save_end", {{"id", id}, {"keep", false}}), "This file is closed");

  // Overwrite empties the file; mtime 0 leaves the time of writing.
  const json b = s.begin("a_b.bin", true);
  // The same path gets a new id, so a late write meant for the first save can't reach the second.
  EXPECT_NE(b["id"], id);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(s.write(b["id"], "new").status, 200);
  EXPECT_EQ(s.ok("term_save_end", {{"id", b["id"]}, {"keep", true}, {"mtime", 0}}), nullptr);
  ::stat(path.c_str(), &st);
  EXPECT_GT(st.st_mtime, 1000000000);
  EXPECT_EQ(read_file(path), "new");

  // Not kept: the part is deleted.
  const json c = s.begin("part.bin");
  EXPECT_EQ(s.write(c["id"], "half").status, 200);
  EXPECT_EQ(s.ok("term_save_end", {{"id", c["id"]}, {"keep", false}}), nullptr);
  EXPECT_FALSE(fs::exists(s.dir / "part.bin"));

  // A link in the folder is never followed, even for a replacement.
  fs::create_symlink(s.dir / "elsewhere", s.dir / "link");
  EXPECT_TRUE(s.error("term_save_begin", {{"dir", s.dir.string()}, {"name", "link"}, {"overwrite", true}}).starts_with("Couldn't create "));
  // The link's target never existed, so a file there would mean the core had written through the
  // link.
  EXPECT_FALSE(fs::exists(s.dir / "elsewhere"));
}

TEST(TerminalSave, RawCallsNeedTheirHeaderAndRawBytes) {
  Saves s;
  auto missing = testsupport::http("POST", s.core.origin() + "/ipc/term_save_write",
                                   {"Authorization: Bearer " + s.core.token(), "Content-Type: application/octet-stream"}, "x");
  EXPECT_EQ(json::parse(missing.body), "Missing x-save-id");
  // No save was begun in this core, yet the answer isn't that the file is closed: the body type is
  // checked before the id is looked up.
  auto as_json = testsupport::http("POST", s.core.origin() + "/ipc/term_save_write",
                                   {"Authorization: Bearer " + s.core.token(), "Content-Type: application/json", "x-save-id: save-1"}, "{}");
  EXPECT_EQ(json::parse(as_json.body), "Expected raw bytes");
}
