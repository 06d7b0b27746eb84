// The four token providers: their list requests, paging and field mappings.
#include <arpa/inet.h>

#include "tools/cloud.hpp"

#include "base/text.hpp"

namespace cloud {

using json = nlohmann::json;

namespace {

// The servers of a reply: an array under `key`, else none.
const json& servers(const json& reply, std::string_view key) {
  // Static because a reference to it is returned and must stay valid after the call. In the other
  // case the reference points into `reply`, which has to outlive its use.
  static const json kNone = json::array();
  const json* v = at(reply, "/" + std::string(key));
  return v && v->is_array() ? *v : kNone;
}

std::vector<std::string> str_list_at(const json& v, std::string_view pointer) {
  const json* found = at(v, pointer);
  return found ? str_list(*found) : std::vector<std::string>{};
}

// The fields every provider fills the same way; none when the server has no id.
std::optional<CloudInstance> instance(const json& server, std::string_view name_ptr, std::string_view region_ptr) {
  // A server without an id is left out of the listing by the callers; other missing fields become
  // empty strings.
  auto id = s(server, "/id");
  if (!id) return std::nullopt;
  CloudInstance i;
  i.id = std::move(*id);
  i.name = s(server, name_ptr).value_or("");
  i.region = s(server, region_ptr).value_or("");
  i.state = s(server, "/status").value_or("");
  i.tags = str_list_at(server, "/tags");
  return i;
}

std::optional<uint64_t> non_negative(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

bool is_private_ipv4(const std::string& text) {
  in_addr a{};
  // Text that isn't a dotted IPv4 address counts as not private.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  // Host byte order puts the first octet in the top bits, which the shifts below rely on.
  const uint32_t ip = ntohl(a.s_addr);
  auto in = [ip](uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) ||
         in(0x64400000, 10);
}

// An address field of Vultr, where "0.0.0.0" and "::" mean none.
std::optional<std::string> vultr_address(const json& server, std::string_view pointer) {
  auto v = s(server, pointer);
  if (v && (*v == "0.0.0.0" || *v == "::")) return std::nullopt;
  return v;
}

// Requests pages one after another while `next` gives the following URL, at most
// kMaxPageRequests of them; the first failure fails the listing.
template <class Parse, class Next>
Listed page_through(Client& c, const std::string& token, std::string url, Parse parse, Next next) {
  // `next` receives what the parser found about the following page and the number of the request
  // just made, counted from 1. A failure on any page discards the servers gathered so far.
  CloudListing out;
  for (int n = 1;; ++n) {
    auto reply = get_json(c, url, token);
    if (!reply) return std::unexpected(reply.error());
    auto page = parse(*reply);
    for (auto& i : page.instances) out.instances.push_back(std::move(i));
    // Tested after the servers are kept and before `next` is asked, so the last allowed page still
    // counts and no further URL is worked out.
    if (n == kMaxPageRequests) break;
    std::optional<std::string> following = next(page.next, n);
    if (!following) break;
    url = std::move(*following);
  }
  return out;
}

}  // namespace

Page<std::optional<std::string>> parse_digitalocean(const json& reply) {
  Page<std::optional<std::string>> page;
  for (const auto& d : servers(reply, "droplets")) {
    auto i = instance(d, "/name", "/region/slug");
    if (!i) continue;
    auto distribution = s(d, "/image/distribution"), image = s(d, "/image/name");
    // Ubuntu and "24.04 x64" give "Ubuntu 24.04 x64"; with one of the two, that one stands alone,
    // and with neither the platform stays empty.
    if (distribution && image) i->platform = *distribution + " " + *image;
    else i->platform = distribution ? distribution : image;
    if (const json* v4 = at(d, "/networks/v4"); v4 && v4->is_array())
      for (const auto& n : *v4) {
        auto address = s(n, "/ip_address"), kind = s(n, "/type");
        if (!address || !kind) continue;
        // The first address of each kind wins; later ones are ignored.
        if (*kind == "public" && !i->public_ipv4) i->public_ipv4 = address;
        if (*kind == "private" && !i->private_ipv4) i->private_ipv4 = address;
      }
    if (const json* v6 = at(d, "/networks/v6"); v6 && v6->is_array())
      for (const auto& n : *v6) {
        // A missing type compares unequal to "public", so such an entry is skipped as well.
        if (s(n, "/type") != "public") continue;
        // ipv6_host may give nothing, so the loop goes on until an entry yields a usable address.
        if (auto address = s(n, "/ip_address")) i->public_ipv6 = ipv6_host(*address);
        if (i->public_ipv6) break;
      }
    page.instances.push_back(std::move(*i));
  }
  page.next = s(reply, "/links/pages/next");
  return page;
}

Page<std::optional<uint64_t>> parse_hetzner(const json& reply) {
  Page<std::optional<uint64_t>> page;
  for (const auto& h : servers(reply, "servers")) {
    auto i = instance(h, "/name", "/location/name");
    if (!i) continue;
    // The location name is tried first, then the location inside the datacenter, and last the
    // datacenter's own name.
    if (i->region.empty())
      i->region = s(h, "/datacenter/location/name").value_or(s(h, "/datacenter/name").value_or(""));
    i->public_ipv4 = s(h, "/public_net/ipv4/ip");
    if (auto v6 = s(h, "/public_net/ipv6/ip")) i->public_ipv6 = ipv6_host(*v6);
    // The 0 in the pointer picks the first entry of the private_net array; a server without
    // private networks gets no private address.
    i->private_ipv4 = s(h, "/private_net/0/ip");
    i->platform = s(h, "/image/description");
    if (!i->platform) i->platform = s(h, "/image/os_flavor");
    // Hetzner has labels, not tags: one tag per label, in key order (the object keeps its keys sorted).
    i->tags.clear();
    if (const json* labels = at(h, "/labels"); labels && labels->is_object())
      for (const auto& [key, value] : labels->items()) {
        // Labels env with "prod" and web with an empty string become "env=prod" and "web". The
        // type test must come first, since get_ref on a value that isn't a string throws.
        const bool has_value = value.is_string() && !value.get_ref<const std::string&>().empty();
        i->tags.push_back(has_value ? key + "=" + value.get<std::string>() : key);
      }
    page.instances.push_back(std::move(*i));
  }
  // A null or missing next_page gives nothing, which ends the paging in list_hetzner.
  page.next = non_negative(at(reply, "/meta/pagination/next_page"));
  return page;
}

Page<bool> parse_linode(const json& reply) {
  Page<bool> page;
  for (const auto& l : servers(reply, "data")) {
    auto i = instance(l, "/label", "/region");
    if (!i) continue;
    for (const auto& address : str_list_at(l, "/ipv4")) {
      // Linode mixes public and private addresses in one list, so each is sorted by its range. The
      // reference picks the field to fill, and a field already filled keeps its first address.
      auto& slot = is_private_ipv4(address) ? i->private_ipv4 : i->public_ipv4;
      if (!slot) slot = address;
    }
    if (auto v6 = s(l, "/ipv6")) i->public_ipv6 = ipv6_host(*v6);
    i->platform = s(l, "/image");
    page.instances.push_back(std::move(*i));
  }
  // Missing numbers count as 1, so a reply without them is taken as the only page: 1 < 1 is false.
  // Page 2 of 3 gives true.
  const uint64_t number = non_negative(at(reply, "/page")).value_or(1);
  const uint64_t pages = non_negative(at(reply, "/pages")).value_or(1);
  page.next = number < pages;
  return page;
}

Page<std::optional<std::string>> parse_vultr(const json& reply) {
  Page<std::optional<std::string>> page;
  for (const auto& v : servers(reply, "instances")) {
    auto i = instance(v, "/label", "/region");
    if (!i) continue;
    // A server without a label is shown under its hostname, if it has one.
    if (i->name.empty()) i->name = s(v, "/hostname").value_or("");
    // The power status replaces only "active": an active server that is powered off shows
    // "stopped", while a state such as "pending" stays as it is.
    if (i->state == "active")
      if (auto power = s(v, "/power_status")) i->state = *power;
    i->public_ipv4 = vultr_address(v, "/main_ip");
    i->private_ipv4 = vultr_address(v, "/internal_ip");
    if (auto v6 = vultr_address(v, "/v6_main_ip")) i->public_ipv6 = ipv6_host(*v6);
    i->platform = s(v, "/os");
    page.instances.push_back(std::move(*i));
  }
  page.next = s(reply, "/meta/links/next");
  return page;
}

Listed list_digitalocean(Client& c, const std::string& token) {
  const std::string first = std::string(kDigitalOceanApi) + "/v2/droplets?per_page=200";
  // The closing slash makes the host name end there; without it, a longer host name that merely
  // begins with ours would match, and the token would be sent to it.
  const std::string prefix = std::string(kDigitalOceanApi) + "/";
  // The lambda changes this through a reference, which stays valid because page_through finishes
  // before this function returns.
  std::string asked = first;
  // A next link is followed only on our API host, and never to the page just read.
  return page_through(c, token, first, parse_digitalocean,
                      [&](const std::optional<std::string>& link, int) -> std::optional<std::string> {
                        if (!link || !link->starts_with(prefix) || *link == asked) return std::nullopt;
                        // Remembers the link and returns it in one step, so the next call can
                        // compare against the page then just read.
                        return asked = *link;
                      });
}

Listed list_hetzner(Client& c, const std::string& token) {
  auto url = [](uint64_t n) { return std::string(kHetznerApi) + "/v1/servers?per_page=50&page=" + std::to_string(n); };
  uint64_t asked = 1;
  return page_through(c, token, url(asked), parse_hetzner,
                      [&](const std::optional<uint64_t>& next, int) -> std::optional<std::string> {
                        // Page numbers must rise. After page 1 a reply naming 2 is followed, but
                        // one naming 1 again ends the listing, so it can't go round in circles.
                        if (!next || *next <= asked) return std::nullopt;
                        asked = *next;
                        return url(asked);
                      });
}

Listed list_linode(Client& c, const std::string& token) {
  auto url = [](int n) {
    return std::string(kLinodeApi) + "/v4/linode/instances?page=" + std::to_string(n) + "&page_size=500";
  };
  // Our own count, not the reply's page number.
  return page_through(c, token, url(1), parse_linode, [&](bool more, int n) -> std::optional<std::string> {
    if (!more) return std::nullopt;
    return url(n + 1);
  });
}

Listed list_vultr(Client& c, const std::string& token) {
  const std::string first = std::string(kVultrApi) + "/v2/instances?per_page=500";
  std::string cursor;  // the one used for the request just made; empty for the first
  return page_through(c, token, first, parse_vultr,
                      [&](const std::optional<std::string>& next, int) -> std::optional<std::string> {
                        // Getting back the cursor just used would ask for the same page again, so
                        // it ends the listing as a missing one does.
                        if (!next || *next == cursor) return std::nullopt;
                        cursor = *next;
                        // Built from the first URL each time, so per_page stays and old cursors
                        // don't pile up. The cursor is encoded because characters such as "=", "+"
                        // or "&" would change the query.
                        return first + "&cursor=" + text::percent_encode(cursor);
                      });
}

}  // namespace cloud
