#pragma once
// The state file: one JSON document in the data folder that the page writes through the core
// and reads back at start. Named `sys` because `::system` from <cstdlib> holds the plain name.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {
class App;
class Registrar;
}

namespace sys {

inline constexpr std::string_view kStateFileName = "brastonel_state.json";

// The state file's path under `data_dir`, which is created with its parents.
std::expected<std::filesystem::path, std::string> state_file(const std::filesystem::path& data_dir);

// The file's text, or "{}" when there is no file.
std::expected<std::string, std::string> load_app_state(const std::filesystem::path& data_dir);

// Checks that `state_json` is JSON, writes it to the temporary file beside the state file,
// flushes it to disk and renames it over the state file: the old file stays whole until then.
std::expected<bool, std::string> save_app_state(const std::filesystem::path& data_dir,
                                                std::string_view state_json);

void register_commands(shell::Registrar& r);

}  // namespace sys
