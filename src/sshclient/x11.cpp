#include "sshclient/x11.hpp"

#include <algorithm>
#include <optional>

#include "sshclient/text.hpp"

namespace sshclient::x11 {

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number that fits in 32 bits, an optional leading "+".
std::optional<uint32_t> display_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !all_digits(s)) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

std::expected<Target, std::string> parse_display(std::string_view setting) {
  const std::string trimmed = text::trim(setting);
  auto fail = [&] {
    return std::unexpected("Invalid X server " + text::quote(trimmed) +
                           ": use host:port (127.0.0.1:6000) or a display such as :0");
  };
  const auto colon = trimmed.rfind(':');
  if (colon == std::string::npos) return fail();

  std::string_view host(trimmed.data(), colon);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const auto code_points = text::decode_utf8(host);
  if (std::any_of(code_points.begin(), code_points.end(), text::is_space)) return fail();

  std::string_view rest = std::string_view(trimmed).substr(colon + 1);
  std::string_view number = rest;
  bool has_screen = false;
  if (auto dot = rest.find('.'); dot != std::string_view::npos) {
    number = rest.substr(0, dot);
    has_screen = true;
    if (!all_digits(rest.substr(dot + 1))) return fail();
  }
  auto n = display_number(number);
  if (!n) return fail();
  const uint64_t port = *n < kPortLikeDisplay || has_screen ? uint64_t(*n) + kTcpPortBase : uint64_t(*n);
  if (port < 1 || port > UINT16_MAX) return fail();
  return Target{host.empty() ? "127.0.0.1" : std::string(host), static_cast<uint16_t>(port)};
}

}  // namespace sshclient::x11
