// A provider's reply to a list request: the error detail reader, the four page parsers and the
// XML tree of AWS replies with its readers.
#include "tools/cloud.hpp"
#include "tools/cloud_aws.hpp"
#include "base/json_read.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = fuzz::text(data, size);
  (void)cloud::http_error(500, body);
  (void)cloud::ipv6_host(body);
  if (auto doc = cloud::parse_xml(body); doc && !doc->children.empty()) (void)doc->children[0].text_at({"item", "item"});
  (void)cloud::parse_aws_regions(body);
  (void)cloud::parse_aws_error(body);
  if (auto page = cloud::parse_aws_instances(body, "us-east-1"))
    for (const auto& i : page->instances) (void)cloud::to_json(i).dump();
  if (auto reply = shell::parse_json(body)) {
    for (const auto& i : cloud::parse_digitalocean(*reply).instances) (void)cloud::to_json(i).dump();
    for (const auto& i : cloud::parse_hetzner(*reply).instances) (void)cloud::to_json(i).dump();
    for (const auto& i : cloud::parse_linode(*reply).instances) (void)cloud::to_json(i).dump();
    for (const auto& i : cloud::parse_vultr(*reply).instances) (void)cloud::to_json(i).dump();
  }
  return 0;
}
