#pragma once
// Small text rules shared by the modules that check outside input: UTF-8 decoding with
// replacement, Unicode white space, and the control characters we never pass on.
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Appends code point `cp` as UTF-8.
void append_utf8(std::string& out, uint32_t cp);

// Decodes `bytes` as UTF-8; every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when `s` holds a character below U+0020 or in U+007F..U+009F. `s` must be valid UTF-8.
bool has_control(std::string_view s);

// `s` without Unicode white space (White_Space property) at either end. `s` must be UTF-8.
std::string_view trim(std::string_view s);

}  // namespace text
