/*
 * Checks how text, paths and links from the page are cleaned and refused, and how the accepted
 * ones reach the desktop. The first three tests call the helpers directly and compare exact error
 * texts, since the page gets those texts as they are. The last two send the same kinds of input
 * through a served core whose environment comes from the recorder, so an open ends up as a
 * recorded line instead of a real program start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/links.hpp"
#include "base/local_path.hpp"
#include "support/opener_recorder.hpp"
#include "support/process.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

using Recorder = testsupport::OpenerRecorder;

TEST(LocalPath, RefusesNetworkAndDevicePaths) {
  const std::string tail = " is on another computer or is a device path; only files on this computer can be used";
  struct Case {
    const char* path;
    bool refused;
  } cases[] = {
      {"//server/share", true}, {"\\\\server\\share", true}, {"/\\mixed", true},
      {"  //spaced", true},     {"\\??\\C:\\x", true},       {"/home/me", false},
      {"/", false},             {"\\??", false},           {"relative/path", false},
  };
  for (const auto& c : cases) {
    auto r = local_path::ensure_local("path", c.path);
    EXPECT_EQ(!r.has_value(), c.refused) << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), "The path " + std::string(text::trim(c.path)) + tail);
    }
  }
}

TEST(Text, TrimAndControlCharacters) {
  // U+00A0 and U+3000 are trimmed along with the ASCII blanks, while the space between x and y
  // stays.
  EXPECT_EQ(text::trim("\xc2\xa0 \t x y \xe3\x80\x80\n"), "x y");
  EXPECT_EQ(text::trim("   "), "");
  // U+009F is the last C1 control and U+00A0 the first character after that block, so these two
  // lines pin its upper edge.
  EXPECT_TRUE(text::has_control("a\xc2\x9f"));
  EXPECT_FALSE(text::has_control("a\xc2\xa0"));
  // The cut-off sequence has two bytes left, and each becomes its own U+FFFD.
  EXPECT_EQ(text::lossy_utf8("a\xe2\x82"), "a\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Links, OnlyWebAndMailLinksPassTheCheck) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.org", true}, {"HTTP://Example.org/A", true}, {"mailto:me@example.org", true},
      {"  https://example.org  ", true}, {"http://", false}, {"https://", false}, {"mailto:", false},
      {"ftp://example.org", false}, {"file:///etc/passwd", false}, {"https:/example.org", false},
      {"https://example.org\n", false}, {"https://exa\x7fmple.org", false},
      {"https://a\xc2\x85.org", false}, {"javascript:alert(1)", false}, {"", false},
  };
  for (const auto& c : cases) {
    auto r = links::check_external_url(c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), std::string("Only web and mail links can be opened: ") + c.url);
    }
  }
}

TEST(Links, OpensTheTrimmedLinkAsOneArgumentThroughTheDesktop) {
  Recorder rec;
  testsupport::ServedCore core(testsupport::scratch_dir("links-open"), {}, rec.env());
  auto r = core.call("open_external_url", R"({"url":"  HTTPS://Example.org/a b?q=$(id)  "})");
  EXPECT_EQ(r.status, 200) << r.body;
  // The case, the inner space and the $(id) arrive unchanged on one line, so no shell has expanded
  // or split the link.
  EXPECT_EQ(rec.wait_opened(), "HTTPS://Example.org/a b?q=$(id)\n");
  auto bad = core.call("open_external_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body), "Only web and mail links can be opened: file:///etc/passwd");
}

TEST(Links, RevealChecksThePathAndFallsBackToTheFolder) {
  Recorder rec;
  auto home = testsupport::scratch_dir("links-reveal");
  testsupport::ServedCore core(home, {}, rec.env());
  fs::create_directories(home / "a dir");
  std::ofstream(home / "a dir" / "file.txt") << "x";

  auto net = core.call("reveal_local_path", R"({"path":" //server/share "})");
  EXPECT_EQ(json::parse(net.body),
            "The path //server/share is on another computer or is a device path; only files on "
            "this computer can be used");
  auto missing = core.call("reveal_local_path", json({{"path", " /no/such/file "}}).dump());
  EXPECT_EQ(json::parse(missing.body), "/no/such/file doesn't exist");

  // No file manager on the bus: its folder opens instead.
  auto ok = core.call("reveal_local_path",
                      json({{"path", (home / "a dir" / "file.txt").string() + " "}}).dump());
  EXPECT_EQ(ok.status, 200) << ok.body;
  // The recorder gets the canonical folder, so the expected path is made canonical too; a symlink
  // in the scratch path would otherwise make them differ.
  EXPECT_EQ(rec.wait_opened(), fs::canonical(home / "a dir").string() + "\n");
}
