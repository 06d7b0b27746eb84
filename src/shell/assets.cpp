/*
 * Answers page requests from a table of Brotli-compressed files built into the program.
 * serve_asset turns a request path into candidate keys, takes the first one the store holds, and
 * builds the body, the MIME type and, for HTML, the policy header from it. Lookups are binary
 * searches, so the record table must be sorted by key. The store caches nothing: it keeps views of
 * its arrays and decompresses again on each get.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "shell/config.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"

namespace shell {

namespace generated {
extern const unsigned char* const kAssetBlob;
extern const AssetRecord kAssets[];
extern const std::size_t kAssetCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const char* const kDocuments[];
extern const std::size_t kDocumentCount;
}  // namespace generated

// Nothing is copied here: the arrays, and the strings they point to, must outlive the store.
AssetStore::AssetStore(std::span<const AssetRecord> records, const unsigned char* blob,
                       std::span<const char* const> script_hashes,
                       std::span<const char* const> documents)
    : records_(records), blob_(blob), script_hashes_(script_hashes), documents_(documents) {}

const AssetStore& AssetStore::embedded() {
  static const AssetStore store(
      std::span(generated::kAssets, generated::kAssetCount), generated::kAssetBlob,
      std::span(generated::kScriptHashes, generated::kScriptHashCount),
      std::span(generated::kDocuments, generated::kDocumentCount));
  return store;
}

const AssetRecord* AssetStore::find(std::string_view key) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const AssetRecord& r, std::string_view k) {
                               return std::string_view(r.key) < k;
                             });
  // lower_bound yields the first key not less than the wanted one, which may be a neighbour or the
  // end, so the end is ruled out before the key is compared.
  if (it == records_.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  const AssetRecord* r = find(key);
  if (!r) return std::nullopt;
  std::string out(r->size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which is why
  // it is compared with the recorded size afterwards.
  std::size_t out_size = out.size();
  auto res = BrotliDecoderDecompress(r->stored, blob_ + r->offset, &out_size,
                                     reinterpret_cast<uint8_t*>(out.data()));
  // The table is made at build time; a stream that does not decode is a broken build.
  if (res != BROTLI_DECODER_RESULT_SUCCESS || out_size != r->size)
    fatal("embedded asset " + std::string(key) + " does not decompress");
  return out;
}

std::vector<std::pair<std::string, std::string>> AssetStore::list() const {
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(records_.size());
  // The key comes from the table itself, so with sorted records get finds it and the result can be
  // dereferenced unchecked.
  for (const auto& r : records_) all.emplace_back(r.key, *get(r.key));
  return all;
}

std::vector<std::string> AssetStore::document_hashes(std::string_view key) const {
  bool is_document = std::any_of(documents_.begin(), documents_.end(),
                                 [&](const char* d) { return key == d; });
  if (!is_document) return {};
  return {script_hashes_.begin(), script_hashes_.end()};
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the '%'. "%2F" gives 2 * 16 + 15 = 47, a '/', while
    // "%2" or "%zz" stays as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += s[i];
  }
  // Runs on the whole result, since one UTF-8 character can span several escapes, as in "%C3%A9".
  return text::lossy_utf8(raw);
}

std::string mime_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : key.substr(dot + 1);
  struct Entry { std::string_view ext, mime; };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},   {"js", "text/javascript"}, {"css", "text/css"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},     {"ico", "image/x-icon"},
      {"json", "application/json"}, {"woff2", "font/woff2"}, {"wasm", "application/wasm"},
  };
  for (const auto& t : kTypes)
    if (t.ext == ext) return std::string(t.mime);
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetStore& store, std::string_view request_path,
                                       const std::vector<std::pair<std::string, std::string>>& csp) {
  std::string_view p = request_path;
  // Only one slash goes, and before decoding: "/docs/" tries "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html".
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  // The last candidate makes an unknown path answer with the index page; nullopt needs a store
  // without it. The MIME type follows the matched key, so a missing "/x.png" is served as
  // text/html.
  for (const auto& key : candidates) {
    if (!store.contains(key)) continue;
    ServedAsset a;
    a.key = key;
    a.body = *store.get(key);
    a.mime = mime_type_for(key);
    if (key.ends_with(".html"))
      a.csp = content_security_policy(csp, store.document_hashes(key));
    return a;
  }
  return std::nullopt;
}

}  // namespace shell
