/*
 * Decodes, checks and trims UTF-8 by hand. decode_at alone judges whether bytes are well-formed;
 * lossy_utf8, has_control and trim step through a string by the length it returns, while
 * append_utf8 encodes on its own. Nothing here keeps state, and trim returns a view into its
 * argument, which must therefore outlive the result.
 */
#include "text.hpp"

#include <cstdint>
#include <optional>

namespace text {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// One code point at `i`, or nothing when the bytes there are not well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  // The caller must keep i below s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses values past the Unicode range, surrogates and overlong forms: C0 AF decodes to 0x2F,
  // below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

// The caller must pass a valid code point, as surrogates and too large values are not refused.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto d = decode_at(bytes, i)) {
      out.append(bytes.substr(i, d->len));
      i += d->len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a valid character after a broken sequence is kept: E2 82 41
      // becomes two replacement characters and "A".
      ++i;
    }
  }
  return out;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    if (!d) return true;  // not text at all: never passed on
    // Tested by code point, not by byte: U+0080 to U+009F take two bytes, and the second bytes of
    // ordinary letters fall in that same range.
    if (d->cp < 0x20 || (d->cp >= 0x7F && d->cp <= 0x9F)) return true;
    i += d->len;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    if (!d || !is_space(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(s, start);
    // The length check catches stray continuation bytes: for a space followed by 80, start lands
    // on the space, whose length of 1 does not reach end, so both stay.
    if (!d || start + d->len != end || !is_space(d->cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace text
