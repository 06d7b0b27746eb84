#pragma once
// The user's X display setting read as the address of the X server that forwarded X11
// connections go to (this computer's socket, or TCP); shared by both SSH engines.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sshclient::x11 {

inline constexpr uint32_t kTcpPortBase = 6000;
// Display numbers from here on (without a screen part) are taken as the TCP port itself.
inline constexpr uint32_t kPortLikeDisplay = 1000;

struct Target {
  std::string host;  // empty for this computer's socket
  uint16_t port = kTcpPortBase;
  uint32_t display = 0;
  bool local_socket = false;
  bool operator==(const Target&) const = default;
};

// "host:display[.screen]", the host optionally in brackets. Without a host (or with "unix")
// the display is this computer's Unix socket, as Xlib reads it.
std::expected<Target, std::string> parse_display(std::string_view setting);

// The socket folder of the local displays, and a display's socket name in it ("X" + N).
inline constexpr const char* kSocketFolder = "/tmp/.X11-unix";
std::string socket_path(uint32_t display);

// The display as DISPLAY names it for another X program: ":N" or "host:N".
std::string display_variable(const Target& t);

inline constexpr const char* kAuthProtocol = "MIT-MAGIC-COOKIE-1";
inline constexpr size_t kCookieBytes = 16;
using Cookie = std::array<uint8_t, kCookieBytes>;

// The session's cookie: the bytes of a random version-4 UUID.
Cookie new_cookie();
// Two lower-case hexadecimal digits per byte.
std::string hex(const Cookie& cookie);

// The X client's connection setup with this session's cookie replaced by the display's real
// one, or taken out when the display has none (an X server that lets this computer in),
// followed by whatever came after it; NeedMore until the whole setup is there; or why it was
// refused.
struct NeedMore {};
struct Rewritten {
  std::string bytes;
};
std::variant<NeedMore, Rewritten, std::string> rewrite_setup(std::string_view received, const Cookie& cookie,
                                                             const std::optional<Cookie>& real = std::nullopt);

}  // namespace sshclient::x11
