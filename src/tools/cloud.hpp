#pragma once
// Cloud listing: the servers of one account at a cloud provider, in one common record, for the
// page to import as saved hosts. Nothing is kept between calls: each call builds its own HTTPS
// client, asks afresh and drops the credentials when it returns.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/http_client.hpp"

namespace shell { class Registrar; }

namespace cloud {

// The API hosts of the token providers, as URL prefixes.
inline constexpr std::string_view kDigitalOceanApi = "https://api.digitalocean.com";
inline constexpr std::string_view kHetznerApi = "https://api.hetzner.cloud";
inline constexpr std::string_view kLinodeApi = "https://api.linode.com";
inline constexpr std::string_view kVultrApi = "https://api.vultr.com";
// Page requests of one token-provider listing; the last one ends it without a warning.
inline constexpr int kMaxPageRequests = 50;

struct CloudCredentials {
  std::optional<std::string> token, access_key_id, secret_access_key, session_token;
};

struct CloudInstance {
  std::string id, name, region, state;
  std::optional<std::string> public_ipv4, private_ipv4, public_ipv6, dns_name;
  std::vector<std::string> tags;
  std::optional<std::string> platform;
};

struct CloudListing {
  std::vector<CloudInstance> instances;
  std::vector<std::string> warnings;
};

// The records with their keys in their documented order.
nlohmann::ordered_json to_json(const CloudInstance& i);
nlohmann::ordered_json to_json(const CloudListing& l);

struct ListRequest {
  std::string provider;
  CloudCredentials credentials;
  std::vector<std::string> regions;
};

// The whole command, waited for on the calling thread.
std::expected<CloudListing, std::string> list_instances(const ListRequest& request,
                                                        http_client::Limits limits = {});

using Client = http_client::Client;
std::expected<Client, std::string> client(http_client::Limits limits = {});
// One authenticated GET of a token provider, its body parsed.
std::expected<nlohmann::json, std::string> get_json(Client& c, const std::string& url, const std::string& token);
std::string network_error(const http_client::Failure& failure);
std::string http_error(long status, std::string_view body);

// Values out of replies.
const nlohmann::json* at(const nlohmann::json& v, std::string_view pointer);  // RFC 6901
std::optional<std::string> s(const nlohmann::json& v, std::string_view pointer);
std::vector<std::string> str_list(const nlohmann::json& v);
std::optional<std::string> ipv6_host(std::string_view text);
std::optional<std::string> non_empty(std::optional<std::string_view> text);

// The token providers: one page each.
template <class Next>
struct Page {
  std::vector<CloudInstance> instances;
  Next next{};
};
Page<std::optional<std::string>> parse_digitalocean(const nlohmann::json& reply);  // next link
Page<std::optional<uint64_t>> parse_hetzner(const nlohmann::json& reply);          // next page number
Page<bool> parse_linode(const nlohmann::json& reply);                              // more pages follow
Page<std::optional<std::string>> parse_vultr(const nlohmann::json& reply);         // next cursor

using Listed = std::expected<CloudListing, std::string>;
Listed list_digitalocean(Client& c, const std::string& token);
Listed list_hetzner(Client& c, const std::string& token);
Listed list_linode(Client& c, const std::string& token);
Listed list_vultr(Client& c, const std::string& token);
Listed list_aws(Client& c, const CloudCredentials& credentials, const std::vector<std::string>& regions);

// cloud_list_instances.
void register_commands(shell::Registrar& r);

}  // namespace cloud
