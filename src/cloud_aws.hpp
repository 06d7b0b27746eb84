#pragma once
// AWS pieces of the cloud listing: the Signature Version 4 signer of the EC2 Query API's GET
// requests. It holds no state; the secret key never leaves `sigv4_authorization`.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloud {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct AwsKey {
  std::string access_key_id, secret_access_key;
};

// Basic ISO 8601 UTC time, 20250820T130509Z.
std::string amz_date(int64_t seconds_since_1970);
// Names and values encoded, sorted by name then value, joined as name=value with "&".
std::string canonical_query(const Pairs& parameters);
// The Authorization header value; the headers are signed as given (trimmed, lower-case names).
std::string sigv4_authorization(std::string_view method, std::string_view path, std::string_view query, const Pairs& headers,
                                std::string_view payload, std::string_view region, std::string_view service, const AwsKey& key);
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string hex(std::string_view bytes);

}  // namespace cloud
