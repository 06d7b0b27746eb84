#pragma once
// Files received inside a terminal, written into a local folder by save id.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace shell {
class Registrar;
}

namespace terminal_io {

template <class T>
using SaveResult = std::expected<T, std::string>;
inline constexpr std::size_t kMaxSaveNameBytes = 200;

// The last component of `name`, cleaned so that every system can hold it, or the refusal.
SaveResult<std::string> safe_file_name(std::string_view name);
// The trimmed folder when it is local, absolute and an existing folder, else the refusal.
SaveResult<std::string> save_dir(std::string_view dir);

void register_save_commands(shell::Registrar& r);

}  // namespace terminal_io
