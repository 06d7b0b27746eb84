/*
 * Chooses local shell programs afresh on each call, from the environment and the file system, and
 * keeps nothing between calls.
 */
#include "platform/shells.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string login_shell() {
  const char* s = std::getenv("SHELL");
  if (s && is_absolute_path(s) && is_executable_file(s)) return s;
  return "/bin/sh";
}

std::vector<std::string> listed_shells(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Cuts at the first #, space, tab or carriage return; without one, end is npos and the whole
    // line stays. "/bin/zsh # main" gives "/bin/zsh", while a comment line becomes empty and fails
    // the path test.
    auto end = line.find_first_of("# \t\r");
    line = line.substr(0, end);
    if (is_absolute_path(line)) out.push_back(line);
  }
  return out;
}

std::string program_for(std::string_view windows_program) {
  if (windows_program == "powershell.exe") return login_shell();
  if (windows_program == "pwsh.exe") return "pwsh";
  if (windows_program == "cmd.exe") return "/bin/sh";
  return std::string(windows_program);  // wsl.exe: found on PATH, or the start fails
}

}  // namespace platform
