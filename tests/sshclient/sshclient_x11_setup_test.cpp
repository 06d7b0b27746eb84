// The session's X11 cookie and the check of the X client's connection setup.
#include <gtest/gtest.h>

#include <set>

#include "sshclient/x11.hpp"

using namespace sshclient::x11;

namespace {

// Checks the session cookie and how a client's connection setup is judged against it. The tests
// build setups byte by byte and pass them to rewrite_setup, which answers with a request for more
// bytes, the rewritten bytes or an error text. With only the session's cookie given, an accepted
// setup loses its authorization; with a real cookie as well, that one takes its place.
std::string cookie_text(const Cookie& c) { return std::string(reinterpret_cast<const char*>(c.data()), c.size()); }

// A client setup: byte order, version 11.0, the name and data with their lengths and padding.
std::string setup(char order, const std::string& name, const std::string& data) {
  // Writes a 16-bit number in the client's order: 18 is 12 00 for 'l' and 00 12 otherwise.
  auto u16 = [&](size_t v) {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
    return order == 'l' ? std::string{lo, hi} : std::string{hi, lo};
  };
  // Fills up to a multiple of four: 18 bytes get 2 more. The outer remainder keeps an aligned 16
  // from getting 4.
  auto padded = [](std::string s) { return s.append((4 - s.size() % 4) % 4, '\0'); };
  // The header is 12 bytes, with the two lengths at offsets 6 to 9. They count the name and data
  // without their padding.
  return std::string{order, '\0'} + u16(11) + u16(0) + u16(name.size()) + u16(data.size()) + std::string(2, '\0') +
         padded(name) + padded(data);
}

}  // namespace

TEST(X11Cookie, RandomAndWrittenAsLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto c = new_cookie();
    EXPECT_EQ((c[6] & 0xF0), 0x40);  // a version-4 UUID's bytes
    const auto h = hex(c);
    EXPECT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(X11Setup, StripsTheSessionCookieInEitherByteOrder) {
  const auto cookie = new_cookie();
  for (char order : {'l', 'B'}) {
    const auto s = setup(order, kAuthProtocol, cookie_text(cookie));
    // Header, the 18-byte protocol name padded to 20, and the cookie: 48 bytes.
    ASSERT_EQ(s.size(), 12u + 20u + 16u);
    // Every shorter prefix asks for more.
    for (size_t n = 0; n < s.size(); ++n)
      EXPECT_TRUE(std::holds_alternative<NeedMore>(rewrite_setup(s.substr(0, n), cookie))) << order << n;
    // A client may send requests right behind its setup, so the bytes after it have to come
    // through unchanged.
    auto r = rewrite_setup(s + "REQUESTS", cookie);
    ASSERT_TRUE(std::holds_alternative<Rewritten>(r)) << order;
    const auto& out = std::get<Rewritten>(r).bytes;
    // Both lengths become zero and the name and data go, so the 48 bytes shrink to the 12 of the
    // header.
    EXPECT_EQ(out, s.substr(0, 6) + std::string(4, '\0') + s.substr(10, 2) + "REQUESTS");
  }
}

TEST(X11Setup, RefusesAnythingButThisSessionsCookie) {
  const auto cookie = new_cookie();
  auto other = cookie;
  // One bit in the last byte, so a comparison that stops early would take this cookie for the
  // session's.
  other[15] ^= 1;
  const std::string refused = "the X11 client didn't present this session's authentication cookie";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"no authorization", setup('l', "", ""), refused},
      {"another cookie", setup('l', kAuthProtocol, cookie_text(other)), refused},
      {"another protocol", setup('B', "XDM-AUTHORIZATION-1", cookie_text(cookie)), refused},
      {"a longer cookie", setup('l', kAuthProtocol, cookie_text(cookie) + "x"), refused},
      {"bad byte order", "Q" + setup('l', "", "").substr(1), "bad X11 byte order 51"},
  };
  // All five are complete setups, so each must end in an error text, not in a wait for more. The
  // 51 in the last message is "Q" in hex.
  for (const auto& c : cases) {
    auto r = rewrite_setup(c.bytes, cookie);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.what;
    EXPECT_EQ(std::get<std::string>(r), c.error) << c.what;
  }
}

TEST(X11Setup, PutsTheRealCookieInPlaceOfTheSessionsInEitherByteOrder) {
  const auto cookie = new_cookie(), real = new_cookie();
  for (char order : {'l', 'B'}) {
    auto r = rewrite_setup(setup(order, kAuthProtocol, cookie_text(cookie)) + "REQUESTS", cookie, real);
    ASSERT_TRUE(std::holds_alternative<Rewritten>(r)) << order;
    // Lengths 18 and 16 in the client's order, the name padded to 20, then the rest unchanged.
    EXPECT_EQ(std::get<Rewritten>(r).bytes, setup(order, kAuthProtocol, cookie_text(real)) + "REQUESTS") << order;
    const auto& out = std::get<Rewritten>(r).bytes;
    // The explicit size of 4 is needed because the literals contain zero bytes.
    EXPECT_EQ(out.substr(6, 4), order == 'l' ? std::string("\x12\0\x10\0", 4) : std::string("\0\x12\0\x10", 4));
    // A client that presents another cookie is still refused.
    auto other = cookie;
    other[0] ^= 1;
    EXPECT_TRUE(std::holds_alternative<std::string>(rewrite_setup(setup(order, kAuthProtocol, cookie_text(other)), cookie, real)));
  }
}
