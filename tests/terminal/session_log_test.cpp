// Session log files against the real core: free names, owner-only files, writes that reach the
// file at once, reads of the end of large files, listings, the search's limits and cut-outs,
// deletes refused while a log is open, and the folder handed to the desktop's opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "terminal/session_log.hpp"
#include "support/opener_recorder.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ServedCore;

namespace {

// The default log folder below the core's own home. Tests use it to check the core's answers and
// to plant files that no log command has made, so it must match what session_log_default_dir
// returns.
fs::path logs_of(const ServedCore& core) { return core.home() / "data" / "com.brastonel.client" / "logs"; }

// Reads in binary so that CR, LF and stray bytes compare as they are on disk. A file that can't be
// opened gives an empty string, not an error, so only a comparison with non-empty text proves the
// file is there.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first, because the core may not have created its log folder yet. The
// temporary stream closes at the end of its statement, so the whole text is in the file before the
// next call to the core.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps the permission, set-id and sticky bits and drops the file type. The struct starts zeroed,
// so a failed stat gives 0, which matches neither 0700 nor 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

struct Logs {
  ServedCore core;
  std::string folder;  // empty: the default folder
  explicit Logs(const std::string& name, std::vector<std::string> env = {})
      : core(testsupport::scratch_dir(name), {"--serve"}, std::move(env)) {}
  // Adds the folder only when one is set, replacing any the caller gave. With the default folder,
  // a test can therefore still pass its own "folder" value through unchanged.
  json args(json a) const {
    if (!folder.empty()) a["folder"] = folder;
    return a;
  }
  testsupport::HttpReply call(const std::string& cmd, json a = json::object()) { return core.call(cmd, args(std::move(a)).dump()); }
  // A wrong status is recorded without ending the test. An empty body becomes JSON null, but any
  // other body that isn't JSON makes parse throw.
  json ok(const std::string& cmd, json a = json::object()) {
    auto r = call(cmd, std::move(a));
    EXPECT_EQ(r.status, 200) << cmd << ": " << r.body;
    return r.body.empty() ? json() : json::parse(r.body);
  }
  // Errors arrive as status 400 with a bare JSON string as the body; an object there would make
  // get throw.
  std::string error(const std::string& cmd, json a = json::object()) {
    auto r = call(cmd, std::move(a));
    EXPECT_EQ(r.status, 400) << cmd << ": " << r.body;
    return json::parse(r.body).get<std::string>();
  }
  json start(const std::string& name, const std::string& ext, const std::string& header = "") {
    return ok("session_log_start", {{"name", name}, {"ext", ext}, {"header", header}});
  }
};

}  // namespace

TEST(SessionLogFiles, StartsUnderFreeOwnerOnlyNamesWithTheirHeaders) {
  Logs l("session-log-start");
  const fs::path dir = logs_of(l.core);
  EXPECT_EQ(l.ok("session_log_default_dir").get<std::string>(), dir.string());
  // The type is checked before anything is created, so a refused start must not leave even the log
  // folder behind.
  EXPECT_EQ(l.error("session_log_start", {{"name", "x"}, {"ext", "txt"}}), "Unsupported log type: txt");
  EXPECT_FALSE(fs::exists(dir));

  // The colon and the space each become an underscore, hence two in a row in "My_Server__prod",
  // and the extension is put in lower case.
  const json first = l.start("My Server: prod", "LOG", "Quenvel session log: a@b\n\n");
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(first["name"], "My_Server__prod.log");
  EXPECT_EQ(first["path"], (dir / "My_Server__prod.log").string());
  EXPECT_EQ(read_file(dir / "My_Server__prod.log"), "Quenvel session log: a@b\n\n");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "My_Server__prod.log"), 0600u);
  // The first file holds the plain name, so the number goes before the extension. Without a header
  // the file is created empty.
  const json second = l.start("My Server: prod", "log");
  EXPECT_EQ(second["id"], 2);
  EXPECT_EQ(second["name"], "My_Server__prod-2.log");
  EXPECT_EQ(fs::file_size(dir / "My_Server__prod-2.log"), 0u);

  // Dots at both ends are dropped: "..." has nothing left and falls back to "session", while the
  // inner dot of "d.e" stays. 200 characters are cut to 120 before the extension. Letters such as
  // "ü" are kept, but "№", "☃" and spaces each turn into an underscore.
  struct Case {
    std::string name, ext, file;
  } cases[] = {
      {"...", "cast", "session.cast"},
      {std::string(200, 'q'), "jsonl", std::string(120, 'q') + ".jsonl"},
      {".a-b_c@d.e.", "log", "a-b_c@d.e.log"},
      {"Zürich №5 ☃", "log", "Zürich__5__.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(l.start(c.name, c.ext)["name"], c.file) << c.name;
  EXPECT_EQ(l.start("...", "CAST")["name"], "session-2.cast");
}

TEST(SessionLogFiles, WritesReachTheFileAndOpenLogsCannotBeDeleted) {
  Logs l("session-log-write");
  // The folder is padded with two spaces on each side, which the core has to trim, and "sub"
  // doesn't exist until the log starts. The substr below takes off the same four characters.
  l.folder = "  " + testsupport::scratch_dir("session-log-write-folder").string() + "/sub  ";
  const fs::path dir = fs::path(l.folder.substr(2, l.folder.size() - 4));
  const json s = l.start("host", "log", "head\n");
  const uint64_t id = s["id"];
  // The log is still open when the file is read back, so the data can't be waiting in a buffer
  // until the stop.
  l.ok("session_log_write", {{"id", id}, {"data", "line one\n"}});
  EXPECT_EQ(read_file(dir / "host.log"), "head\nline one\n");
  EXPECT_EQ(l.error("session_log_write", {{"id", id + 7}, {"data", "x"}}), "This log is closed");
  EXPECT_EQ(l.error("session_log_stop", {{"id", id + 7}}), "This log is closed");

  const json listed = l.ok("session_log_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], (dir / "host.log").string());
  // 5 bytes of "head\n" and 9 of "line one\n".
  EXPECT_EQ(listed[0]["size"], 14);
  EXPECT_TRUE(listed[0]["active"]);
  // Looks at the raw body because a parsed json object sorts its keys and would hide the order
  // sent. Each search starts at the key found before it, so a key that came too early isn't found.
  const std::string body = l.call("session_log_list").body;
  std::size_t at = 0;
  for (const char* key : {"\"name\"", "\"path\"", "\"size\"", "\"modified\"", "\"kind\"", "\"active\""}) {
    const auto found = body.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in order in " << body;
    at = found;
  }
  EXPECT_EQ(l.error("session_log_delete", {{"name", "host.log"}}), "Stop logging this session before deleting its file.");
  l.ok("session_log_stop", {{"id", id}});
  EXPECT_EQ(l.error("session_log_write", {{"id", id}, {"data", "x"}}), "This log is closed");
  EXPECT_EQ(l.error("session_log_stop", {{"id", id}}), "This log is closed");
  EXPECT_FALSE(l.ok("session_log_list")[0]["active"]);
  l.ok("session_log_delete", {{"name", "host.log"}});
  EXPECT_FALSE(fs::exists(dir / "host.log"));

  // Appending needs no started log and creates the file itself. CR and LF each become a space, so
  // "a\r\nb" stays one line, "a  b", and one call adds exactly one line.
  l.ok("session_log_append_line", {{"name", "ai-audit-2026-01.jsonl"}, {"line", "a\r\nb"}});
  l.ok("session_log_append_line", {{"name", "ai-audit-2026-01.jsonl"}, {"line", "c"}});
  EXPECT_EQ(read_file(dir / "ai-audit-2026-01.jsonl"), "a  b\nc\n");
  EXPECT_EQ(mode_of(dir / "ai-audit-2026-01.jsonl"), 0600u);
  // The rule for names is the same for all three commands: no separators of either kind, no drive
  // prefix, a known extension, and not empty or dots alone.
  for (const std::string bad : {"..\\x.log", "C:x.log", "a/b.log", "x.txt", "", ".", ".."}) {
    for (const char* cmd : {"session_log_read", "session_log_delete", "session_log_append_line"})
      EXPECT_EQ(l.error(cmd, {{"name", bad}, {"line", "x"}}), "Not a log file name: " + bad) << cmd << " " << bad;
  }
}

TEST(SessionLogFiles, ReadsTheLast32MiBWithoutThePartialLine) {
  Logs l("session-log-read");
  const fs::path dir = logs_of(l.core);
  // 40 MiB of numbered lines of 64 bytes; the cut falls inside a line.
  std::string big;
  for (int i = 0; big.size() < 40u * 1024 * 1024; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(63, 'x');
    big += line + "\n";
  }
  // Lines are 64 bytes, and 32 MiB is a multiple of that, so the cut would fall on a line start.
  // The two bytes of "é" move it two bytes into a line, with "é" three bytes further on, in the
  // partial line that is dropped.
  big.insert(big.size() - session_log::kReadLimit + 5, "é");
  write_file(dir / "big.log", big);
  const json r = l.ok("session_log_read", {{"name", "big.log"}});
  EXPECT_TRUE(r["truncated"]);
  const std::string tail = big.substr(big.size() - session_log::kReadLimit);
  EXPECT_EQ(r["text"].get<std::string>(), tail.substr(tail.find('\n') + 1));

  // A file of exactly the limit is not cut. The early newline would show a wrong drop: the text
  // would come back 101 bytes shorter.
  std::string exact(session_log::kReadLimit, 'a');
  exact[100] = '\n';
  write_file(dir / "exact.log", exact);
  const json e = l.ok("session_log_read", {{"name", "exact.log"}});
  EXPECT_FALSE(e["truncated"]);
  EXPECT_EQ(e["text"].get<std::string>().size(), exact.size());

  // A lone 0xFF isn't UTF-8 and comes back as U+FFFD. The literal is split so that "b" isn't read
  // as part of the hex escape. A blank folder means the default one.
  write_file(dir / "bad.cast", "a\xff" "b");
  EXPECT_EQ(l.ok("session_log_read", {{"name", "bad.cast"}, {"folder", " "}})["text"], "a\uFFFD" "b");
}

TEST(SessionLogFiles, ListsKnownFilesNewestFirstThenByName) {
  Logs l("session-log-list");
  const fs::path dir = logs_of(l.core);
  // The folder doesn't exist yet; that gives an empty list, not an error.
  EXPECT_EQ(l.ok("session_log_list"), json::array());
  // Of these, notes.txt must be left out for its extension, and below, x.log for being a directory
  // and link.log for being a symlink.
  for (const char* n : {"b.log", "a.CAST", "c.jsonl", "old.log", "notes.txt"}) write_file(dir / n, "x");
  fs::create_directories(dir / "x.log");
  fs::create_symlink(dir / "b.log", dir / "link.log");
  const auto t = fs::last_write_time(dir / "b.log");
  // Equal times leave the order of these three to their names; old.log, an hour older, must come
  // last.
  for (const char* n : {"b.log", "a.CAST", "c.jsonl"}) fs::last_write_time(dir / n, t);
  fs::last_write_time(dir / "old.log", t - std::chrono::hours(1));
  std::vector<std::string> names, kinds;
  for (const auto& f : l.ok("session_log_list")) {
    names.push_back(f["name"]);
    kinds.push_back(f["kind"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.CAST", "b.log", "c.jsonl", "old.log"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"cast", "log", "jsonl", "log"}));
}

TEST(SessionLogSearch, LimitsCutOutsAndCase) {
  Logs l("session-log-search");
  const fs::path dir = logs_of(l.core);
  auto search = [&](const std::string& q, json extra = json::object()) {
    extra["query"] = q;
    return l.ok("session_log_search", extra);
  };
  // A blank query finds nothing and opens no file.
  EXPECT_EQ(search("   ").dump(), R"({"files":[],"filesSearched":0,"truncated":false})");

  std::string five;
  for (int i = 1; i <= 5; ++i) five += "ERROR " + std::to_string(i) + "\r\nok\n";
  write_file(dir / "five.log", five);
  write_file(dir / "rec.cast", "error error\n");
  // The query is trimmed. Three of five hits fill the limit, so both the file and the whole result
  // are marked as cut short. rec.cast holds the word too, but is neither returned nor counted.
  const json three = search(" error ", {{"maxResults", 3}});
  ASSERT_EQ(three["files"].size(), 1u);
  EXPECT_EQ(three["files"][0]["matches"].dump(), R"([{"line":1,"text":"ERROR 1"},{"line":3,"text":"ERROR 2"},{"line":5,"text":"ERROR 3"}])");
  EXPECT_TRUE(three["files"][0]["more"]);
  EXPECT_TRUE(three["truncated"]);
  EXPECT_EQ(three["filesSearched"], 1);
  EXPECT_EQ(search("Error", {{"caseSensitive", true}})["files"].size(), 0u);
  // A limit of 0 is raised to 1.
  EXPECT_EQ(search("ERROR", {{"maxResults", 0}})["files"][0]["matches"].size(), 1u);
  fs::remove(dir / "five.log");

  std::string many;
  // One file gives at most 100 matches. That sets "more" on the file only; "truncated" belongs to
  // the limit on the whole search.
  for (int i = 0; i < 150; ++i) many += "hit " + std::to_string(i) + "\n";
  write_file(dir / "many.log", many);
  const json hundred = search("HIT");
  EXPECT_EQ(hundred["files"][0]["matches"].size(), 100u);
  EXPECT_TRUE(hundred["files"][0]["more"]);
  EXPECT_FALSE(hundred["truncated"]);
  fs::remove(dir / "many.log");

  // Characters, not bytes: "é" is two bytes and one character; the cut-out keeps it whole.
  auto long_line = [](std::size_t at) {
    std::u32string s;
    // The filler uses only "é" and the letters a to e, so the needle is the single hit. It
    // replaces as many characters as it has, which keeps the line at 1000.
    for (std::size_t i = 0; i < 1000; ++i) s.push_back(i % 7 == 0 ? U'é' : U'a' + static_cast<char32_t>(i % 5));
    const std::u32string needle = U"NEEDLE";
    s.replace(at, needle.size(), needle);
    return s;
  };
  // One- and two-byte forms are enough for the characters used here: "é", U+00E9, becomes C3 A9.
  auto utf8 = [](std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
      if (c < 0x80) out.push_back(static_cast<char>(c));
      else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  };
  const std::u32string mid = long_line(500), early = long_line(10);
  write_file(dir / "long.log", "x\n" + utf8(mid) + "\n");
  write_file(dir / "early.log", utf8(early) + "\n");
  // Results come newest first, so the older time fixes early.log as the second file.
  fs::last_write_time(dir / "early.log", fs::last_write_time(dir / "long.log") - std::chrono::hours(1));
  const json cut = search("needle");
  ASSERT_EQ(cut["files"].size(), 2u);
  EXPECT_EQ(cut["files"][0]["matches"][0]["line"], 2);
  // The cut-out is 240 characters and starts 80 before the match: 500 - 80 = 420. For the match at
  // 10 it starts at 0, so only the end gets an ellipsis.
  EXPECT_EQ(cut["files"][0]["matches"][0]["text"], "…" + utf8(std::u32string_view(mid).substr(420, 240)) + "…");
  EXPECT_EQ(cut["files"][1]["matches"][0]["text"], utf8(std::u32string_view(early).substr(0, 240)) + "…");
  EXPECT_EQ(cut["filesSearched"], 2);
  // The filler has this run where i is a multiple of 7 and i + 1 a multiple of 5, for example at
  // 49 to 51, so both files match.
  EXPECT_EQ(search("é" "a" "b")["files"].size(), 2u);
  // Unicode case: the capital of "é" finds it.
  EXPECT_EQ(search("ÉA")["files"].size(), 2u);
}

TEST(SessionLogFiles, OpensTheFolderWithTheDesktopHandler) {
  // Must be made before the core, which takes the recorder's environment when it starts.
  testsupport::OpenerRecorder opener;
  Logs l("session-log-open", opener.env());
  l.ok("session_log_open_folder");
  // No log was started, so opening the folder must have created it.
  EXPECT_TRUE(fs::is_directory(logs_of(l.core)));
  EXPECT_NE(opener.wait_opened().find(logs_of(l.core).string()), std::string::npos);
}

TEST(SessionLogTable, APoisonedTableRefusesStartsWritesAndStops) {
  const fs::path dir = testsupport::scratch_dir("session-log-poison");
  // Works on the table in the test's own process; a ServedCore is a process of its own and isn't
  // touched.
  session_log::poison_for_tests();
  EXPECT_EQ(session_log::start(dir, false, "x", "log", std::nullopt).error(), session_log::kStateUnavailable);
  // The file is created before the table is reached, so a refused start leaves it behind.
  EXPECT_TRUE(fs::exists(dir / "x.log"));
  EXPECT_EQ(session_log::write(1, "x").error(), session_log::kStateUnavailable);
  EXPECT_EQ(session_log::stop(1).error(), session_log::kStateUnavailable);
  fs::remove_all(dir);
}
