#pragma once
// Semantic versions (semver.org 2.0) as update manifests and the build write them, and their
// order: build metadata is ignored, a pre-release sorts before its release.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"
};

// Nothing when `text` is not a semantic version.
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare(const Version& a, const Version& b);
inline bool newer(const Version& candidate, const Version& running) { return compare(candidate, running) > 0; }

}  // namespace update
