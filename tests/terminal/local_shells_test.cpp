#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "terminal/local_shells.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using K = LocalShell::Kind;

namespace {

// Follows the setting as the user typed it, hence the leading space. The tests compare whole
// messages, so a change of wording in the resolver has to be made here too.
const std::string kNotAShell =
    " isn't a shell Quenvel can start. Choose a shell in Settings (PowerShell, Command Prompt, "
    "Git Bash or WSL), or use the full path of a shell program on this computer.";

// The stream is a temporary, so the file is written and closed before its permissions change and
// before anything runs it. An existing script is overwritten, which the detection test uses to
// swap the probe's behaviour.
void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

// Starts with the byte order mark FF FE, then writes each character as its byte and a zero: "U"
// becomes 55 00. That is right for ASCII input only.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

}  // namespace

// Spaces around a setting and the case of a shell's name don't matter, but a distribution keeps
// its spelling: "WSL:debian" stays "debian". An unknown bare name such as "tcsh" falls back to the
// default, while a bad path or distribution is an error. The path cases look at the real disk, so
// /bin/dash and /bin/sh must exist where this runs.
TEST(LocalShells, SettingsResolveToShells) {
  struct Case {
    std::string setting;
    std::expected<LocalShell, std::string> want;
  } cases[] = {
      {"", LocalShell{K::PowerShell, {}}},
      {"  PWSH.EXE ", LocalShell{K::Program, "pwsh.exe"}},
      {"cmd", LocalShell{K::Program, "cmd.exe"}},
      {"WSL", LocalShell{K::Program, "wsl.exe"}},
      {"wsl:Debian", LocalShell{K::Wsl, "Debian"}},
      {"WSL:debian", LocalShell{K::Wsl, "debian"}},
      {"wsl:Ubuntu 22.04", std::unexpected("wsl:Ubuntu 22.04" + kNotAShell)},
      {"wsl:", std::unexpected("wsl:" + kNotAShell)},
      {"C:\\Program Files\\Git\\bin\\bash.exe", LocalShell{K::GitBash, {}}},
      {"gitbash", LocalShell{K::GitBash, {}}},
      {"tcsh", LocalShell{K::PowerShell, {}}},
      {"/bin/dash", LocalShell{K::Path, "/bin/dash"}},
      {" /bin/sh ", LocalShell{K::Path, "/bin/sh"}},
      {"/opt/missing/zsh", std::unexpected(std::string("The local shell /opt/missing/zsh doesn't exist"))},
      {"/usr/bin/env", std::unexpected("/usr/bin/env" + kNotAShell)},
      {"zsh.exe", std::unexpected("zsh.exe" + kNotAShell)},
      {"\\\\server\\share\\pwsh.exe",
       std::unexpected(std::string("The local shell \\\\server\\share\\pwsh.exe is on another "
                                   "computer or is a device path; only files on this computer "
                                   "can be used"))},
      {"//server/share/bash",
       std::unexpected(std::string("The local shell //server/share/bash is on another computer "
                                   "or is a device path; only files on this computer can be "
                                   "used"))},
  };
  for (const auto& c : cases) EXPECT_EQ(pty::resolve_local_shell(c.setting), c.want) << c.setting;
}

TEST(LocalShells, LaunchChoosesProgramArgumentsAndFolder) {
  ::setenv("HOME", "/tmp", 1);
  // The "~" is expanded from the HOME set above, giving /tmp.
  auto cmd = pty::local_shell_launch("cmd", std::string("~"));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, "/bin/sh");
  EXPECT_EQ(cmd->cwd, "/tmp");
  auto wsl = pty::local_shell_launch("wsl:Ubuntu", std::nullopt);
  ASSERT_TRUE(wsl);
  EXPECT_EQ(wsl->program, "wsl.exe");
  // WSL gets its start folder as an argument, since "~" here means the home inside the
  // distribution; the process itself gets no folder.
  EXPECT_EQ(wsl->args, (std::vector<std::string>{"-d", "Ubuntu", "--cd", "~"}));
  EXPECT_FALSE(wsl->cwd);
  // A folder of "." counts as none once its spaces are trimmed.
  auto here = pty::local_shell_launch("/bin/dash", std::string(" . "));
  ASSERT_TRUE(here);
  EXPECT_EQ(here->program, "/bin/dash");
  EXPECT_FALSE(here->cwd);
  auto there = pty::local_shell_launch("bash", std::string("/var/tmp"));
  ASSERT_TRUE(there);
  EXPECT_EQ(there->args, (std::vector<std::string>{"--login", "-i"}));
  EXPECT_EQ(there->cwd, "/var/tmp");
  EXPECT_FALSE(pty::local_shell_launch("wsl:bad name", std::nullopt));
}

TEST(LocalShells, WslListingAndCommands) {
  // Only the first entry may survive. The others are Docker's own distributions in either case, a
  // repeat, a name with a space and brackets, a name of 65 characters and an empty line.
  const std::string listing =
      utf16le("Ubuntu-22.04\r\ndocker-desktop\r\nDocker-Desktop-Data\r\nUbuntu-22.04\r\n"
              "Ubuntu (Default)\r\n" + std::string(65, 'a') + "\r\n\r\n");
  EXPECT_EQ(local_shells::parse_wsl_listing(listing), (std::vector<std::string>{"Ubuntu-22.04"}));
  // Without a byte order mark the bytes are read as plain text, and a bare newline is enough to
  // end a name.
  EXPECT_EQ(local_shells::parse_wsl_listing("Debian\nkali-linux\n"),
            (std::vector<std::string>{"Debian", "kali-linux"}));
  auto plain = local_shells::wsl_command("wsl");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->args.empty());
  auto distro = local_shells::wsl_command("wsl:Ubuntu");
  ASSERT_TRUE(distro);
  EXPECT_EQ(distro->args, (std::vector<std::string>{"-d", "Ubuntu"}));
  for (const char* none : {"cmd", "", "wsl:bad name"}) EXPECT_FALSE(local_shells::wsl_command(none));
  EXPECT_FALSE(local_shells::wsl_command(std::nullopt));
}

TEST(LocalShells, DetectionListsInstalledShellsAndWslDistributions) {
  auto dir = testsupport::scratch_dir("local-shells");
  const fs::path shells = dir / "shells";
  // Three of these lines should become rows: /bin/sh, /bin/bash and /bin/dash. The comment, the
  // second sh, rbash, tmux and the missing zsh should not.
  std::ofstream(shells) << "# comment\n/bin/sh\n/usr/bin/sh\n/bin/bash\n/bin/rbash\n"
                           "/usr/bin/tmux\n/opt/none/zsh\n/bin/dash\n";
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "net");
  // A PATH folder written as a network path is never searched.
  write_script(dir / "net" / "wsl.exe", "exit 0");
  // Prints "Ubuntu" and a line end in UTF-16 with its byte order mark, written as octal escapes
  // that the script's printf turns into bytes.
  write_script(dir / "bin" / "wsl.exe",
               "printf '\\377\\376U\\000b\\000u\\000n\\000t\\000u\\000\\r\\000\\n\\000'");
  ::setenv("SHELL", "/bin/bash", 1);
  ::setenv("PATH", ("/" + (dir / "net").string() + ":" + (dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  // The "net" folder comes first in PATH with a doubled slash. Were it searched, its silent
  // wsl.exe would be found first and the Ubuntu row would be missing.
  auto rows = local_shells::detect({shells.string(), std::chrono::seconds(8)});
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"", "/bin/sh", "/bin/bash", "/bin/dash", "wsl:Ubuntu"}));
  // The first row has an empty id, the same text as an unset setting, and shows the program from
  // SHELL as its detail.
  EXPECT_EQ(nlohmann::json(rows[0]), (nlohmann::json{{"id", ""}, {"label", "Login shell"}, {"detail", "/bin/bash"}}));
  EXPECT_EQ(nlohmann::json(rows[2])["label"], "bash");

  // A probe that fails, or outlives its limit, only leaves the WSL rows out.
  write_script(dir / "bin" / "wsl.exe", "printf 'Ubuntu\\n'; exit 1");
  // Four rows are the login shell and the three from the file. The script does print a name, but
  // its exit code of 1 makes the output void.
  EXPECT_EQ(local_shells::detect({shells.string(), std::chrono::seconds(8)}).size(), 4u);
  write_script(dir / "bin" / "wsl.exe", "sleep 5; printf 'Ubuntu\\n'");
  // The script sleeps 5 s against a limit of 200 ms, so its name comes too late to count.
  EXPECT_EQ(local_shells::detect({shells.string(), std::chrono::milliseconds(200)}).size(), 4u);
}
