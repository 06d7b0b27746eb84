/*
 * Turns the manifest text into a Release, or into a message for the first thing found wrong.
 * parse_manifest reads the version, then the optional texts, then this platform's entry, and
 * returns a Release only when its version parses and its url and signature are present.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "update/fetch.hpp"

namespace update {

namespace {

// A missing key and a value that is not a string both give an empty text, so callers need only
// test for empty.
std::string text_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<Release, std::string> parse_manifest(std::string_view json) {
  // With exceptions turned off, broken JSON gives a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("The update manifest is not a JSON object");
  Release r;
  r.version = text_of(doc, "version");
  auto parsed = parse_version(r.version);
  if (!parsed) return std::unexpected("The update manifest's version \"" + r.version + "\" is not a semantic version");
  r.parsed = *parsed;
  r.date = text_of(doc, "pub_date");
  r.notes = text_of(doc, "notes");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(kPlatform) ||
      !(*platforms)[kPlatform].is_object())
    return std::unexpected("The update manifest has no package for " + std::string(kPlatform));
  const auto& entry = (*platforms)[kPlatform];
  r.url = text_of(entry, "url");
  r.signature = text_of(entry, "signature");
  if (r.url.empty()) return std::unexpected("The update manifest's " + std::string(kPlatform) + " entry has no url");
  // Refused here, before any download is tried; fetch applies the same test again.
  if (!is_https(r.url)) return std::unexpected("The update package's address is not HTTPS: " + r.url);
  if (r.signature.empty())
    return std::unexpected("The update manifest's " + std::string(kPlatform) + " entry has no signature");
  return r;
}

}  // namespace update
