#pragma once
// The user's X display setting read as the TCP address of the local X server that forwarded
// X11 connections go to; shared by both SSH engines.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace sshclient::x11
