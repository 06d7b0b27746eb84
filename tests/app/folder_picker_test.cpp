/*
 * Runs the folder dialog command in a core without a window, where a text file named by an
 * environment variable supplies the answers. Each accepted call uses up one line, so the steps
 * depend on their order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/dialogs.hpp"
#include "support/process.hpp"

using nlohmann::json;

TEST(FolderPicker, HeadlessAnswersComeFromTheTestQueueInOrder) {
  auto home = testsupport::scratch_dir("folder-picker");
  const auto answers = home / "answers.txt";
  // Three answers: a path, an empty line that acts as a cancelled dialog and gives null, and a
  // second path.
  std::ofstream(answers) << "/srv/projects/one\n\n/srv/two\n";
  testsupport::ServedCore core(home, {},
                               {std::string(shell::dialogs::kAnswersVariable) + "=" + answers.string()});
  struct Step {
    const char* args;
    json result;
    long status;
  } steps[] = {
      {"{}", "/srv/projects/one", 200},
      {R"({"defaultPath":"/etc/passwd"})", nullptr, 200},  // cancelled
      {R"({"defaultPath":null})", "/srv/two", 200},
      {"{}", "Folder dialogs need the Quenvel window", 400},  // queue used up
      {R"({"defaultPath":5})",
       "invalid args `defaultPath` for command `pick_local_folder`: invalid type: integer `5`, "
       "expected a string",
       400},
  };
  // The last step fails on its argument type, with a text that differs from the used-up queue's.
  for (const auto& s : steps) {
    auto r = core.call("pick_local_folder", s.args);
    EXPECT_EQ(r.status, s.status) << s.args;
    EXPECT_EQ(json::parse(r.body), s.result) << s.args;
  }
  EXPECT_EQ(core.terminate(), 0);
}
