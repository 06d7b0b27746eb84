#pragma once
// The page's files, embedded at build time as Brotli streams, and how a request for a path
// of our origin is answered from them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct AssetRecord {
  const char* key;     // "/index.html", "/assets/index-<hash>.js"
  std::size_t offset;  // into the blob
  std::size_t stored;  // compressed size
  std::size_t size;    // original size
};

class AssetStore {
 public:
  // `records` sorted by key; `script_hashes` sorted; `documents` are the HTML keys.
  AssetStore(std::span<const AssetRecord> records, const unsigned char* blob,
             std::span<const char* const> script_hashes, std::span<const char* const> documents);

  static const AssetStore& embedded();

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> list() const;
  // Every script hash, then the document's own inline hashes (we ship none).
  std::vector<std::string> document_hashes(std::string_view key) const;
  std::size_t size() const { return records_.size(); }

 private:
  const AssetRecord* find(std::string_view key) const;
  std::span<const AssetRecord> records_;
  const unsigned char* blob_;
  std::span<const char* const> script_hashes_;
  std::span<const char* const> documents_;
};

struct ServedAsset {
  std::string key;
  std::string body;
  std::string mime;
  std::optional<std::string> csp;  // only on HTML documents
};

// Resolves a request path (without its query) as the webview expects: trailing "/" dropped,
// percent-decoded, fallbacks path.html, path/index.html, index.html.
std::optional<ServedAsset> serve_asset(const AssetStore& store, std::string_view request_path,
                                       const std::vector<std::pair<std::string, std::string>>& csp);

std::string mime_type_for(std::string_view key);
std::string percent_decode(std::string_view s);

}  // namespace shell
