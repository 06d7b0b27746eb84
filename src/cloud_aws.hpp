#pragma once
// AWS pieces of the cloud listing: the Signature Version 4 signer of the EC2 Query API's GET
// requests (no state; the secret key never leaves `sigv4_authorization`), and the small XML tree
// its replies are read into.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud.hpp"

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

// One element of a reply: its name without a namespace prefix, the character data directly
// inside it (untrimmed, in document order) and its child elements. Freed without recursion, so
// a reply nested a million deep cannot exhaust the stack.
struct XmlNode {
  std::string name, text;
  std::vector<XmlNode> children;

  XmlNode() = default;
  explicit XmlNode(std::string n) : name(std::move(n)) {}
  XmlNode(XmlNode&&) noexcept = default;
  XmlNode& operator=(XmlNode&&) noexcept = default;
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  ~XmlNode();

  // The trimmed text at the end of the path (first child of each name), nothing when empty.
  std::optional<std::string> text_at(std::initializer_list<std::string_view> path) const;
  const XmlNode* child(std::string_view name) const;
};

// The children named "item" of a node, or none of nothing.
std::vector<const XmlNode*> items(const XmlNode* node);

inline constexpr std::string_view kUnexpectedAws = "Unexpected response from AWS: ";
// The document node "#document" with the top-level elements as children, or the failure text.
std::expected<XmlNode, std::string> parse_xml(std::string_view text);

// 1 to 39 characters of a-z, 0-9 and "-".
bool valid_region(std::string_view region);

// Reply readers of the EC2 Query API. A reply without any element fails with kEmptyAws.
inline constexpr std::string_view kEmptyAws = "Empty response from AWS";
struct AwsPage {
  std::vector<CloudInstance> instances;
  std::optional<std::string> next_token;
};
std::expected<std::vector<std::string>, std::string> parse_aws_regions(std::string_view body);
std::expected<AwsPage, std::string> parse_aws_instances(std::string_view body, std::string_view region);
// "Code: Message", or the one of them present; nothing when the body holds no error element.
std::optional<std::string> parse_aws_error(std::string_view body);

}  // namespace cloud
