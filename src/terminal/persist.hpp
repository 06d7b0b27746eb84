#pragma once
// Persistent sessions: a remote shell started inside tmux (attach or create), else screen, on the
// host, so that it outlives the connection.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace persist {

inline constexpr std::size_t kMaxNameBytes = 64;

// The remote command that attaches to the named session in `start_dir`, or the refusal of a bad
// name.
std::expected<std::string, std::string> remote_command(std::string_view name,
                                                       const std::optional<std::string>& start_dir);

}  // namespace persist
