#pragma once
// Small text and wire helpers shared by the engine: Unicode white space, Base64, SSH buffers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sshclient::text {

// Code points of a UTF-8 text; invalid bytes read as U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
// Valid UTF-8 kept, invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool valid_utf8(std::string_view s);

bool is_space(char32_t c);    // Unicode White_Space
bool is_control(char32_t c);  // U+0000..U+001F, U+007F..U+009F
// Trims Unicode white space at both ends.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);
// The text in double quotes, `"` and `\` escaped, control characters as escapes.
std::string quote(std::string_view s);
std::string ascii_lower(std::string_view s);
// Terminal output without its escape sequences (CSI, OSC, two-byte) and carriage returns.
std::string strip_ansi(std::string_view t);

std::string base64_encode(std::string_view bytes, bool pad = true);
// Standard alphabet; padding optional unless `strict`, then canonical padding is required.
std::optional<std::string> base64_decode(std::string_view b64, bool strict = false);
std::string hex_decode_or_empty(std::string_view hex);

// SSH wire format (RFC 4251): uint32, string, mpint.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}
  std::optional<uint32_t> u32();
  std::optional<std::string_view> str();
  std::optional<std::string_view> raw(size_t n);
  bool empty() const { return d_.empty(); }
  std::string_view rest() const { return d_; }

 private:
  std::string_view d_;
};

class Writer {
 public:
  Writer& u32(uint32_t v);
  Writer& str(std::string_view s);
  Writer& raw(std::string_view s);
  const std::string& data() const { return out_; }

 private:
  std::string out_;
};

}  // namespace sshclient::text
