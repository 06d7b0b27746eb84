// A provider's reply to a list request: the error detail reader and the four page parsers.
#include "cloud.hpp"
#include "base/json_read.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = fuzz::text(data, size);
  (void)cloud::http_error(500, body);
  (void)cloud::ipv6_host(body);
  (void)cloud::uri_encode(body);
  if (auto reply = shell::parse_json(body)) {
    for (const auto& i : cloud::parse_digitalocean(*reply).instances) (void)cloud::to_json(i).dump();
    for (const auto& i : cloud::parse_hetzner(*reply).instances) (void)cloud::to_json(i).dump();
    for (const auto& i : cloud::parse_linode(*reply).instances) (void)cloud::to_json(i).dump();
    for (const auto& i : cloud::parse_vultr(*reply).instances) (void)cloud::to_json(i).dump();
  }
  return 0;
}
