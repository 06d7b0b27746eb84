/*
 * Converts between raw bytes and the text and binary forms the engine exchanges: Base64, hex and
 * SSH buffers. The decoders reject malformed input as a whole instead of returning the part before
 * the fault. Reader walks a borrowed view from front to back and returns views into the same
 * memory, so the buffer must outlive them; Writer appends to a string of its own and returns
 * itself for chaining.
 */
#include "sshclient/wire.hpp"

namespace sshclient::wire {

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  // One byte is left: "M" (0x4D) gives the values 19 and 16, so "TQ", then "==" if padded.
  if (i + 1 == in.size()) {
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
  // A single leftover character holds 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc harmlessly, since at most the lowest 12 are still needed.
    // For "TQ", acc is 19 * 64 + 16 = 1232, and 1232 >> 4 gives 77, "M"; "TR" leaves a low bit set
    // and fails only when strict.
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
  // Odd length and bad digits give the same empty string as empty input, so callers can't tell
  // them apart.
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

std::optional<uint32_t> Reader::u32() {
  if (d_.size() < 4) return std::nullopt;
  uint32_t v = (uint8_t(d_[0]) << 24) | (uint8_t(d_[1]) << 16) | (uint8_t(d_[2]) << 8) | uint8_t(d_[3]);
  d_.remove_prefix(4);
  return v;
}

std::optional<std::string_view> Reader::str() {
  auto n = u32();
  // The length is checked against what is left before use. On failure its four bytes are already
  // consumed, so reading should not go on.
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
  // Big-endian: 258 becomes 0, 0, 1, 2.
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

}  // namespace sshclient::wire
