/*
 * Finds the shells that can be offered on this computer and turns a shell setting into a program,
 * arguments and a working folder. Detection joins the listed shells, the login shell, PowerShell
 * and the WSL distributions into rows whose ids have the form of settings. Launching goes the
 * other way: the setting is first resolved to a kind and a value, then the kind picks the program
 * and the start folder is applied. Both sides share the path check and the distribution name rule,
 * so a change to either affects what is offered as well as what starts.
 */
#include "terminal/local_shells.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/local_path.hpp"
#include "base/text.hpp"
#include "platform/child.hpp"
#include "platform/shells.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"


namespace fs = std::filesystem;

// `detail` is left out of the object when it is absent, not written as null.
void to_json(nlohmann::json& j, const LocalShellInfo& s) {
  j = nlohmann::json::object();
  j["id"] = s.id;
  j["label"] = s.label;
  if (s.detail) j["detail"] = *s.detail;
}

namespace local_shells {

namespace {

// Lower-case names without extension, compared with the stem of a path. The size must follow the
// list: a size larger than the list would leave empty names at the end.
constexpr std::array<std::string_view, 16> kAllowedShellNames = {
    "sh",   "nu",   "cmd",  "zsh",  "wsl",  "csh",   "ksh",    "pwsh",
    "bash", "fish", "tcsh", "dash", "mksh", "xonsh", "elvish", "powershell"};

// Changes ASCII letters only, so the result does not depend on the locale and the length stays the
// same.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The error_code form doesn't throw on a missing or unreadable path; such a path simply counts as
// no file.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}


// Joins surrogate pairs and replaces a lone surrogate with U+FFFD. For D83D DE00 the sum is
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string utf16le_to_utf8(std::string_view b) {
  std::string out;
  const std::size_t n = b.size() / 2;  // an odd last byte is ignored
  auto unit = [&](std::size_t i) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
    // other half of the unit.
    return static_cast<uint16_t>(static_cast<unsigned char>(b[2 * i]) |
                                 (static_cast<unsigned char>(b[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < n; ++i) {
    uint16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

// Trims white space, U+0000 and U+FEFF at both ends.
std::string_view trim_listing_line(std::string_view s) {
  // Repeats until a round removes nothing, because taking off one kind can expose another, such as
  // a zero byte behind a byte order mark.
  for (bool changed = true; changed;) {
    changed = false;
    if (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r') || s.front() == '\0')) {
      s.remove_prefix(1);
      changed = true;
    } else if (s.starts_with("\xEF\xBB\xBF")) {
      s.remove_prefix(3);
      changed = true;
    }
    if (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r') || s.back() == '\0')) {
      s.remove_suffix(1);
      changed = true;
    } else if (s.ends_with("\xEF\xBB\xBF")) {
      s.remove_suffix(3);
      changed = true;
    }
  }
  return s;
}

// Runs `wsl.exe -l -q` and waits at most `limit` for its listing; a late one is killed.
std::vector<std::string> probe_wsl(const std::string& wsl, std::chrono::milliseconds limit) {
  platform::ChildSpec spec;
  spec.program = wsl;
  spec.args = {"-l", "-q"};
  spec.time_limit = limit;
  spec.output_limit = 1024 * 1024;
  auto r = platform::run_child(spec);
  // A failed start, a timeout or a non-zero exit all give an empty list, so detection goes on
  // without WSL rows.
  if (!r || r->timed_out || r->code != 0) return {};
  return parse_wsl_listing(r->out);
}

}  // namespace

// Returns the first regular file with this name in PATH order. The name is joined as given, so a
// caller that needs an extension has to include it.
std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto sep = rest.find(platform::kPathListSeparator);
    std::string_view dir = rest.substr(0, sep);
    // An empty PATH entry is skipped, not read as the current folder, and so is a folder that
    // ensure_local refuses.
    if (local_path::ensure_local("folder", dir) && !dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      if (regular_file(candidate)) return candidate.string();
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return std::nullopt;
}

std::optional<std::string> git_bash_path() { return on_path("bash"); }

// Accepts 1 to 64 characters. The first must be a letter or digit, so a name passed after "-d"
// can't begin with a dash and look like another option.
bool is_valid_wsl_distro(std::string_view name) {
  if (name.empty() || name.size() > kMaxWslDistroLength) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(name[0])) return false;
  for (char c : name.substr(1))
    if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// The prefix matches in any case but the name keeps its own: " WSL:Ubuntu " gives "Ubuntu". Both
// "wsl:" and "wsl: Ubuntu" give nothing, the first for its empty name and the second for the
// space.
std::optional<std::string> wsl_distro_of(std::string_view setting) {
  std::string_view t = text::trim(setting);
  if (t.size() < 4 || lower(t.substr(0, 4)) != "wsl:") return std::nullopt;
  std::string_view rest = t.substr(4);
  if (!is_valid_wsl_distro(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<ProcessCommand> wsl_command(std::optional<std::string_view> setting) {
  if (!setting) return std::nullopt;
  std::string l = lower(text::trim(*setting));
  if (l == "wsl" || l == "wsl.exe") return ProcessCommand{"wsl.exe", {}};
  if (auto d = wsl_distro_of(*setting)) return ProcessCommand{"wsl.exe", {"-d", *d}};
  return std::nullopt;
}

std::vector<std::string> parse_wsl_listing(std::string_view b) {
  std::string text;
  // Taken as UTF-16LE if it starts with FF FE, or if the second byte is zero and the first is not,
  // as in "U\0b\0" without a mark. A leading mark is decoded to U+FEFF and trimmed from the first
  // line later.
  const bool utf16 = b.size() >= 2 && ((static_cast<unsigned char>(b[0]) == 0xFF &&
                                        static_cast<unsigned char>(b[1]) == 0xFE) ||
                                       (b[1] == '\0' && b[0] != '\0'));
  if (utf16) {
    text = utf16le_to_utf8(b);
  } else {
    // UTF-8 with replacement; names that are not ASCII are refused below anyway.
    for (unsigned char c : b) {
      if (c < 0x80) text.push_back(static_cast<char>(c));
      else text.append("\xEF\xBF\xBD");
    }
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_listing_line(line);
    // Blank lines are dropped here too, since an empty name is not valid.
    if (!is_valid_wsl_distro(line)) continue;
    // The prefix test covers "docker-desktop-data" as well, in any case.
    if (lower(line).starts_with("docker-desktop")) continue;
    if (!seen.insert(std::string(line)).second) continue;
    names.emplace_back(line);
  }
  return names;
}

// The login row comes first and is added without any check. The login shell can appear again under
// its own path if it passes the tests for the other candidates.
std::vector<LocalShellInfo> detect(const DetectOptions& options) {
  std::vector<LocalShellInfo> rows;
  const std::string login = platform::login_shell();
  rows.push_back({"", "Login shell", login});
  // Each shell program once: folders are compared by what they really are (/bin is /usr/bin
  // on most systems) but names are kept, since sh linked to dash or bash still acts as sh.
  // Only the shells that the resolver starts are offered.
  std::set<std::string> seen;
  auto canonical = [](const std::string& p) {
    std::error_code ec;
    const fs::path path(p);
    auto dir = fs::canonical(path.parent_path(), ec);
    // If the folder can't be resolved, the path as written serves as the key, so the shell is
    // still considered.
    return ec ? p : (dir / path.filename()).string();
  };
  std::vector<std::string> candidates = platform::listed_shells(options.shells_file);
  candidates.push_back(login);
  for (const auto& path : candidates) {
    if (!platform::is_executable_file(path)) continue;
    if (!pty::validate_shell_path(path)) continue;
    // Entered into `seen` only after both checks, so a refused path can't hide a usable one with
    // the same key.
    if (!seen.insert(canonical(path)).second) continue;
    rows.push_back({path, fs::path(path).filename().string(), path});
  }
  // Skipped when the same program already has a row from the listed shells.
  if (auto pwsh = on_path("pwsh"); pwsh && !seen.contains(canonical(*pwsh)))
    rows.push_back({"pwsh", "PowerShell", "PowerShell 7"});
  if (auto wsl = on_path("wsl.exe"))
    for (const auto& name : probe_wsl(*wsl, options.probe_limit))
      rows.push_back({"wsl:" + name, name, "WSL"});
  return rows;
}

void register_commands(shell::Registrar& r) {
  using namespace shell;
  r.async("list_local_shells", [](CommandCall& c, NoArgs&) -> boost::asio::awaitable<CommandResult> {
    co_await boost::asio::post(c.app.runtime().blocking(), boost::asio::use_awaitable);
    // Declared outside the guarded call: if detection throws, the list stays empty and the page
    // gets an empty array.
    std::vector<LocalShellInfo> rows;
    (void)catch_panic([&] { rows = detect(); });
    co_return nlohmann::json(rows);
  });
}

}  // namespace local_shells

namespace pty {

namespace {
std::string not_a_shell(std::string_view t) {
  return std::string(t) +
         " isn't a shell Quenvel can start. Choose a shell in Settings (PowerShell, Command "
         "Prompt, Git Bash or WSL), or use the full path of a shell program on this computer.";
}
}  // namespace

// Accepts a path only if it is absolute, has an allowed name with the platform's program
// extension, and is an existing file. The ensure_local check comes before regular_file asks the
// file system about the path.
std::expected<std::string, std::string> validate_shell_path(std::string_view setting) {
  if (auto r = local_path::ensure_local("local shell", setting); !r)
    return std::unexpected(r.error());
  const std::string t(text::trim(setting));
  const fs::path p(t);
  const std::string stem = local_shells::lower(p.stem().string());
  std::string ext = local_shells::lower(p.extension().string());
  // extension() includes the dot, while the platform's value is compared without it: ".exe"
  // becomes "exe". A path such as /usr/bin/zsh has the stem "zsh" and an empty extension.
  if (!ext.empty()) ext.erase(0, 1);
  const bool allowed = std::find(local_shells::kAllowedShellNames.begin(),
                                 local_shells::kAllowedShellNames.end(),
                                 stem) != local_shells::kAllowedShellNames.end();
  if (!platform::is_absolute_path(t) || ext != platform::kProgramExtension || !allowed)
    return std::unexpected(not_a_shell(t));
  if (!local_shells::regular_file(p))
    return std::unexpected("The local shell " + t + " doesn't exist");
  return t;
}

std::expected<LocalShell, std::string> resolve_local_shell(std::string_view setting) {
  using K = LocalShell::Kind;
  const std::string_view t = text::trim(setting);
  const std::string l = local_shells::lower(t);
  // Must come before the path test, which would take the colon for part of a path. A bad
  // distribution name is an error and does not fall through to another shell.
  if (l.starts_with("wsl:")) {
    if (auto d = local_shells::wsl_distro_of(setting)) return LocalShell{K::Wsl, *d};
    return std::unexpected(not_a_shell(t));
  }
  // A bare "cmd.exe" counts as a path here and is checked by ensure_local, yet it still reaches
  // the short names below.
  const bool names_path = l.find_first_of("/\\:") != std::string::npos || l.ends_with(".exe");
  if (names_path)
    if (auto r = local_path::ensure_local("local shell", t); !r) return std::unexpected(r.error());
  if (l.empty() || l == "powershell" || l == "powershell.exe") return LocalShell{K::PowerShell, {}};
  if (l == "pwsh" || l == "pwsh.exe") return LocalShell{K::Program, "pwsh.exe"};
  if (l == "cmd" || l == "cmd.exe") return LocalShell{K::Program, "cmd.exe"};
  if (l == "wsl" || l == "wsl.exe") return LocalShell{K::Program, "wsl.exe"};
  // A path ending in bash.exe becomes the Git Bash kind and its folder is not kept; the launch
  // looks bash up on PATH. "/usr/bin/bash" has no such ending and is validated as a path.
  if (l == "bash" || l == "bash.exe" || l == "gitbash" ||
      (l.size() >= 9 && (l.ends_with("\\bash.exe") || l.ends_with("/bash.exe"))))
    return LocalShell{K::GitBash, {}};
  if (names_path) {
    auto p = validate_shell_path(setting);
    if (!p) return std::unexpected(p.error());
    return LocalShell{K::Path, *p};
  }
  // A bare word that matched nothing above, such as "fish", starts PowerShell instead of failing.
  return LocalShell{K::PowerShell, {}};
}

std::expected<ShellLaunch, std::string> local_shell_launch(std::string_view setting,
                                                           std::optional<std::string> start_dir) {
  using K = LocalShell::Kind;
  auto shell = resolve_local_shell(setting);
  if (!shell) return std::unexpected(shell.error());
  ShellLaunch launch;
  switch (shell->kind) {
    case K::PowerShell:
      launch.program = platform::program_for("powershell.exe");
      break;
    case K::GitBash:
      launch.program = local_shells::git_bash_path().value_or("bash");
      launch.args = {"--login", "-i"};
      break;
    case K::Program:
      launch.program = platform::program_for(shell->value);
      break;
    case K::Wsl:
      launch.program = platform::program_for("wsl.exe");
      launch.args = {"-d", shell->value};
      break;
    case K::Path:
      launch.program = shell->value;
      break;
  }
  const std::string d(start_dir ? text::trim(*start_dir) : std::string_view());
  // WSL arrives as two kinds: with a distribution, or as the plain program "wsl.exe". Both need
  // the same treatment of the home folder.
  const bool wsl = shell->kind == K::Wsl || (shell->kind == K::Program && shell->value == "wsl.exe");
  if (d == ".") {
    // The child starts in our own current folder.
  } else if (d.empty() || d == "~") {
    // Home here means the one inside the distribution, so wsl.exe is told to go there and `cwd`
    // stays unset. "wsl:Ubuntu" with no folder gives the arguments -d Ubuntu --cd ~.
    if (wsl) {
      launch.args.push_back("--cd");
      launch.args.push_back("~");
    } else {
      const char* profile = std::getenv(platform::kProfileVariable);
      // An unset or empty profile variable falls back to the current folder.
      launch.cwd = profile && *profile ? std::string(profile) : std::string(".");
    }
  } else {
    launch.cwd = d;
  }
  return launch;
}

}  // namespace pty
