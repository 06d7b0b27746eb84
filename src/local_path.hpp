#pragma once
// Only files on this computer: network shares and device paths are refused before any access.
#include <expected>
#include <string>
#include <string_view>

namespace local_path {

std::expected<void, std::string> ensure_local(std::string_view label, std::string_view path);

}  // namespace local_path
