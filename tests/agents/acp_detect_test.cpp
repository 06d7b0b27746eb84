// Adapter detection: the parser's rules, Windows' extension search, and this computer's search
// with stand-in programs, one of them a `gemini` whose help never ends.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "agents/acp_detect.hpp"
#include "agents/agents_support.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

using namespace acp;
namespace fs = std::filesystem;

namespace {

using List = std::vector<AcpAdapter>;

// PATH set for the scope of a test (unset with nullopt).
struct PathFor {
  // Empty when PATH was not set, so the destructor can tell an unset PATH from an empty one.
  std::optional<std::string> old;
  explicit PathFor(const std::optional<std::string>& value) {
    // Copied before the change, since setenv and unsetenv may invalidate what getenv returned.
    // PATH belongs to the whole process, so scopes must nest.
    if (const char* p = std::getenv("PATH")) old = p;
    if (value) ::setenv("PATH", value->c_str(), 1);
    else ::unsetenv("PATH");
  }
  ~PathFor() {
    if (old) ::setenv("PATH", old->c_str(), 1);
    else ::unsetenv("PATH");
  }
};

// Writes a shell script, making its folders first. Mode 0644 gives a file that exists but can't be
// run.
void program(const fs::path& p, const std::string& body, int mode = 0755) {
  fs::create_directories(p.parent_path());
  peers::write_file(p, "#!/bin/sh\n" + body + "\n", mode);
}

}  // namespace

// The result order is fixed (claude, codex, gemini, opencode), whatever the order of the lines.
// claude-agent-acp wins over claude-code-acp, and the first non-empty path of a name wins over
// later ones. The gemini-flag line may come before its program, and its mere presence selects
// --acp: the value "whatever" does too. Names in another case, unknown names and lines without a
// tab give nothing.
TEST(AcpDetection, ParsesTheLinesByItsRules) {
  struct Case {
    std::string text;
    List want;
  } cases[] = {
      {"codex-acp\t/h/codex-acp\nopencode\t/h/opencode\n",
       {{"codex", "Codex", {"/h/codex-acp"}}, {"opencode", "OpenCode", {"/h/opencode", "acp"}}}},
      {"claude-code-acp\t/b/cc\nclaude-agent-acp\t/a/ca\n", {{"claude", "Claude Code", {"/a/ca"}}}},
      {"claude-code-acp\t/b/cc\n", {{"claude", "Claude Code", {"/b/cc"}}}},
      {"gemini\t/g/gemini\ngemini-flag\t--acp\n", {{"gemini", "Gemini CLI", {"/g/gemini", "--acp"}}}},
      {"gemini-flag\twhatever\ngemini\t/g/gemini\n", {{"gemini", "Gemini CLI", {"/g/gemini", "--acp"}}}},
      {"gemini\t/g/gemini\n", {{"gemini", "Gemini CLI", {"/g/gemini", "--experimental-acp"}}}},
      {"codex-acp\t  /h/codex-acp  \r\r\nopencode\t/h/opencode\r\n",
       {{"codex", "Codex", {"/h/codex-acp"}}, {"opencode", "OpenCode", {"/h/opencode", "acp"}}}},
      {"codex-acp\t\ncodex-acp\t/first\ncodex-acp\t/second\n", {{"codex", "Codex", {"/first"}}}},
      {"opencode\t/o\ncodex-acp\t/c\nclaude-agent-acp\t/a\ngemini\t/g\n",
       {{"claude", "Claude Code", {"/a"}},
        {"codex", "Codex", {"/c"}},
        {"gemini", "Gemini CLI", {"/g", "--experimental-acp"}},
        {"opencode", "OpenCode", {"/o", "acp"}}}},
      {"codex-acp /no/tab\nCODEX-ACP\t/upper\naider\t/a\nhello from the profile\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_detection(c.text), c.want) << c.text;
}

// Compared as a whole, so a change to the script needs the same change here. The login shell's
// PATH comes first, then the current one, then the usual install folders. The marker starts on a
// new line, so it is still found when a profile prints text without a line end. Results of command
// -v that don't start with a slash, such as aliases, are left out. The closing exit 0 keeps a
// failed search from looking like a failed script.
TEST(AcpDetection, TheHostScriptIsTheSixLines) {
  const std::string want =
      "L=; case \"${SHELL##*/}\" in bash|zsh|sh|dash|ksh|ash) L=$SHELL;; esac\n"
      "P=; if [ -n \"$L\" ]; then P=$(\"$L\" -lc 'printf \"\\n@@QUENVEL_PATH@@%s\\n\" \"$PATH\"' </dev/null 2>/dev/null | "
      "sed -n 's/^@@QUENVEL_PATH@@//p' | tail -n 1); fi\n"
      "PATH=\"${P:+$P:}$PATH:$HOME/.local/bin:$HOME/.npm-global/bin:$HOME/.bun/bin:$HOME/.volta/bin:/usr/local/bin\"; "
      "for d in \"$HOME\"/.nvm/versions/node/*/bin; do [ -d \"$d\" ] && PATH=\"$PATH:$d\"; done; export PATH\n"
      "for c in claude-agent-acp claude-code-acp codex-acp gemini opencode; do p=$(command -v \"$c\" 2>/dev/null) && "
      "case \"$p\" in /*) printf '%s\\t%s\\n' \"$c\" \"$p\";; esac; done\n"
      "if command -v gemini >/dev/null 2>&1; then gemini --help </dev/null 2>/dev/null | grep -q -- '--acp' && "
      "printf 'gemini-flag\\t--acp\\n'; fi\n"
      "exit 0";
  EXPECT_EQ(detect_script(), want);
}

// The extensions are given as .CMD and .Cmd, but the path expected back ends in .cmd: they are
// lowercased before the lookup, which matters on a case-sensitive file system. Empty entries in
// either list are skipped.
TEST(AcpDetection, WindowsSearchTriesEachExtensionInEachFolder) {
  const auto dir = testsupport::scratch_dir("acp-pathext");
  program(dir / "a" / "codex-acp.cmd", "");
  program(dir / "a" / "codex-acp", "");
  program(dir / "b" / "codex-acp.exe", "");
  // The file check is passed in, so the Windows rules can be tested on any system.
  auto is_file = [](const std::string& p) { return fs::is_regular_file(p); };
  const auto a = (dir / "a").string(), b = (dir / "b").string();
  struct Case {
    std::string path, pathext;
    std::optional<std::string> want;
  } cases[] = {
      {a, ".EXE;.CMD", a + "/codex-acp.cmd"},
      {b + ";" + a, ".EXE;.CMD", b + "/codex-acp.exe"},
      {";;" + a + ";", ";.Cmd;;", a + "/codex-acp.cmd"},
      {a, ".BAT", std::nullopt},  // the bare name is never tried
      {"", ".CMD", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search_with_extensions(c.path, ';', c.pathext, "codex-acp", is_file), c.want) << c.path << " " << c.pathext;
}

TEST(AcpDetection, ThisComputerSearchesPathForExecutableFiles) {
  const auto dir = testsupport::scratch_dir("acp-which");
  program(dir / "one" / "codex-acp", "");
  // The search must go on past this file to the runnable opencode in "two".
  program(dir / "one" / "opencode", "", 0644);  // not executable
  // Folders usually carry the execute bit, so that bit alone is not enough to call something a
  // program. With this one passed over, claude-code-acp is the claude line that is left.
  fs::create_directories(dir / "one" / "claude-agent-acp");  // a folder
  program(dir / "two" / "opencode", "");
  program(dir / "two" / "claude-code-acp", "");
  // The working folder holds a program of the same name: an empty PATH entry never finds it.
  program(dir / "cwd" / "gemini", "echo --acp");
  // The working folder belongs to the whole process; it is put back at the end for the tests that
  // follow.
  const auto old_cwd = fs::current_path();
  fs::current_path(dir / "cwd");
  {
    // Empty entries at the start, in the middle and at the end: a shell would read each as the
    // working folder.
    PathFor path("::" + (dir / "one").string() + "::" + (dir / "two").string() + ":");
    // The lines follow the order of the program names, not of the folders: claude-code-acp from
    // "two" comes before codex-acp from "one".
    EXPECT_EQ(detect_local(), "claude-code-acp\t" + (dir / "two" / "claude-code-acp").string() + "\ncodex-acp\t" +
                                  (dir / "one" / "codex-acp").string() + "\nopencode\t" +
                                  (dir / "two" / "opencode").string() + "\n");
    EXPECT_EQ(which_local("gemini"), std::nullopt);
  }
  {
    // An unset PATH finds nothing, with no built-in default list in its place.
    PathFor unset(std::nullopt);
    EXPECT_EQ(which_local("codex-acp"), std::nullopt);
    EXPECT_EQ(detect_local(), "");
  }
  fs::current_path(old_cwd);
}

// In "old", --experimental-acp does not contain --acp, as only one dash stands before its acp. In
// "none" the flag goes to standard error, which does not count. In "hang" the flag is printed, but
// the help never ends, so the answer is still no.
TEST(AcpDetection, GeminiHelpDecidesItsFlagWithinTheLimit) {
  const auto dir = testsupport::scratch_dir("acp-gemini");
  // The script writes its own process id here and then uses exec, so the id is also that of the
  // sleep it becomes.
  const auto pidfile = dir / "hang.pid";
  struct Case {
    std::string name, help;
    bool flag;
  } cases[] = {
      {"new", "echo 'Options:'; echo '  --acp  Start as an agent'", true},
      {"old", "echo '  --experimental-acp  Start as an agent'", false},
      {"none", "echo 'Options: --help'; echo '--acp' >&2", false},
      {"hang", "echo $$ > " + peers::q(pidfile.string()) + "; echo '--acp'; exec sleep 300", false},
  };
  for (const auto& c : cases) {
    program(dir / c.name / "gemini", c.help);
    // The system folders are there for sleep. They must hold none of the other adapters, or the
    // list below would have more than one entry.
    PathFor path((dir / c.name).string() + ":/usr/bin:/bin");
    const auto started = std::chrono::steady_clock::now();
    const auto text = detect_local();
    EXPECT_EQ(text.find("gemini-flag\t--acp\n") != std::string::npos, c.flag) << c.name << ": " << text;
    auto list = parse_detection(text);
    // Stops the test here, since the next line indexes into the list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].argv[1], c.flag ? "--acp" : "--experimental-acp");
    if (c.name == "hang") {
      // The lower bound shows that the probe was given its full time; the 100 ms are slack for
      // timing.
      EXPECT_GE(std::chrono::steady_clock::now() - started, kHelpProbeLimit - std::chrono::milliseconds(100));
      const int pid = std::stoi(peers::read_file(pidfile));
      // Giving up must also end the help process, which would otherwise sleep on for 300 seconds.
      EXPECT_TRUE(agenttest::wait_gone(pid));
    }
  }
}
