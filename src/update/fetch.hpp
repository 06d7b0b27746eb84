#pragma once
// The updater's HTTPS downloads (libcurl with OpenSSL): HTTPS only, redirects followed only to
// HTTPS addresses, peers and host names verified, a cap on the size. Trust is the system's CA
// bundle, or the files OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR name; proxies as libcurl reads
// them from https_proxy and no_proxy.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace update {

inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
inline constexpr long kMaxRedirects = 5;
// A package download that moves less than a byte a second for this long has stalled.
inline constexpr std::chrono::seconds kStallLimit{60};

struct FetchLimits {
  std::optional<std::chrono::milliseconds> total;  // the whole exchange, when set
  std::size_t max_bytes = kMaxManifestBytes;
};

struct FetchProgress {
  // Once, before the first chunk: the announced size when the server gave one.
  std::function<void(std::optional<uint64_t>)> started;
  std::function<void(std::size_t)> chunk;
};

// The body of a 200 answer; every failure is a sentence for the user.
std::expected<std::string, std::string> fetch(const std::string& url, const FetchLimits& limits,
                                              const FetchProgress& progress = {});

bool is_https(std::string_view url);

}  // namespace update
