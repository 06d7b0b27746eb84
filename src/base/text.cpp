/*
 * Works on byte strings that may or may not be UTF-8: decoding, classifying, trimming, and
 * escaping for JSON, shells and URLs. One strict decoder, decode_at, sits beneath the functions
 * that look at characters; they advance by the length it reports, and each settles for itself what
 * malformed bytes mean: a replacement character, the end of a trim, or a negative verdict. The
 * remaining functions treat their input as plain bytes. No state is shared, so the calls need no
 * order.
 */
#include "base/text.hpp"

#include <optional>

#include <fmt/format.h>

namespace text {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// One code point at `i`, or nothing when the bytes there are not well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t cp;
  // The smallest code point that needs `len` bytes; a lower result is an overlong form. C0 AF, for
  // one, yields 0x2F, below 0x80, and is refused at the end.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// The first byte's high bits give the length and each later byte carries six bits: 0xE9 becomes C3
// A9. The range is not checked here, so the caller must pass a code point that UTF-8 can hold.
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

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    if (auto d = decode_at(s, i)) {
      out.push_back(d->cp);
      i += d->len;
    } else {
      out.push_back(U'\uFFFD');
      // Skipping a single byte keeps whatever valid text follows a broken sequence: E2 82 41 gives
      // two replacements and then `A`.
      ++i;
    }
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Exact for valid input; the string may still grow, since one bad byte becomes three.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto d = decode_at(bytes, i)) {
      out.append(bytes.substr(i, d->len));
      i += d->len;
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of printable ASCII go in whole.
    std::size_t run = i;
    while (run < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    out.append(bytes.substr(i, run - i));
    // The run may be empty, when a special byte comes first or follows another one.
    if ((i = run) >= bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80) {
      const auto d = decode_at(bytes, i);
      out.append(d ? bytes.substr(i, d->len) : kReplacement);
      i += d ? d->len : 1;
      continue;
    }
    out.push_back('\\');
    switch (b) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      default:
        out.append("u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

// Takes a code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside other
// characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Tabs and line breaks count as control characters too.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    if (!d) return true;  // not text at all: never passed on
    if (is_control(d->cp)) return true;
    i += d->len;
  }
  return false;
}

// The result is a view into `s` and is valid only as long as that text. Malformed bytes are not
// space, so they end the trimming on their side.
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
    // The code point must end exactly at `end`. For a space followed by a stray 0x80, the step
    // back lands on the space, whose length of 1 does not cover the stray byte, so both stay.
    if (!d || start + d->len != end || !is_space(d->cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string trim_lossy(std::string_view s) { return lossy_utf8(trim(s)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view trim_chars(std::string_view s, std::string_view set) {
  const auto b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  // A byte outside `set` exists by now, so the second search finds one as well: "--a-b--" with "-"
  // gives 4 - 2 + 1 = 3 bytes, "a-b".
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string quote(std::string_view s) {
  std::string out = "\"";
  // Decoding first turns malformed bytes into U+FFFD and lets the two-byte controls U+0080 to
  // U+009F be seen as such.
  for (char32_t c : decode_utf8(s)) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (is_control(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  return out + "\"";
}

// Bytes from 0x80 up are left alone, so UTF-8 sequences survive.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that the shift gives an index from 0 to 15 for high bytes too.
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string percent_encode(std::string_view bytes, std::string_view keep) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    // `keep` adds single bytes to the unreserved set, but NUL is encoded even if listed there. A
    // space becomes %20, and a multi-byte character one escape per byte.
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                       b == '_' || b == '~' || (b != 0 && keep.find(static_cast<char>(b)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}


std::string strip_ansi(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    char c = t[i];
    if (c == '\r') {
      ++i;
    } else if (c != '\x1b') {
      out += c;
      ++i;
    } else if (i + 1 >= t.size()) {
      // A lone ESC at the very end is dropped.
      ++i;
    } else if (t[i + 1] == ']') {
      i += 2;
      while (i < t.size() && t[i] != '\x07' && t[i] != '\x1b') ++i;
      // An ESC as the last byte moves `i` past the end, which the loop conditions allow for.
      if (i < t.size()) i += t[i] == '\x07' ? 1 : 2;  // BEL, or ESC and the terminator's "\"
    } else if (t[i + 1] == '[') {
      i += 2;
      while (i < t.size() && !(t[i] >= 0x40 && t[i] <= 0x7e)) ++i;
      // Skips the final byte, the first in 0x40 to 0x7E: "ESC[31mred" leaves "red". An unfinished
      // sequence swallows the rest of the text.
      if (i < t.size()) ++i;
    } else {
      i += 2;
    }
  }
  return out;
}

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'. Empty input gives '', still one argument.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace text
