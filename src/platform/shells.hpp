#pragma once
// The local shells of this computer, in the words of the Windows programs the page knows:
// "powershell" (the default) is the user's login shell, "pwsh" is PowerShell 7 when installed,
// "cmd" is the system's POSIX sh, Git Bash is bash on PATH, and wsl.exe is looked up on PATH
// like any program. Shell programs are listed by /etc/shells.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $SHELL when it names an executable file, else /bin/sh.
std::string login_shell();

// The absolute paths listed by a shells file (comments and blank lines left out).
std::vector<std::string> listed_shells(const std::string& file = "/etc/shells");

// What runs for one of the Windows program names of the shell setting.
std::string program_for(std::string_view windows_program);

// The variable that names the user's profile folder (USERPROFILE on Windows).
inline constexpr const char* kProfileVariable = "HOME";
// The extension of shell programs: none here.
inline constexpr std::string_view kProgramExtension = "";
inline constexpr char kPathListSeparator = ':';

bool is_absolute_path(std::string_view path);
bool is_executable_file(const std::string& path);

}  // namespace platform
