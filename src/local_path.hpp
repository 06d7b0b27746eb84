#pragma once
// Only files on this computer are used: network and device paths are refused.
#include <expected>
#include <string>
#include <string_view>

namespace local_path {

// Fails for a path that, trimmed, starts with two slashes of either kind or with "\??\".
std::expected<void, std::string> ensure_local(std::string_view label, std::string_view path);

std::string_view trim(std::string_view s);

}  // namespace local_path
