// Signature Version 4 for GET requests of the EC2 Query API: path "/", the parameters in the
// query, an empty payload. Header values are trimmed at both ends only; none it signs has
// inner runs of spaces.
#include "tools/cloud_aws.hpp"

#include <algorithm>
#include <ctime>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "base/text.hpp"
#include "tools/cloud.hpp"

namespace cloud {

namespace {

// Returns the 32 raw bytes; callers that need text pass them through text::hex.
std::string sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return {reinterpret_cast<const char*>(out), sizeof out};
}

}  // namespace

// Times before 1970 are clamped to 0 and give 19700101T000000Z. gmtime_r writes into a local tm,
// so concurrent calls share no state.
std::string amz_date(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(std::max<int64_t>(seconds, 0));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string canonical_query(const Pairs& parameters) {
  Pairs encoded;
  encoded.reserve(parameters.size());
  // Encoding comes before sorting because Signature Version 4 orders parameters by their encoded
  // form. It also keeps an "&" or "=" inside a value from being read as a separator.
  for (const auto& [name, value] : parameters) encoded.emplace_back(text::percent_encode(name), text::percent_encode(value));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  // Longer keys are hashed first (RFC 2104); OpenSSL does the same, this keeps it visible.
  const std::string k = key.size() > 64 ? sha256(key) : std::string(key);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
       &len);
  return {reinterpret_cast<const char*>(out), len};
}


// Works in three steps: a canonical text of the request, a string to sign holding its hash, and a
// key derived from the secret that signs that string.
std::string sigv4_authorization(std::string_view method, std::string_view path, std::string_view query, const Pairs& headers,
                                std::string_view payload, std::string_view region, std::string_view service, const AwsKey& key) {
  Pairs canonical;
  for (const auto& [name, value] : headers) canonical.emplace_back(text::ascii_lower(name), std::string(text::trim_chars(value, text::kAsciiSpace)));
  // Sorting first gives header_text and signed_headers the same order, as the scheme requires.
  std::sort(canonical.begin(), canonical.end());
  std::string date, header_text, signed_headers;
  for (const auto& [name, value] : canonical) {
    // The signing time is read from the headers, so the caller must pass x-amz-date; the scope
    // below then agrees with the date sent.
    if (name == "x-amz-date" && date.empty()) date = value;
    header_text += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  // The string to sign needs the full time, 20250820T130509Z, while the scope and the key take
  // only the day, 20250820.
  const std::string full_date = date;
  date = date.substr(0, 8);
  std::string request;
  // Each header line already ends in a newline and this loop adds another after the block, which
  // makes the blank line the canonical form needs. The payload hash comes last, without a newline.
  for (std::string_view part : {method, path, query, std::string_view(header_text), std::string_view(signed_headers)}) {
    request += part;
    request += '\n';
  }
  request += text::hex(sha256(payload));
  // For example 20250820/us-east-1/ec2/aws4_request.
  const std::string scope = date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + full_date + "\n" + scope + "\n" + text::hex(sha256(request));
  // Each raw result is the key of the next HMAC: day, region, service, then the fixed ending. The
  // final key therefore holds for one day, region and service.
  std::string k = hmac_sha256("AWS4" + key.secret_access_key, date);
  for (std::string_view step : {region, service, std::string_view("aws4_request")}) k = hmac_sha256(k, step);
  return "AWS4-HMAC-SHA256 Credential=" + key.access_key_id + "/" + scope + ", SignedHeaders=" + signed_headers +
         ", Signature=" + text::hex(hmac_sha256(k, to_sign));
}

}  // namespace cloud
