/*
 * Works out which AI tools a local project folder is set up for by testing for marker files and
 * directories under its root. A fixed table gives each tool its marker rules, and one pass over it
 * yields a row per tool, found or not. The command handler passes the page's folder path to
 * detect() and turns the rows into JSON. Nothing is cached between calls, so each call looks at
 * the disk again.
 */
#include "agents/ai_detect.hpp"

#include <fstream>
#include <sstream>

#include "base/local_path.hpp"
#include "shell/dispatcher.hpp"

namespace ai_detect {

namespace {

// The paths are alternative spellings of one marker and are tried in order. When names_config is
// set, the path that matched is also reported as the config file; rules for directories and chat
// history leave it unset.
struct Rule {
  std::vector<const char*> paths;
  const char* reason;
  bool names_config;
};

struct Tool {
  const char* id;
  const char* name;
  const char* provider;
  const char* run;
  const char* install;
  const char* badge;
  std::vector<Rule> rules;
  const char* dependency;  // a package.json dependency, or none
};

// Built once, on the first call, and shared afterwards. Table order is the order of the rows in
// the answer, and rule order within a tool decides which reason is reported.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> all = {
      {"claude", "Claude Code", "Anthropic", "claude", "npm install -g @anthropic-ai/claude-code", "Agentic CLI",
       {{{"CLAUDE.md", "claude.md"}, "Found CLAUDE.md guidelines in project root", true},
        {{".claude"}, "Found .claude/ directory in project", false}},
       "@anthropic-ai/claude-code"},
      {"gemini", "Gemini CLI", "Google", "gemini", "npm install -g @google/gemini-cli", "Agentic CLI",
       {{{"GEMINI.md", "gemini.md"}, "Found GEMINI.md instructions in project", true},
        {{".gemini"}, "Found .gemini/ directory in project root", false}},
       nullptr},
      {"cursor", "Cursor Rules", "Anysphere", "cursor .", "# Install Cursor from https://cursor.com", "IDE Rules",
       {{{".cursorrules"}, "Found .cursorrules prompt definition in project root", true},
        {{".cursor"}, "Found .cursor/ directory in project", false}},
       nullptr},
      // Aider, under the id the default agent snippets use for it.
      {"codex", "Aider", "Aider AI", "aider", "python -m pip install aider-install && aider-install", "Git Pair",
       {{{".aider.conf.yml", ".aider.model.settings.yml"}, "Found .aider.conf.yml configuration", true},
        {{".aider.chat.history.md"}, "Found .aider chat history in project", false}},
       nullptr},
      {"ollama", "Ollama Local", "Ollama", "ollama run qwen2.5-coder", "# Install Ollama from https://ollama.com/download",
       "Local Offline",
       {{{"Modelfile"}, "Found Modelfile for local model weights", true},
        {{".ollama"}, "Found .ollama/ directory in project", false}},
       nullptr},
  };
  return all;
}

// A missing or unreadable file gives an empty string, so the dependency search in detect() finds
// nothing instead of failing.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return in.bad() ? std::string() : s.str();
}

struct PathArgs {
  std::string project_path;
  static constexpr auto fields() { return std::tuple{shell::arg("projectPath", &PathArgs::project_path)}; }
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const DetectedAiSystem& s) {
  // An absent value is written as null, so every row carries the same keys.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  j = nlohmann::ordered_json{{"id", s.id},
                             {"name", s.name},
                             {"provider", s.provider},
                             {"detected", s.detected},
                             {"detection_reason", opt(s.detection_reason)},
                             {"run_command", s.run_command},
                             {"install_command", s.install_command},
                             {"config_file", opt(s.config_file)},
                             {"badge", s.badge}};
}

std::expected<std::vector<DetectedAiSystem>, std::string> detect(const std::string& project_path) {
  // Runs before anything touches the file system, so a path it refuses is never probed.
  if (auto local = local_path::ensure_local("project folder", project_path); !local) return std::unexpected(local.error());
  const std::filesystem::path root(project_path);
  std::error_code ec;
  if (project_path.empty() || !std::filesystem::is_directory(root, ec)) return std::unexpected(project_path + " is not a folder");
  const std::string package = read_text(root / "package.json");
  std::vector<DetectedAiSystem> out;
  for (const auto& t : tools()) {
    DetectedAiSystem row{t.id, t.name, t.provider, false, std::nullopt, t.run, t.install, std::nullopt, t.badge};
    // The first rule that matches wins. A folder with both CLAUDE.md and .claude reports the
    // CLAUDE.md reason and config file; with .claude alone the config file stays empty.
    for (const auto& rule : t.rules) {
      for (const char* p : rule.paths) {
        std::error_code e;
        if (!std::filesystem::exists(root / p, e)) continue;  // follows links: a dangling one is no match
        row.detected = true;
        row.detection_reason = rule.reason;
        if (rule.names_config) row.config_file = p;
        break;
      }
      if (row.detected) break;
    }
    // A fallback for tools that no rule found. It searches the raw text, so package.json need not
    // parse, and the surrounding quotes stop a longer package name that merely starts with this
    // one from matching.
    if (!row.detected && t.dependency && package.find("\"" + std::string(t.dependency) + "\"") != std::string::npos) {
      row.detected = true;
      row.detection_reason = "Found " + std::string(t.name) + " in package.json";
    }
    out.push_back(std::move(row));
  }
  return out;
}

void register_commands(shell::Registrar& r) {
  r.sync<PathArgs>("detect_project_ai_systems", [](shell::CommandCall&, const PathArgs& a) -> shell::CommandResult {
    auto rows = detect(a.project_path);
    if (!rows) return shell::command_error(rows.error());
    return nlohmann::ordered_json(*rows);
  });
}

}  // namespace ai_detect
