// What the EC2 listing reads of AWS's replies: DescribeRegions, DescribeInstances pages and the
// two error forms.
#include "tools/cloud_aws.hpp"

namespace cloud {

namespace {

// The top element of a reply, or the failure to read one.
std::expected<XmlNode, std::string> top_of(std::string_view body) {
  // A body that can't be parsed and one without any element both come back as errors; otherwise
  // the first top-level element is moved out of the document, which is then dropped.
  auto doc = parse_xml(body);
  if (!doc) return std::unexpected(doc.error());
  if (doc->children.empty()) return std::unexpected(std::string(kEmptyAws));
  return std::move(doc->children.front());
}

// Needs out.id to be set already, since the id stands in for a missing name. Tags with the
// reserved "aws:" prefix are left out.
void read_tags(const XmlNode& instance, CloudInstance& out) {
  std::optional<std::string> name;
  for (const XmlNode* tag : items(instance.child("tagSet"))) {
    const std::string key = tag->text_at({"key"}).value_or("");
    const std::string value = tag->text_at({"value"}).value_or("");
    if (key == "Name") {
      // An empty Name tag counts as none, so the id is shown instead.
      name = value.empty() ? std::nullopt : std::optional(value);
    } else if (!key.empty() && !key.starts_with("aws:")) {
      // A tag env with value prod becomes "env=prod"; without a value it is just "env".
      out.tags.push_back(value.empty() ? key : key + "=" + value);
    }
  }
  out.name = name.value_or(out.id);
}

// The address on the instance itself wins; otherwise it is the first non-empty one, going through
// the network interfaces in document order.
std::optional<std::string> public_ipv6(const XmlNode& instance) {
  if (auto direct = instance.text_at({"ipv6Address"})) return direct;
  for (const XmlNode* nic : items(instance.child("networkInterfaceSet")))
    for (const XmlNode* address : items(nic->child("ipv6AddressesSet")))
      if (auto v = address->text_at({"ipv6Address"})) return v;
  return std::nullopt;
}

}  // namespace

// ec2_host puts the name into a host name, so this keeps out dots, slashes, spaces and upper-case
// letters, which could change the host. Plain byte comparisons make the result independent of the
// locale.
bool valid_region(std::string_view region) {
  if (region.empty() || region.size() > 39) return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// A reply without regionInfo gives an empty list, not an error, because items() accepts null.
// Items without a name are skipped.
std::expected<std::vector<std::string>, std::string> parse_aws_regions(std::string_view body) {
  auto top = top_of(body);
  if (!top) return std::unexpected(top.error());
  std::vector<std::string> out;
  for (const XmlNode* item : items(top->child("regionInfo")))
    if (auto name = item->text_at({"regionName"})) out.push_back(*name);
  return out;
}

std::expected<AwsPage, std::string> parse_aws_instances(std::string_view body, std::string_view region) {
  auto top = top_of(body);
  if (!top) return std::unexpected(top.error());
  AwsPage page;
  // EC2 groups instances by reservation; the grouping is dropped and the instances are listed in
  // reply order.
  for (const XmlNode* reservation : items(top->child("reservationSet"))) {
    for (const XmlNode* instance : items(reservation->child("instancesSet"))) {
      auto id = instance->text_at({"instanceId"});
      if (!id) continue;
      CloudInstance i;
      i.id = *id;
      // Has to follow the id, which read_tags uses as the fallback name.
      read_tags(*instance, i);
      // Holds the zone when there is one, such as us-east-1a, and the region asked for otherwise.
      i.region = instance->text_at({"placement", "availabilityZone"}).value_or(std::string(region));
      i.state = instance->text_at({"instanceState", "name"}).value_or("");
      i.public_ipv4 = instance->text_at({"ipAddress"});
      i.private_ipv4 = instance->text_at({"privateIpAddress"});
      i.public_ipv6 = public_ipv6(*instance);
      i.dns_name = instance->text_at({"dnsName"});
      i.platform = instance->text_at({"platformDetails"});
      if (!i.platform) i.platform = instance->text_at({"platform"});
      page.instances.push_back(std::move(i));
    }
  }
  // An empty nextToken element reads as nothing, which ends the paging of the region.
  page.next_token = top->text_at({"nextToken"});
  return page;
}

// A body that isn't XML gives nothing too, so aws_status_error can fall back to the plain HTTP
// status.
std::optional<std::string> parse_aws_error(std::string_view body) {
  auto top = top_of(body);
  if (!top) return std::nullopt;
  // The error sits either in an Errors element below the top one or directly below the top one;
  // the first form is tried first.
  const XmlNode* errors = top->child("Errors");
  const XmlNode* error = errors ? errors->child("Error") : nullptr;
  if (!error) error = top->child("Error");
  if (!error) return std::nullopt;
  const auto code = error->text_at({"Code"});
  const auto message = error->text_at({"Message"});
  if (code && message) return *code + ": " + *message;
  return code ? code : message;
}

}  // namespace cloud
