/*
 * Checks how request paths become assets, with their MIME type and content security policy. One
 * test serves from a small store packed here with Brotli, where the expected answers are known;
 * another reads the store embedded in the program and recomputes its script digests to compare
 * them with the policy. Percent-decoding is tested by itself, on malformed input too.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace {

std::string brotli(const std::string& s) {
  // n goes in as the capacity of the buffer and comes back as the packed length, to which the
  // string is then cut.
  size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::string out(n, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

std::string sha256_b64(const std::string& s) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), d, &len, EVP_sha256(), nullptr);
  unsigned char b[64];
  // 32 digest bytes become 44 characters; the returned length leaves out the NUL that
  // EVP_EncodeBlock appends, and 64 bytes hold both.
  int n = EVP_EncodeBlock(b, d, 32);
  return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(n));
}

// A small store: the entry document, a chunk and a stylesheet.
struct SmallStore {
  std::string blob;
  std::vector<shell::AssetRecord> records;
  // Owns the text the records' key pointers refer to, so it must live as long as they are used.
  std::vector<std::string> keys;
  const char* hashes[1] = {"'sha256-AAAA'"};
  const char* docs[1] = {"/index.html"};
  std::unique_ptr<shell::AssetStore> store;

  SmallStore() {
    std::vector<std::pair<std::string, std::string>> files = {
        {"/assets/app-abc12345.js", "export const x = 1;"},
        {"/assets/index-zz.css", "body{}"},
        {"/index.html", "<!doctype html><div id=\"root\"></div>"},
    };
    // Without the reservation a growing vector would move its strings, and the c_str() pointers
    // already stored in records could dangle.
    keys.reserve(files.size());
    for (auto& [k, v] : files) {
      std::string packed = brotli(v);
      keys.push_back(k);
      // The offset is the blob's size before this file is appended; the two sizes are packed and
      // unpacked.
      records.push_back({keys.back().c_str(), blob.size(), packed.size(), v.size()});
      blob += packed;
    }
    // Comes after the loop because appending to blob may move its data.
    store = std::make_unique<shell::AssetStore>(
        records, reinterpret_cast<const unsigned char*>(blob.data()), hashes, docs);
  }
};

}  // namespace

TEST(Assets, RequestsResolveWithFallbacksTypesAndPolicy) {
  SmallStore s;
  auto csp = shell::builtin_config().csp;
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
    bool policy;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/settings", "/index.html", "text/html", true},
      {"/assets/missing-00000000.js", "/index.html", "text/html", true},
      {"/assets/app-abc12345.js", "/assets/app-abc12345.js", "text/javascript", false},
      {"/assets/app%2Dabc12345.js", "/assets/app-abc12345.js", "text/javascript", false},
      {"/assets/index-zz.css", "/assets/index-zz.css", "text/css", false},
      {"/ASSETS/app-abc12345.js", "/index.html", "text/html", true},  // keys are case-exact
  };
  // A path without an asset gets the entry document, even a missing chunk. %2D decodes to "-"
  // before the lookup. Only the document carries a policy.
  for (const auto& c : cases) {
    auto a = shell::serve_asset(*s.store, c.path, csp);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(a->mime, c.mime) << c.path;
    EXPECT_EQ(a->csp.has_value(), c.policy) << c.path;
    EXPECT_EQ(a->body, *s.store->get(c.key)) << c.path;
  }
  auto doc = shell::serve_asset(*s.store, "/", csp);
  // The store's hash must appear in script-src directly after 'self'.
  EXPECT_NE(doc->csp->find("script-src 'self' 'sha256-AAAA'"), std::string::npos) << *doc->csp;
  EXPECT_NE(doc->csp->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(doc->csp->find("frame-src 'none'"), std::string::npos);
  // Browsers refuse an IPv6 literal in a source list and report the whole entry as invalid.
  EXPECT_EQ(doc->csp->find("[::1]"), std::string::npos);
}

TEST(Assets, InvalidUtf8InPathIsReplacedNotTrusted) {
  // FF never occurs in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split so that
  // "b" isn't read as another hex digit.
  EXPECT_EQ(shell::percent_decode("a%FFb"), "a\xEF\xBF\xBD" "b");
  // Hex digits count in either case, and the decoder leaves ".." as it is.
  EXPECT_EQ(shell::percent_decode("%2e%2E/x"), "../x");
  // A percent sign without two hex digits after it stays as written.
  EXPECT_EQ(shell::percent_decode("100%"), "100%");
  EXPECT_EQ(shell::percent_decode("%zz"), "%zz");
}

TEST(Assets, EmbeddedPolicyHashesAreTheScriptsOwnDigests) {
  const auto& store = shell::AssetStore::embedded();
  ASSERT_TRUE(store.contains("/index.html"));
  auto doc = shell::serve_asset(store, "/", shell::builtin_config().csp);
  ASSERT_TRUE(doc && doc->csp);
  std::smatch m;
  std::string policy = *doc->csp;
  // Captures the script-src sources up to the next semicolon.
  ASSERT_TRUE(std::regex_search(policy, m, std::regex("script-src ([^;]*)")));
  std::string script_src = m[1];
  EXPECT_TRUE(script_src.starts_with("'self' 'sha256-"));
  // WebAssembly may compile (the picture decoders), after the hashes; string eval never.
  EXPECT_TRUE(script_src.ends_with("' 'wasm-unsafe-eval'")) << script_src;
  // The opening quote is part of the search, so 'wasm-unsafe-eval' does not match.
  EXPECT_EQ(script_src.find("'unsafe-eval'"), std::string::npos);

  size_t scripts = 0;
  for (const auto& [key, body] : store.list()) {
    if (!key.ends_with(".js")) continue;
    ++scripts;
    // The digest is taken over the unpacked script, and the policy must list it for each .js key.
    EXPECT_NE(script_src.find("'sha256-" + sha256_b64(body) + "'"), std::string::npos) << key;
    auto served = shell::serve_asset(store, key, shell::builtin_config().csp);
    EXPECT_EQ(served->mime, "text/javascript");
    EXPECT_FALSE(served->csp);
  }
  EXPECT_GT(scripts, 0u);
  // Equal counts catch a hash that belongs to no script in the store, which the search above can't
  // notice.
  EXPECT_EQ(store.document_hashes("/index.html").size(), scripts);
  // Two reads give the same bytes.
  EXPECT_EQ(store.get("/index.html"), store.get("/index.html"));
}
