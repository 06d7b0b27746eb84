// The package signature against packages signed with Debian's minisign, under keys the test
// makes, and the version order the updater compares with.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "update/fixtures.hpp"

namespace fs = std::filesystem;
using namespace updatetest;

namespace {

using updatetest::bytes;

// The .minisig text with one of its lines replaced.
std::string with_line(const std::string& sig_b64, std::size_t line, const std::string& text) {
  // Base64 text is longer than what it encodes (4 characters for 3 bytes), so its own length is
  // room enough. `len` receives the real size.
  std::vector<unsigned char> raw(sig_b64.size());
  std::size_t len = 0;
  sodium_base642bin(raw.data(), raw.size(), sig_b64.data(), sig_b64.size(), nullptr, &len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  std::string file(reinterpret_cast<char*>(raw.data()), len);
  std::vector<std::string> lines;
  std::stringstream ss(file);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  // Lines count from 0: the untrusted comment, the signature, the trusted comment, the global
  // signature. at() throws if the text has fewer lines than expected.
  lines.at(line) = text;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

}  // namespace

TEST(UpdateSignature, MinisignPackagesTable) {
  const fs::path dir = testsupport::scratch_dir("update-signature");
  const Key key = make_key(dir, "vendor");
  const Key other = make_key(dir, "other");
  const std::string package = "package bytes\n" + std::string(100'000, 'q');
  write(dir / "package.tar.gz", package);
  const fs::path pkg = dir / "package.tar.gz";
  // Each call to sign() replaces the same .minisig file next to the package. The returned text is
  // what keeps the signatures apart, so their order doesn't matter.
  const std::string good = sign(key, pkg, "version:0.2.17");
  // The version sits between two other fields separated by tabs, so the check has to find it there
  // and not just compare the whole comment.
  const std::string legacy = sign(key, pkg, "timestamp:1\tversion:0.2.17\tfile:package.tar.gz", true);
  const std::string unversioned = sign(key, pkg, "timestamp:1\tfile:package.tar.gz");
  const std::string by_other = sign(other, pkg, "version:0.2.17");
  const std::string for_other_version = sign(key, pkg, "version:0.2.18");
  // The trusted comment changed after signing: the global signature no longer holds.
  const std::string comment_changed = with_line(good, 2, "trusted comment: version:0.2.17 ");
  std::string changed_package = package;
  // Flips one bit, turning the 'g' of "package" into 'f'. The length stays the same, so only the
  // signature can give the change away.
  changed_package[5] ^= 1;
  // A key file cut short: the key line loses its last characters.
  std::string short_file = read(key.pub);
  // Removes 5 characters starting 6 from the end, which keeps the final newline. The file still
  // has its two lines, but its key decodes to too few bytes.
  short_file.erase(short_file.size() - 6, 5);
  const std::string short_key = base64(short_file);

  struct Case {
    const char* what;
    std::string pubkey, sig, package;
    // With nullopt the trusted comment need not state a version, which is why the same unversioned
    // signature passes in one case and is refused in another.
    std::optional<std::string_view> version;
    const char* error;  // part of the refusal, or nullptr when it passes
  } cases[] = {
      {"good", key.pubkey, good, package, "0.2.17", nullptr},
      {"legacy form", key.pubkey, legacy, package, "0.2.17", nullptr},
      {"a byte of the package changed", key.pubkey, good, changed_package, "0.2.17", "does not match the downloaded package"},
      {"signed by another key", key.pubkey, by_other, package, "0.2.17", "was made with another key"},
      {"no version in the trusted comment", key.pubkey, unversioned, package, "0.2.17", "does not state the version"},
      {"no version needed", key.pubkey, unversioned, package, std::nullopt, nullptr},
      {"signed for another version", key.pubkey, for_other_version, package, "0.2.17", "was made for version 0.2.18"},
      {"global signature broken", key.pubkey, comment_changed, package, "0.2.17", "trusted comment that was not signed"},
      {"public key of the wrong length", short_key, good, package, "0.2.17", "not a minisign public key"},
      {"not a signature", key.pubkey, base64("hello\n"), package, "0.2.17", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    // Each refusal is matched by its own text, so a case can't pass by being refused for a
    // different reason.
    auto r = update::verify_package(c.pubkey, c.sig, bytes(c.package), c.version);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << (r ? "" : r.error());
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.what << ": " << r.error();
    // The page tells a signature failure by this word.
    EXPECT_NE(r.error().find("signature"), std::string::npos) << c.what << ": " << r.error();
  }
}

// The pairs cover the order of pre-releases. Numeric parts compare as numbers, so beta.2 comes
// before beta.11 although "11" sorts first as text. A number comes before a word, a shorter list
// before a longer one that begins the same, and build data after '+' doesn't count.
TEST(UpdateVersion, SemanticVersionOrder) {
  struct Case {
    const char *a, *b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"0.2.10", "0.2.9", 1},       {"0.2.16", "0.2.16", 0},          {"0.2.15", "0.2.16", -1},
      {"1.0.0", "0.99.99", 1},      {"0.2.17-beta.1", "0.2.17", -1},  {"0.2.17-beta.1", "0.2.16", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = update::parse_version(c.a), b = update::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto o = update::compare(*a, *b);
    // Only the sign of the result matters, so it is reduced to -1, 0 or 1 before the comparison
    // with the table.
    EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Refused forms: too few or too many parts, a leading 'v', a leading zero in a number (also in a
  // pre-release, as in "0.2.3-01"), a letter for a number, and nothing after '-' or '+'.
  for (const char* bad : {"", "0.2", "0.2.16.1", "v0.2.16", "01.2.3", "0.2.x", "0.2.3-", "0.2.3-01", "0.2.3+"})
    EXPECT_FALSE(update::parse_version(bad)) << bad;
}
