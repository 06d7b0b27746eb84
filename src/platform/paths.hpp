#pragma once
// Per-user folders: the XDG data and config folders joined with the application identifier,
// the runtime folder, and a private temp root that only this user can reach.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path home_dir();
std::filesystem::path data_dir(std::string_view identifier);    // $XDG_DATA_HOME/<id>
std::filesystem::path config_dir(std::string_view identifier);  // $XDG_CONFIG_HOME/<id>
std::filesystem::path runtime_dir();                            // $XDG_RUNTIME_DIR or the temp root

// $TMPDIR/quenvel-<uid>: created 0700; refused when it is a link or owned by someone else.
std::expected<std::filesystem::path, std::string> private_temp_root();

// mkdir -p with the last component forced to `mode` and checked to be ours and not a link.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir,
                                                    unsigned mode = 0700);

}  // namespace platform
