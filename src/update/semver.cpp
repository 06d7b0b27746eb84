/*
 * Reads version text into a Version and puts two Versions in order. parse_version cuts from the
 * outside in: build metadata, then the pre-release, then the three core numbers, and gives nothing
 * as soon as a piece breaks a rule. compare relies on those checks, since it orders numeric
 * identifiers by their length and a leading zero would upset that.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero.
std::optional<unsigned long long> number(std::string_view s) {
  // A lone 0 passes, 01 does not. A number too large for the type is refused below, not wrapped.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces: a..b gives three and an empty text gives one, which is how the callers
// notice a stray dot. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Metadata goes first because it may hold dashes: in 1.2.3+a-b the dash must not start a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Tells 1.0.0- , refused for its empty identifier, from a plain 1.0.0.
  bool has_pre = false;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    for (auto id : split(pre, '.')) {
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is newer than any of its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Equal-length digit runs compare as text; a longer one is the larger number.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier sorts below one with letters: 1.0.0-1 is older than 1.0.0-alpha.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // The shared identifiers are equal, so the longer list is newer: alpha comes before alpha.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace update
