#pragma once
// The update manifest, one JSON document:
//   {"version": "0.2.17", "pub_date": "2026-12-01T10:00:00Z", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 .minisig>"}}}
// Only this platform's entry is read.
#include <expected>
#include <string>
#include <string_view>

#include "update/semver.hpp"

namespace update {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Release {
  std::string version;
  Version parsed;
  std::string date, notes;  // empty when the manifest leaves them out
  std::string url, signature;
};

std::expected<Release, std::string> parse_manifest(std::string_view json);

}  // namespace update
