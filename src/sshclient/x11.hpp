#pragma once
// The user's X display setting read as the TCP address of the local X server that forwarded
// X11 connections go to; shared by both SSH engines.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace sshclient::x11 {

inline constexpr uint32_t kTcpPortBase = 6000;
// Display numbers from here on (without a screen part) are taken as the TCP port itself.
inline constexpr uint32_t kPortLikeDisplay = 1000;

struct Target {
  std::string host;
  uint16_t port = kTcpPortBase;
  bool operator==(const Target&) const = default;
};

// "host:display[.screen]", the host optionally in brackets or left out (127.0.0.1).
std::expected<Target, std::string> parse_display(std::string_view setting);

inline constexpr const char* kAuthProtocol = "MIT-MAGIC-COOKIE-1";
inline constexpr size_t kCookieBytes = 16;
using Cookie = std::array<uint8_t, kCookieBytes>;

// The session's cookie: the bytes of a random version-4 UUID.
Cookie new_cookie();
// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);
std::string hex(const Cookie& cookie);

// The X client's connection setup with this session's cookie taken out, ready for the local
// X server (which takes connections from this computer without authorization), followed by
// whatever came after it; NeedMore until the whole setup is there; or why it was refused.
struct NeedMore {};
struct Rewritten {
  std::string bytes;
};
std::variant<NeedMore, Rewritten, std::string> rewrite_setup(std::string_view received, const Cookie& cookie);

}  // namespace sshclient::x11
