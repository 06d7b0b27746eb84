/*
 * Converts between raw bytes and the forms the rest of the program works on: code points, quoted
 * text, Base64, hex and length-prefixed SSH buffers. The Unicode functions are built on one pair,
 * decode_utf8 and encode_utf8; trimming, quoting and validation decode first and then judge whole
 * code points, so bad bytes come out as U+FFFD instead of causing an error. The Base64, hex and
 * SSH functions work on bytes and report bad input through their result. Reader consumes a view
 * step by step, while Writer appends to its own string.
 */
#include "sshclient/text.hpp"

#include <fmt/format.h>

namespace sshclient::text {

// A sequence that fails costs one byte, not its announced length, so decoding resumes at the very
// next byte. A text ending in the bytes E2 82 therefore gives two U+FFFD, one for the cut-off lead
// and one for the stray continuation byte.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length; 0 marks a byte that can't start a sequence,
    // such as a continuation byte.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok) {
      // Indexed by length, the smallest code point that needs that many bytes. This rejects
      // overlong forms: C0 80 decodes to 0, below the 0x80 required for two bytes. Surrogates and
      // values past 0x10FFFF are rejected as well.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

std::string sanitize_utf8(std::string_view s) { return encode_utf8(decode_utf8(s)); }
// Valid text survives the round trip unchanged, including a U+FFFD that was really in the input; a
// replaced byte makes the two differ.
bool valid_utf8(std::string_view s) { return sanitize_utf8(s) == s; }

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string trim(std::string_view s) {
  auto cps = decode_utf8(s);
  // Fast path: pure ASCII/valid text trimmed by code points, then re-encoded only if needed.
  size_t b = 0, e = cps.size();
  while (b < e && is_space(cps[b])) ++b;
  while (e > b && is_space(cps[e - 1])) --e;
  // The validity check matters even when nothing was trimmed: invalid input must go through the
  // re-encoding below, so that the result is valid UTF-8 in both cases.
  if (b == 0 && e == cps.size() && valid_utf8(s)) return std::string(s);
  return encode_utf8(std::u32string_view(cps).substr(b, e - b));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string quote(std::string_view s) {
  std::string out = "\"";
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
      out += encode_utf8(std::u32string(1, c));
    }
  }
  return out + "\"";
}

std::string ascii_lower(std::string_view s) {
  // Only the bytes A to Z change, whatever the locale, so multi-byte UTF-8 sequences pass through
  // intact.
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Gives -1 for anything outside the alphabet, "=" included, which is how base64_decode refuses
// padding in the middle.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view in, bool pad) {
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  if (i + 1 == in.size()) {
    // One byte left fills two characters, the second padded with zero bits: "M" (77) gives indexes
    // 19 and 16, hence "TQ==".
    uint32_t v = uint8_t(in[i]) << 16;
    out += {kB64[v >> 18], kB64[(v >> 12) & 63]};
    if (pad) out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63]};
    if (pad) out += "=";
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in, bool strict) {
  if (strict && in.size() % 4 != 0) return std::nullopt;
  size_t pads = 0;
  while (!in.empty() && in.back() == '=' && pads < 2) {
    in.remove_suffix(1);
    ++pads;
  }
  // A single leftover character carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits are shifted out at the top of acc; that does no harm, since at most the lowest 12
    // are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Canonical: the unused low bits are zero.
  if (strict && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hex_decode_or_empty(std::string_view hex) {
  // An odd length or a bad digit yields an empty string, the same result as for empty input.
  if (hex.size() % 2) return {};
  std::string out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int a = nib(hex[i]), b = nib(hex[i + 1]);
    if (a < 0 || b < 0) return {};
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

// Big-endian. With fewer than four bytes left nothing is consumed.
std::optional<uint32_t> Reader::u32() {
  if (d_.size() < 4) return std::nullopt;
  uint32_t v = (uint8_t(d_[0]) << 24) | (uint8_t(d_[1]) << 16) | (uint8_t(d_[2]) << 8) | uint8_t(d_[3]);
  d_.remove_prefix(4);
  return v;
}

// The result is a view into the buffer given to the constructor, which has to outlive it. If the
// announced length exceeds what is left, the four length bytes are already consumed.
std::optional<std::string_view> Reader::str() {
  auto n = u32();
  if (!n || *n > d_.size()) return std::nullopt;
  auto s = d_.substr(0, *n);
  d_.remove_prefix(*n);
  return s;
}

std::optional<std::string_view> Reader::raw(size_t n) {
  if (n > d_.size()) return std::nullopt;
  auto s = d_.substr(0, n);
  d_.remove_prefix(n);
  return s;
}

Writer& Writer::u32(uint32_t v) {
  out_ += {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
  return *this;
}
Writer& Writer::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  out_ += s;
  return *this;
}
Writer& Writer::raw(std::string_view s) {
  out_ += s;
  return *this;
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
      ++i;
    } else if (t[i + 1] == ']') {
      // An OSC runs up to BEL or ESC; if neither comes, the rest of the text is dropped.
      i += 2;
      while (i < t.size() && t[i] != '\x07' && t[i] != '\x1b') ++i;
      if (i < t.size()) i += t[i] == '\x07' ? 1 : 2;  // BEL, or ESC and the terminator's "\"
    } else if (t[i + 1] == '[') {
      // Parameters are skipped up to the final byte, 0x40 to 0x7E, which goes too: ESC [ 3 1 m
      // leaves nothing behind.
      i += 2;
      while (i < t.size() && !(t[i] >= 0x40 && t[i] <= 0x7e)) ++i;
      if (i < t.size()) ++i;
    } else {
      i += 2;
    }
  }
  return out;
}

}  // namespace sshclient::text
