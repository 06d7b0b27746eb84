#pragma once
// Text rules shared by every part that checks outside input: UTF-8 decoding with replacement,
// Unicode white space, the control characters we never pass on, trimming and quoting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Appends code point `cp` as UTF-8.
void append_utf8(std::string& out, uint32_t cp);

// Code points of a UTF-8 text; every invalid byte reads as U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
// Valid UTF-8 kept, every invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view s);
// Appends `bytes` as one JSON string, quotes included: every invalid byte as U+FFFD, `"`, `\`
// and control characters below U+0020 escaped, the rest as it is. One pass, for large texts.
void append_json_string(std::string& out, std::string_view bytes);

bool is_space(char32_t c);    // Unicode White_Space
bool is_control(char32_t c);  // U+0000..U+001F, U+007F..U+009F
// True when `s` holds a control character or is not valid UTF-8.
bool has_control(std::string_view s);

// `s` without Unicode white space at either end; invalid bytes count as text.
std::string_view trim(std::string_view s);
// The same, with invalid bytes replaced by U+FFFD (for text read from outside).
std::string trim_lossy(std::string_view s);
// The white space of the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// `s` without the bytes of `set` at either end.
std::string_view trim_chars(std::string_view s, std::string_view set);
bool is_blank(std::string_view s);

// The text in double quotes, `"` and `\` escaped, control characters as escapes.
std::string quote(std::string_view s);
// The parts with `sep` between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string ascii_lower(std::string_view s);
// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);
// Every byte but the unreserved ASCII ones (letters, digits, "-._~") and those of `keep` as
// %XX with upper-case digits.
std::string percent_encode(std::string_view bytes, std::string_view keep = {});
// One single-quoted POSIX shell word: every inner ' written as '\''.
std::string sh_quote(std::string_view s);

// Drops carriage returns, OSC and CSI sequences and two-character escapes.
std::string strip_ansi(std::string_view text);

}  // namespace text
