/*
 * Finds the cookie that the user's Xauthority file holds for an X display. real_cookie locates and
 * reads the file, decides whether the display counts as local and builds a query from that;
 * parse_xauthority splits the bytes into records and find_cookie picks the one that fits. Nothing
 * is cached, so each lookup reads the file again, and a missing path, file or match ends in an
 * empty result.
 */
#include "sshclient/x11_auth.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sshclient::x11 {

namespace {

// One length-prefixed text of a record; false when the bytes end first.
bool take(std::string_view& in, std::string& out) {
  if (in.size() < 2) return false;
  const size_t n = size_t(static_cast<unsigned char>(in[0])) << 8 | static_cast<unsigned char>(in[1]);
  // Both size checks come before any change, so a failed call leaves the input and the output as
  // they were. The bytes 00 02 31 30 give n = 2 and the text "10", and the view moves on by 4.
  if (in.size() < 2 + n) return false;
  out.assign(in.substr(2, n));
  in.remove_prefix(2 + n);
  return true;
}

// The server's address as Xauthority keeps it for an Internet entry: 4 or 16 bytes.
std::string address_bytes(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), 4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), 16);
  return {};
}

// An IPv4-mapped IPv6 address is kept as its IPv4 one.
std::string plain_address(std::string_view bytes) {
  static constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
  if (bytes.size() == 16 && std::memcmp(bytes.data(), kMapped, sizeof kMapped) == 0) return std::string(bytes.substr(12));
  return std::string(bytes);
}

bool is_loopback(std::string_view bytes) {
  if (bytes.size() == 4) return static_cast<unsigned char>(bytes[0]) == 127;
  static constexpr char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes.size() == 16 && std::memcmp(bytes.data(), kLoopback6, sizeof kLoopback6) == 0;
}

std::string this_host() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::vector<AuthEntry> parse_xauthority(std::string_view in) {
  std::vector<AuthEntry> out;
  while (in.size() >= 2) {
    AuthEntry e;
    e.family = static_cast<uint16_t>(static_cast<unsigned char>(in[0]) << 8 | static_cast<unsigned char>(in[1]));
    std::string_view rest = in.substr(2);
    if (!take(rest, e.address) || !take(rest, e.number) || !take(rest, e.name) || !take(rest, e.data)) break;
    out.push_back(std::move(e));
    in = rest;
  }
  return out;
}

std::optional<Cookie> find_cookie(const std::vector<AuthEntry>& entries, const AuthQuery& q) {
  const std::string number = std::to_string(q.display);
  for (const auto& e : entries) {
    if (e.number != number || e.name != kAuthProtocol || e.data.size() != kCookieBytes) continue;
    // A wildcard entry fits wherever the server is. Either Internet family will do for a remote
    // display, since a length of 4 or 16 bytes tells the addresses apart; an unknown, empty
    // address must not match an entry whose own address is empty.
    const bool where = e.family == kFamilyWild ||
                       (q.local ? e.family == kFamilyLocal && e.address == q.hostname
                                : (e.family == kFamilyInternet || e.family == kFamilyInternet6) && !q.address.empty() &&
                                      e.address == q.address);
    if (!where) continue;
    Cookie c{};
    std::memcpy(c.data(), e.data.data(), c.size());
    return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xauthority_path() {
  if (const char* f = std::getenv("XAUTHORITY"); f && *f) return std::filesystem::path(f);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".Xauthority";
  return std::nullopt;
}

std::optional<Cookie> real_cookie(const Target& target, std::string_view server_address) {
  auto path = xauthority_path();
  if (!path) return std::nullopt;
  std::ifstream f(*path, std::ios::binary);
  if (!f) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string address =
      target.local_socket ? std::string()
                          : plain_address(server_address.empty() ? address_bytes(target.host) : std::string(server_address));
  // For a host name other than localhost with no server address given, the address stays empty and
  // only wildcard entries can match.
  const bool local = target.local_socket || target.host == "localhost" || is_loopback(address);
  AuthQuery q{target.display, local, local ? this_host() : std::string(), local ? std::string() : address};
  return find_cookie(parse_xauthority(bytes), q);
}

}  // namespace sshclient::x11
