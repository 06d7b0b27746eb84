/*
 * Turns an X server setting into a target and swaps the authentication in an X11 client's first
 * message. A session's cookie from new_cookie is what clients must present; rewrite_setup compares
 * it and puts the real server's cookie, or none, in its place. The functions keep no state, so a
 * caller passes all bytes received so far again after NeedMore.
 */
#include "sshclient/x11.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <fmt/format.h>

#include "base/text.hpp"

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
    // Checked after each digit, so n stays below 2^32 before the next multiplication and the
    // 64-bit value can't overflow however long the text is.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

std::expected<Target, std::string> parse_display(std::string_view setting) {
  const std::string trimmed = text::trim_lossy(setting);
  auto fail = [&] {
    return std::unexpected("Invalid X server " + text::quote(trimmed) +
                           ": use host:port (127.0.0.1:6000) or a display such as :0");
  };
  // The last colon separates the number, so an IPv6 host keeps its own: "[::1]:0" splits into
  // "[::1]" and "0", and the brackets are then stripped.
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
    // An empty screen number passes, as all_digits is true for empty text: ":0." reads like ":0".
    if (!all_digits(rest.substr(dot + 1))) return fail();
  }
  auto n = display_number(number);
  if (!n) return fail();
  // A large number without a screen is taken as a TCP port, a small one as a display counted from
  // kTcpPortBase. A screen suffix settles it as a display.
  const bool port_like = *n >= kPortLikeDisplay && !has_screen;
  // Added in 64 bits, so a number near 2^32 can't wrap round into the valid port range.
  const uint64_t port = port_like ? uint64_t(*n) : uint64_t(*n) + kTcpPortBase;
  if (port < 1 || port > UINT16_MAX) return fail();
  // A port below the base has no display number; subtracting would wrap, so 0 is used.
  const uint32_t display = port_like ? (port >= kTcpPortBase ? uint32_t(port - kTcpPortBase) : 0) : *n;
  if (host.empty() || host == "unix") return Target{"", static_cast<uint16_t>(port), *n, true};
  return Target{std::string(host), static_cast<uint16_t>(port), display, false};
}

std::string socket_path(uint32_t display) { return std::string(kSocketFolder) + "/X" + std::to_string(display); }

std::string display_variable(const Target& t) {
  if (t.local_socket) return ":" + std::to_string(t.display);
  // A colon in the host means IPv6, which needs its brackets back: "::1" with display 0 becomes
  // "[::1]:0".
  const bool v6 = t.host.find(':') != std::string::npos;
  return (v6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.display);
}

Cookie new_cookie() {
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  Cookie c{};
  // A UUID holds 16 bytes, so Cookie must not be larger than that.
  std::memcpy(c.data(), id.data, c.size());
  return c;
}


std::string hex(const Cookie& cookie) {
  return text::hex(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
}

namespace {

constexpr size_t kSetupHead = 12;
// Rounds up to a multiple of four: 18 becomes 20, 16 stays 16.
constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace

// Nothing is passed on until the whole setup message is in and its cookie matches. The string
// alternative is an error text, after which the connection has no usable bytes.
std::variant<NeedMore, Rewritten, std::string> rewrite_setup(std::string_view in, const Cookie& cookie,
                                                             const std::optional<Cookie>& real) {
  if (in.size() < kSetupHead) return NeedMore{};
  const auto order = static_cast<unsigned char>(in[0]);
  if (order != 'l' && order != 'B') return fmt::format("bad X11 byte order {:x}", order);
  // The client chooses the byte order with its first byte: 0x12 0x00 is 18 for 'l' but 4608 for
  // 'B'.
  auto u16 = [&](size_t at) -> size_t {
    const auto a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
    return order == 'l' ? size_t(a) | size_t(b) << 8 : size_t(a) << 8 | size_t(b);
  };
  const size_t n = u16(6), d = u16(8);
  // Both lengths are 16-bit, so a client can make the caller collect at most 12 + 65536 + 65536 =
  // 131084 bytes before a verdict.
  const size_t total = kSetupHead + pad4(n) + pad4(d);
  if (in.size() < total) return NeedMore{};
  const std::string_view name = in.substr(kSetupHead, n), data = in.substr(kSetupHead + pad4(n), d);
  // The length test must come before memcmp, which would otherwise read past a shorter cookie.
  if (name != kAuthProtocol || d != cookie.size() || std::memcmp(data.data(), cookie.data(), d) != 0)
    return std::string("the X11 client didn't present this session's authentication cookie");
  // Writes in the client's own order, because the order byte is copied unchanged and the server
  // reads the new lengths by it.
  auto put16 = [&](std::string& out, size_t v) {
    const char hi = static_cast<char>(v >> 8 & 0xFF), lo = static_cast<char>(v & 0xFF);
    out.push_back(order == 'l' ? lo : hi);
    out.push_back(order == 'l' ? hi : lo);
  };
  const std::string_view proto = real ? std::string_view(kAuthProtocol) : std::string_view();
  const size_t data_len = real ? real->size() : 0;
  Rewritten r;
  r.bytes.reserve(in.size() - total + kSetupHead + pad4(proto.size()) + data_len);
  r.bytes.append(in.substr(0, 6));
  put16(r.bytes, proto.size());
  put16(r.bytes, data_len);
  r.bytes.append(in.substr(10, 2));
  r.bytes.append(proto);
  r.bytes.append(pad4(proto.size()) - proto.size(), '\0');
  // Added without padding, which is right only while the size of Cookie is a multiple of four.
  if (real) r.bytes.append(reinterpret_cast<const char*>(real->data()), real->size());
  // Bytes after the setup message already belong to the X11 stream and follow unchanged.
  r.bytes.append(in.substr(total));
  return r;
}

}  // namespace sshclient::x11
