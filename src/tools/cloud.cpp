/*
 * Answers the command that lists a cloud account's servers. The arguments become a ListRequest,
 * list_instances runs on a blocking thread, makes the HTTP client and picks the provider's
 * function by name, and the resulting CloudListing goes back as JSON text. The remaining functions
 * fetch replies, read values out of them by JSON Pointer and word failures for the user. Errors
 * travel up as plain strings in std::expected.
 */
#include "tools/cloud.hpp"

#include <arpa/inet.h>

#include <boost/asio/awaitable.hpp>

#include "base/blocking.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "shell/dispatcher.hpp"

namespace cloud {

using json = nlohmann::json;

namespace {

// An absent value is written as null, so its key is present in every record.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const CloudInstance& i) {
  nlohmann::ordered_json o;
  o["id"] = i.id;
  o["name"] = i.name;
  o["region"] = i.region;
  o["state"] = i.state;
  o["publicIpv4"] = text_or_null(i.public_ipv4);
  o["privateIpv4"] = text_or_null(i.private_ipv4);
  o["publicIpv6"] = text_or_null(i.public_ipv6);
  o["dnsName"] = text_or_null(i.dns_name);
  o["tags"] = i.tags;
  o["platform"] = text_or_null(i.platform);
  return o;
}

nlohmann::ordered_json to_json(const CloudListing& l) {
  nlohmann::ordered_json o;
  auto list = nlohmann::ordered_json::array();
  for (const auto& i : l.instances) list.push_back(to_json(i));
  o["instances"] = std::move(list);
  o["warnings"] = l.warnings;
  return o;
}

std::expected<Client, std::string> client(http_client::Limits limits) {
  auto c = Client::make(limits);
  if (!c) return std::unexpected("Couldn't start the HTTP client: " + c.error());
  return c;
}

std::string network_error(const http_client::Failure& failure) {
  if (failure.timed_out()) return "The request timed out. Check your internet connection.";
  return "Couldn't reach the provider: " + failure.text;
}

std::string http_error(long status, std::string_view body) {
  std::optional<std::string> detail;
  // A body that is not JSON is no error here; the message then rests on the status alone.
  if (auto parsed = shell::parse_json(body)) {
    const json* found = nullptr;
    // The first string among these is the detail; other types are passed over.
    for (std::string_view p : {"/message", "/error/message", "/errors/0/reason", "/error"}) {
      const json* v = at(*parsed, p);
      if (v && v->is_string()) {
        found = v;
        break;
      }
    }
    // An empty string still ends the search above, even if a later pointer holds text, and the
    // message then closes with a full stop instead of a detail.
    if (found && !found->get_ref<const std::string&>().empty()) detail = found->get<std::string>();
  }
  std::string base;
  switch (status) {
    case 401: base = "The API token was rejected (401). Check that it's correct and not expired"; break;
    case 403: base = "The API token isn't allowed to list servers (403). Give it read access"; break;
    case 429: base = "Too many requests (429). Try again in a minute"; break;
    default: base = "The provider returned an error (" + std::to_string(status) + ")";
  }
  return detail ? base + ": " + *detail : base + ".";
}

// No reply, a status outside 200 to 299 and an unreadable body each become a message. The body of
// a refused request is passed on, so that the provider's own reason can be shown.
std::expected<json, std::string> get_json(Client& c, const std::string& url, const std::string& token) {
  const std::vector<http_client::Header> headers{{"Authorization", "Bearer " + token, true}};
  auto reply = c.get(url, headers);
  if (!reply) return std::unexpected(network_error(reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(http_error(reply->status, reply->body));
  auto parsed = shell::parse_json(reply->body);
  if (!parsed) return std::unexpected("Unexpected response from the provider: " + parsed.error());
  return std::move(*parsed);
}

// Follows a JSON Pointer without throwing or adding keys. The result points into v and is valid
// only as long as v is; null means the path leads nowhere. For example, "/errors/0/reason" takes
// the key "errors", then element 0, then the key "reason".
const json* at(const json& v, std::string_view pointer) {
  const json* cur = &v;
  if (pointer.empty()) return cur;
  if (pointer.front() != '/') return nullptr;
  pointer.remove_prefix(1);
  for (;;) {
    const auto slash = pointer.find('/');
    const std::string_view raw = pointer.substr(0, slash);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Both escapes are undone in a single pass, so "~01" gives "~1". Replacing ~0 first and ~1
      // afterwards would wrongly turn it into "/".
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += raw[i];
      }
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // An index is digits without a leading zero.
      if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0') ||
          token.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
      // The checks above leave one to nine digits, so stoul cannot throw or overflow.
      const std::size_t i = std::stoul(token);
      if (i >= cur->size()) return nullptr;
      cur = &(*cur)[i];
    } else {
      return nullptr;
    }
    // Tested after the step, so the last token is applied before returning. A trailing slash
    // leaves an empty token, which looks up the empty key.
    if (slash == std::string_view::npos) return cur;
    pointer.remove_prefix(slash + 1);
  }
}

std::optional<std::string> s(const json& v, std::string_view pointer) {
  const json* found = at(v, pointer);
  if (!found) return std::nullopt;
  if (found->is_string()) return non_empty(found->get_ref<const std::string&>());
  // A number is returned as its JSON text, so a numeric id 42 reads as "42". Booleans, null,
  // arrays and objects give nothing, as does a blank string.
  if (found->is_number()) return found->dump();
  return std::nullopt;
}

// Anything but an array gives an empty list, and elements that are not strings are dropped: ["a",
// 1, "b"] becomes "a" and "b".
std::vector<std::string> str_list(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::string> ipv6_host(std::string_view text) {
  const auto slash = text.find('/');
  const std::string address(text::trim(text.substr(0, slash)));
  in6_addr parsed{};
  // Parsing is only a validity test; the address is returned as it was written, not in a
  // normalised form.
  if (address.empty() || inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
  // Just a network ending in "::" gets a host part: "x::/64" becomes "x::1", while "x::5/64" and
  // "x::/128" lose only their suffix. Adding a digit to any other ending would change its last
  // group.
  if (slash == std::string_view::npos || text.substr(slash + 1) == "128" || !address.ends_with("::"))
    return address;
  // A network: its first host address.
  return address + "1";
}

std::optional<std::string> non_empty(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::expected<CloudListing, std::string> list_instances(const ListRequest& request, http_client::Limits limits) {
  auto c = client(limits);
  if (!c) return std::unexpected(c.error());
  // AWS branches off before the token check because it gets the whole credentials record. The
  // other providers need a token that is not blank, and an unknown provider is reported only after
  // that check.
  if (request.provider == "aws") return list_aws(*c, request.credentials, request.regions);
  auto token = non_empty(request.credentials.token);
  if (!token) return std::unexpected("Enter an API token");
  const auto& p = request.provider;
  if (p == "vultr") return list_vultr(*c, *token);
  if (p == "linode") return list_linode(*c, *token);
  if (p == "hetzner") return list_hetzner(*c, *token);
  if (p == "digitalocean") return list_digitalocean(*c, *token);
  return std::unexpected("Unknown provider \"" + p + "\"");
}

}  // namespace cloud

namespace shell {

// Has to be declared before ListArgs is read, because a specialisation must precede its first use;
// hence the namespace is closed and reopened around it.
template <>
struct ArgType<cloud::CloudCredentials> {
  static std::expected<cloud::CloudCredentials, std::string> read(const nlohmann::json& v) {
    auto o = record(v, "CloudCredentials");
    if (!o) return std::unexpected(o.error());
    cloud::CloudCredentials c;
    // Each key is paired with the address of its field in c, so one loop reads them all. The first
    // field that fails ends the read with its error.
    std::pair<std::string_view, std::optional<std::string>*> keys[] = {
        {"token", &c.token},
        {"accessKeyId", &c.access_key_id},
        {"secretAccessKey", &c.secret_access_key},
        {"sessionToken", &c.session_token}};
    for (auto& [key, slot] : keys) {
      auto value = optional_field<std::string>(**o, key);
      if (!value) return std::unexpected(value.error());
      *slot = std::move(*value);
    }
    return c;
  }
};

}  // namespace shell

namespace cloud {

namespace {

// fields() ties each JSON name to its member; credentials are read through the specialisation
// above.
struct ListArgs {
  std::string provider;
  CloudCredentials credentials;
  std::optional<std::vector<std::string>> regions;
  static constexpr auto fields() {
    return std::tuple{shell::arg("provider", &ListArgs::provider), shell::arg("credentials", &ListArgs::credentials),
                      shell::arg("regions", &ListArgs::regions)};
  }
};

// Built outside the coroutine (aggregates inside g++ 12 coroutine frames go wrong).
ListRequest request_of(ListArgs& a) {
  // Empties a, so it can be called only once per command. The exchange resets the credentials to
  // unset, whereas a plain move would leave the optionals engaged with moved-from strings. Absent
  // regions become an empty list.
  ListRequest r;
  r.provider = std::move(a.provider);
  r.credentials = std::exchange(a.credentials, {});
  r.regions = a.regions ? std::move(*a.regions) : std::vector<std::string>{};
  return r;
}

// The listing as JSON text: the records' key order is part of their contract.
using Answer = std::expected<std::string, std::string>;

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<ListArgs>("cloud_list_instances",
                    [](shell::CommandCall& c, ListArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
                      // The request is built while the lambda is created, before the first
                      // suspension, so the worker owns its data and never touches a. The outer
                      // lambda is itself a coroutine and captures nothing, since captures would
                      // live in the closure and not in the frame. c is used again after the await
                      // and must live until then.
                      auto job = shell::run_blocking(c.app.runtime().blocking(), [request = request_of(a)]() -> Answer {
                        auto listing = list_instances(request);
                        if (!listing) return std::unexpected(listing.error());
                        // Gives compact text. Invalid UTF-8 in a provider's strings is replaced,
                        // where the default handler would throw.
                        return to_json(*listing).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                      });
                      auto answer = co_await std::move(job);
                      if (!answer) co_return shell::command_error(answer.error());
                      // Sent as finished text, so the key order set in to_json is not lost by
                      // parsing it into a sorting JSON type.
                      c.responder->answer_json_text(std::move(*answer));
                      co_return nullptr;
                    });
}

}  // namespace cloud
