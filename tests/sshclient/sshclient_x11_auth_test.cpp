// The user's Xauthority file read as Xlib reads it, on files written by xauth itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "base/text.hpp"
#include "peers/tools.hpp"
#include "sshclient/x11_auth.hpp"
#include "support/process.hpp"

using namespace sshclient::x11;

namespace {

// Checks the lookup of X cookies in files that xauth writes, plus one wildcard record built by
// hand. The first test parses the bytes into entries and queries them by display number, locality,
// host name and address. The second starts from a display setting and the address reached, and has
// XAUTHORITY point at its own file while the lookups run. The four cookies differ, so the value
// found tells which record matched.
const std::string kA = "00112233445566778899aabbccddeeff", kB = "ffeeddccbbaa99887766554433221100",
                  kC = "0123456789abcdef0123456789abcdef", kW = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

std::string hex_of(const std::optional<Cookie>& c) { return c ? hex(*c) : "none"; }

std::string this_host() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the zeroed buffer, so a name cut to fit still ends in a zero.
  gethostname(name, sizeof name - 1);
  return name;
}

// A FamilyWild record as some display managers write it: any address.
std::string wild_record(const std::string& number, const std::string& data_hex) {
  // Each field is a two-byte length, high byte first, then its bytes: "5" becomes 00 01 35.
  auto text = [](const std::string& s) { return std::string{char(s.size() >> 8), char(s.size() & 0xFF)} + s; };
  std::string data;
  for (size_t i = 0; i < data_hex.size(); i += 2) data.push_back(static_cast<char>(std::stoi(data_hex.substr(i, 2), nullptr, 16)));
  return std::string("\xff\xff", 2) + text("") + text(number) + text(kAuthProtocol) + text(data);
}

}  // namespace

TEST(Xauthority, FindsTheCookieOfADisplayAsXlibDoes) {
  const auto file = testsupport::scratch_dir("xauthority") / "auth";
  const std::string xauth = "xauth -q -f " + peers::q(file.string());
  // The order of the adds matters: the entries are checked by index below. The "." is xauth's
  // short form of MIT-MAGIC-COOKIE-1.
  ASSERT_EQ(std::system((xauth + " add :7 . " + kA + " && " + xauth + " add 10.1.2.3:9 . " + kB + " && " + xauth +
                         " add :8 MIT-MAGIC-COOKIE-1 " + kC)
                            .c_str()),
            0);
  // Kept without the wildcard record, because the truncation loop cuts 1 to 11 bytes off its end.
  // Those all fall in the third record's 16 cookie bytes, which leaves two whole records.
  const std::string written = peers::read_file(file);
  const auto entries = parse_xauthority(written + wild_record("5", kW));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].family, kFamilyLocal);
  EXPECT_EQ(entries[0].address, this_host());
  EXPECT_EQ(entries[1].family, kFamilyInternet);
  EXPECT_EQ(entries[1].address, std::string("\x0a\x01\x02\x03", 4));

  const std::string here = this_host(), v4 = std::string("\x0a\x01\x02\x03", 4);
  struct Case {
    AuthQuery q;
    std::string want;
  } cases[] = {
      {{7, true, here, ""}, kA},
      {{8, true, here, ""}, kC},
      {{7, true, "another-computer", ""}, "none"},
      {{9, false, "", v4}, kB},
      {{9, false, "", std::string("\x0a\x01\x02\x04", 4)}, "none"},
      {{9, true, here, ""}, "none"},  // an Internet entry is not this computer's socket
      {{5, false, "", v4}, kW},
      {{5, true, "any", ""}, kW},
      {{6, true, here, ""}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(find_cookie(entries, c.q)), c.want) << c.q.display << " " << c.q.local;

  // A truncated file gives its whole records only.
  for (size_t cut = 1; cut < 12; ++cut) EXPECT_EQ(parse_xauthority(written.substr(0, written.size() - cut)).size(), 2u) << cut;
  EXPECT_TRUE(parse_xauthority("").empty());
}

// A TCP display is looked up by the address it was reached at: a host given by name finds its
// Internet entry, and a loopback address is this computer's display.
TEST(Xauthority, TheRealCookieOfATcpDisplayByTheAddressReached) {
  const auto file = testsupport::scratch_dir("xauthority-real") / "auth";
  const std::string xauth = "xauth -q -f " + peers::q(file.string());
  // Both records are for display 9, so only the address can decide between kB and kA.
  ASSERT_EQ(std::system((xauth + " add 10.1.2.3:9 . " + kB + " && " + xauth + " add :9 . " + kA).c_str()), 0);
  const char* before = std::getenv("XAUTHORITY");
  // Copied, since setenv may invalidate the pointer getenv returned.
  const std::string saved = before ? before : "";
  ::setenv("XAUTHORITY", file.c_str(), 1);
  const std::string v4("\x0a\x01\x02\x03", 4);
  // The same IPv4 address in its IPv6-mapped form: ten zero bytes, ff ff, then the four address
  // bytes, 16 in all.
  std::string mapped(10, '\0');
  mapped.append("\xff\xff").append(v4);
  struct Case {
    const char* setting;
    std::string reached;
    std::string want;
  } cases[] = {
      {"x.example:9", v4, kB},
      {"x.example:9", mapped, kB},
      {"10.1.2.3:9", "", kB},
      {"x.example:9", std::string("\x0a\x01\x02\x04", 4), "none"},
      {"x.example:9", "", "none"},
      {"x.example:9", std::string("\x7f\0\0\x01", 4), kA},
      {"localhost:9", "", kA},
      {":9", "", kA},
  };
  for (const auto& c : cases) {
    auto target = parse_display(c.setting);
    ASSERT_TRUE(target) << c.setting;
    EXPECT_EQ(hex_of(real_cookie(*target, c.reached)), c.want) << c.setting << " " << text::hex(c.reached);
  }
  // An unset variable and an empty one both leave the saved text empty; only the pointer tells
  // them apart.
  if (before) ::setenv("XAUTHORITY", saved.c_str(), 1);
  else ::unsetenv("XAUTHORITY");
}
