#pragma once
// How the file code words a system error and a path in what it reports.
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace fs_text {
inline std::string sys_error(int err) { return std::strerror(err); }
inline std::string shown(std::string_view p) { return text::lossy_utf8(p); }
}  // namespace fs_text
