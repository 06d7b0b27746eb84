// Project AI-tool detection in temporary folders: rule order, links followed, the quoted
// package.json dependency, and the command's rows through the real core.
#include <fstream>

#include "agents/agents_support.hpp"
#include "agents/ai_detect.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using agenttest::json;

namespace {

// The part of a detected system that the cases compare. An unset optional means the detector named
// no reason or no config file, so {false, nullopt, nullopt} is the whole expected answer for a
// system that was not found.
struct Row {
  bool detected;
  std::optional<std::string> reason, config;
};

// Finds the row by its id and not by position, so the case table does not depend on row order. A
// missing id is recorded as a non-fatal failure and answered with an empty Row; the empty braces
// zero the bool, so the comparisons that follow read a defined value.
Row row_of(const std::vector<ai_detect::DetectedAiSystem>& rows, const std::string& id) {
  for (const auto& r : rows)
    if (r.id == id) return {r.detected, r.detection_reason, r.config_file};
  ADD_FAILURE() << "no row " << id;
  return {};
}

// An ofstream does not create folders, so the parents are made first; a case can therefore touch a
// file in a project folder that does not exist yet. The stream is a temporary and closes at the
// end of its statement, which puts the text on disk before detection reads it. An existing file
// would be truncated.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(AiDetect, RulesInOrderLinksFollowedAndTheDependency) {
  const fs::path base = testsupport::scratch_dir("ai-detect");
  // The link target lies beside the project folders p0, p1 and so on, not inside one, so the
  // linked case leads out of the project. With the dangling case it pins that a link counts by
  // whether its target exists.
  touch(base / "elsewhere" / "guidelines.md", "# rules");
  struct Case {
    const char* name;
    // Gets a path that does not exist yet and has to create it. Cases that only touch a file get
    // the folder from touch(); the link cases and the "nothing" case call create_directories
    // themselves, because a missing folder would be an error and not an empty result.
    std::function<void(const fs::path&)> make;
    std::string id;
    Row want;
  };
  // Cases with two markers pin the precedence: CLAUDE.md comes before .claude, and .claude before
  // the package.json dependency. The reason belongs to the rule while the config names the file
  // really found: .aider.model.settings.yml is reported with the .aider.conf.yml text, and
  // claude.md with the CLAUDE.md text.
  const std::vector<Case> cases = {
      {"CLAUDE.md and .claude", [](auto& d) { touch(d / "CLAUDE.md"); fs::create_directories(d / ".claude"); }, "claude",
       {true, "Found CLAUDE.md guidelines in project root", "CLAUDE.md"}},
      {"only .claude", [](auto& d) { fs::create_directories(d / ".claude"); }, "claude", {true, "Found .claude/ directory in project", std::nullopt}},
      {"lower-case claude.md", [](auto& d) { touch(d / "claude.md"); }, "claude", {true, "Found CLAUDE.md guidelines in project root", "claude.md"}},
      {"a linked CLAUDE.md", [&](auto& d) { fs::create_directories(d); fs::create_symlink(base / "elsewhere" / "guidelines.md", d / "CLAUDE.md"); }, "claude",
       {true, "Found CLAUDE.md guidelines in project root", "CLAUDE.md"}},
      {"a dangling link", [&](auto& d) { fs::create_directories(d); fs::create_symlink(base / "gone.md", d / "CLAUDE.md"); }, "claude", {false, std::nullopt, std::nullopt}},
      {"the quoted dependency", [](auto& d) { touch(d / "package.json", R"({"devDependencies":{"@anthropic-ai/claude-code":"^1"}})"); }, "claude",
       {true, "Found Claude Code in package.json", std::nullopt}},
      {"the name unquoted is no dependency", [](auto& d) { touch(d / "package.json", R"({"description":"uses @anthropic-ai/claude-code-x"})"); }, "claude",
       {false, std::nullopt, std::nullopt}},
      {"a file beats the dependency", [](auto& d) { touch(d / "package.json", R"({"dependencies":{"@anthropic-ai/claude-code":"1"}})"); fs::create_directories(d / ".claude"); }, "claude",
       {true, "Found .claude/ directory in project", std::nullopt}},
      {"Aider under codex, its second file", [](auto& d) { touch(d / ".aider.model.settings.yml"); }, "codex", {true, "Found .aider.conf.yml configuration", ".aider.model.settings.yml"}},
      {"Aider's history", [](auto& d) { touch(d / ".aider.chat.history.md"); }, "codex", {true, "Found .aider chat history in project", std::nullopt}},
      {"a .gemini folder", [](auto& d) { fs::create_directories(d / ".gemini"); }, "gemini", {true, "Found .gemini/ directory in project root", std::nullopt}},
      {".cursorrules", [](auto& d) { touch(d / ".cursorrules"); }, "cursor", {true, "Found .cursorrules prompt definition in project root", ".cursorrules"}},
      {"Modelfile", [](auto& d) { touch(d / "Modelfile"); }, "ollama", {true, "Found Modelfile for local model weights", "Modelfile"}},
      {"nothing", [](auto& d) { fs::create_directories(d); }, "gemini", {false, std::nullopt, std::nullopt}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own folder, so the files of p0 cannot decide the result in
    // p1.
    const fs::path dir = base / ("p" + std::to_string(n++));
    c.make(dir);
    auto rows = ai_detect::detect(dir.string());
    ASSERT_TRUE(rows) << c.name << ": " << rows.error();
    // Five rows come back even for an empty project: a system that is not found is a row with
    // detected false, not a missing row.
    ASSERT_EQ(rows->size(), 5u);
    const Row got = row_of(*rows, c.id);
    EXPECT_EQ(got.detected, c.want.detected) << c.name;
    EXPECT_EQ(got.reason, c.want.reason) << c.name;
    EXPECT_EQ(got.config, c.want.config) << c.name;
  }
}

// A regular file and a missing path get the same error, which repeats the path as it was passed
// in.
TEST(AiDetect, OnlyAFolderIsLookedAt) {
  const fs::path base = testsupport::scratch_dir("ai-detect-paths");
  touch(base / "file.txt");
  for (const fs::path& p : {base / "file.txt", base / "missing"}) {
    auto rows = ai_detect::detect(p.string());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), p.string() + " is not a folder");
  }
}

// Through the core: every row, in table order, with its keys in their order.
TEST(AiDetect, TheCommandAnswersEveryRow) {
  const fs::path dir = testsupport::scratch_dir("ai-detect-project");
  touch(dir / "GEMINI.md");
  agenttest::Agents a("ai-detect-command");
  auto r = a.call("detect_project_ai_systems", {{"projectPath", dir.string()}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto rows = nlohmann::ordered_json::parse(r.body);  // keys in the order they came
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "gemini", "cursor", "codex", "ollama"}));
  // Comparing the dumped text pins the key order as well as the values, which works only because
  // the reply was parsed as ordered_json; the plain json type sorts its keys and would put "badge"
  // first.
  EXPECT_EQ(rows[1].dump(),
            R"({"id":"gemini","name":"Gemini CLI","provider":"Google","detected":true,"detection_reason":"Found GEMINI.md instructions in project",)"
            R"("run_command":"gemini","install_command":"npm install -g @google/gemini-cli","config_file":"GEMINI.md","badge":"Agentic CLI"})");
  EXPECT_EQ(rows[0]["detection_reason"], nullptr);
  r = a.call("detect_project_ai_systems", {{"projectPath", (dir / "GEMINI.md").string()}});
  EXPECT_EQ(r.status, 400);
  // The error body is itself a JSON string, so it is parsed before it is compared with the plain
  // text.
  EXPECT_EQ(json::parse(r.body), (dir / "GEMINI.md").string() + " is not a folder");
}

}  // namespace
