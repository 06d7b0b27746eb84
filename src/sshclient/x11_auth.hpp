#pragma once
// The real cookie of an X display, read from the user's Xauthority file (records of family,
// address, display number, name and data, each text with a big-endian 16-bit length).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshclient/x11.hpp"

namespace sshclient::x11 {

inline constexpr uint16_t kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256, kFamilyWild = 65535;

struct AuthEntry {
  uint16_t family = 0;
  std::string address, number, name, data;
  bool operator==(const AuthEntry&) const = default;
};

// Every whole record; a truncated last one is left out.
std::vector<AuthEntry> parse_xauthority(std::string_view bytes);

// Which entries serve a display: its number, and for a local display (the socket, or TCP to a
// loopback address) this computer's name, else the server's address bytes (4 or 16).
struct AuthQuery {
  uint32_t display = 0;
  bool local = true;
  std::string hostname;
  std::string address;
};
// The first MIT-MAGIC-COOKIE-1 entry that matches, as Xlib picks it.
std::optional<Cookie> find_cookie(const std::vector<AuthEntry>& entries, const AuthQuery& q);

// XAUTHORITY, else ~/.Xauthority; nothing without either.
std::optional<std::filesystem::path> xauthority_path();
// The real cookie of the target display from the user's file as it is now. A TCP display is
// looked up by the address it was reached at (4 or 16 bytes), as Xlib does, so that a host
// given by name finds its Internet entry.
std::optional<Cookie> real_cookie(const Target& target, std::string_view server_address = {});

}  // namespace sshclient::x11
