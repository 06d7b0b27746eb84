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

#include "tools/cloud.hpp"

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

// The EC2 Query API version every request names.
inline constexpr std::string_view kEc2Version = "2016-11-15";
// Regions listed together; the next group starts when every region of one has ended.
inline constexpr std::size_t kAwsRegionsAtOnce = 6;
// The regional endpoint host, in AWS's China partition for the cn- regions.
std::string ec2_host(std::string_view region);

// One AWS listing: the call's client and the trimmed credentials.
class Aws {
 public:
  Aws(Client& client, AwsKey key, std::optional<std::string> session_token)
      : client_(client), key_(std::move(key)), token_(std::move(session_token)) {}

  using Body = std::expected<std::string, std::string>;
  using Instances = std::expected<std::vector<CloudInstance>, std::string>;
  // One signed request; its body, decoded by its declared character set when `declared_charset`.
  Body call(std::string_view region, const Pairs& parameters, bool declared_charset = false);
  // Every page of one region.
  Instances instances(std::string_view region);
  // The regions listed together, one request of each in flight; the results in region order.
  std::vector<Instances> instances_of(std::span<const std::string> regions);

  // The signed GET at `seconds_since_1970`.
  http_client::Request request(std::string_view region, const Pairs& parameters, int64_t seconds_since_1970) const;
  // The body of a reply, or the error text of a failure or status.
  static Body body_of(const http_client::Result& result, bool declared_charset);

 private:
  Client& client_;
  AwsKey key_;
  std::optional<std::string> token_;
};

// The AWS error text of a status that is not a success.
std::string aws_status_error(long status, std::string_view body);

}  // namespace cloud
