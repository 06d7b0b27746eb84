#pragma once
// Only files on this computer are used: network shares ("//host/share", "\\host\share") and
// device paths ("\??\...") are refused before any file access.
#include <expected>
#include <string>
#include <string_view>

namespace local_path {

// Fails with "The <label> <trimmed path> is on another computer or is a device path; only
// files on this computer can be used"; otherwise changes nothing.
std::expected<void, std::string> ensure_local(std::string_view label, std::string_view path);

}  // namespace local_path
