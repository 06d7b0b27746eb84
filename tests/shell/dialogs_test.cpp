/*
 * Checks how a picked path or file URL becomes text, first by calling the conversion directly and
 * then through the dialog commands of a served core. Without a window the core takes its answers
 * from a file named in an environment variable, one line for each dialog, whichever command asks.
 * The steps of the second test therefore depend on their order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/dialogs.hpp"
#include "support/process.hpp"

using nlohmann::json;

// A leading slash makes a plain path, so the colon in `a:b` does not turn it into a URL. The
// invalid byte \xff becomes the replacement character, ef bf bd in UTF-8. URLs are refused for a
// foreign host, a cut-off escape (%2), an encoded zero byte or a query.
TEST(Dialogs, PickedPathsBecomeTextAndOnlyLocalFileUrlsArePaths) {
  const std::string bad = shell::dialogs::kUnsupportedPath;
  struct Case {
    std::string picked, text, error;
  } cases[] = {
      {"/home/u/plain name.txt", "/home/u/plain name.txt", ""},
      {"/home/u/a:b", "/home/u/a:b", ""},
      {"/home/u/\xff.bin", "/home/u/\xef\xbf\xbd.bin", ""},
      {"file:///home/u/with%20space%C3%A9", "/home/u/with space\xc3\xa9", ""},
      {"file://localhost/etc/hosts", "/etc/hosts", ""},
      {"FILE://LocalHost/etc/hosts", "/etc/hosts", ""},
      {"file:/etc/hosts", "/etc/hosts", ""},
      {"file://server/share/x", "", bad},
      {"file://server", "", bad},
      {"sftp://host/x", "", bad},
      {"file:///a%2", "", bad},
      {"file:///a%00b", "", bad},
      {"file:///a?b", "", bad},
      {"file:relative", "", bad},
  };
  for (const auto& c : cases) {
    auto got = shell::dialogs::picked_text(c.picked);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.picked << ": " << got.error();
      EXPECT_EQ(*got, c.text) << c.picked;
    } else {
      ASSERT_FALSE(got) << c.picked;
      EXPECT_EQ(got.error(), c.error) << c.picked;
    }
  }
}

TEST(Dialogs, HeadlessTheFourDialogsShareOneAnswerQueue) {
  auto home = testsupport::scratch_dir("dialogs");
  const auto answers = home / "answers.txt";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the core starts.
  std::ofstream(answers) << "/srv/one\n"
                            "/srv/x\t/srv/y z\n"
                            "\n"
                            "file:///srv/with%20space.txt\n"
                            "file://server/share/x\n"
                            "file://server/share/y\n"
                            "\n"
                            "/srv/a\tfile://h/b\n"
                            "/srv/last\n";
  testsupport::ServedCore core(home, {},
                               {std::string(shell::dialogs::kAnswersVariable) + "=" + answers.string()});
  const std::string existing = home.string();
  // Nine lines serve the first nine steps. A tab separates several picks, and one bad pick among
  // them fails the whole call. An empty line is a cancelled dialog: an empty array for files, null
  // for a save path. The last two steps find the queue used up and get the error for a missing
  // window.
  struct Step {
    const char* command;
    std::string args;
    json result;
    long status;
  } steps[] = {
      {"pick_local_dir", R"({"title":"Choose","defaultDir":null})", "/srv/one", 200},
      {"pick_local_files", R"({"title":"Files","defaultDir":"/no/such/folder"})", json{"/srv/x", "/srv/y z"}, 200},
      {"pick_local_files", R"({"title":"Files","defaultDir":")" + existing + R"("})", json::array(), 200},
      {"pick_save_path", R"({"title":"Save","defaultName":"a.txt","defaultDir":null})", "/srv/with space.txt", 200},
      {"pick_save_path", R"({"title":"Save","defaultName":"a.txt"})", "Unsupported path: URL is not a valid path", 400},
      {"pick_local_folder", "{}", "Unsupported folder path: URL is not a valid path", 400},
      {"pick_save_path", R"({"title":"Save","defaultName":""})", nullptr, 200},
      {"pick_local_files", R"({"title":"Files"})", "Unsupported path: URL is not a valid path", 400},
      {"pick_local_dir", R"({"title":"Choose"})", "/srv/last", 200},
      {"pick_local_files", R"({"title":"Files"})", "File dialogs need the Quenvel window", 400},
      {"pick_local_dir", R"({"title":"Choose"})", "Folder dialogs need the Quenvel window", 400},
  };
  for (const auto& s : steps) {
    auto r = core.call(s.command, s.args);
    EXPECT_EQ(r.status, s.status) << s.command << " " << s.args;
    EXPECT_EQ(json::parse(r.body), s.result) << s.command << " " << s.args;
  }
  EXPECT_EQ(core.terminate(), 0);
}
