#pragma once
// Which agent-protocol adapters are installed where a session runs. Both sides produce the same
// line-oriented text ("<command>\t<path>", and "gemini-flag\t--acp"), which one parser turns
// into the list.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acp {

struct AcpAdapter {
  std::string agent, name;
  std::vector<std::string> argv;
  bool operator==(const AcpAdapter&) const = default;
};

inline constexpr const char* kCandidates[] = {"claude-agent-acp", "claude-code-acp", "codex-acp", "gemini",
                                              "opencode"};
// How long `gemini --help` may take; help not read by then counts as not listing "--acp".
inline constexpr auto kHelpProbeLimit = std::chrono::seconds(10);
inline constexpr auto kHostDetectLimit = std::chrono::seconds(30);

std::vector<AcpAdapter> parse_detection(std::string_view text);
std::string detect_script();

// Windows' program search: each folder of `path_text` (split at `separator`, empty entries
// skipped), and in it the name with each extension of `pathext` (split at ";", lower-cased);
// the bare name is never tried. The first that `is_file` accepts.
std::optional<std::string> search_with_extensions(std::string_view path_text, char separator,
                                                  std::string_view pathext, std::string_view name,
                                                  const std::function<bool(const std::string&)>& is_file);

// This computer's search: PATH split at ":" (empty entries skipped, never our working folder),
// the bare name, an executable regular file. None when PATH is unset.
std::optional<std::string> which_local(std::string_view name);

// The detection text of this computer.
std::string detect_local();

}  // namespace acp
