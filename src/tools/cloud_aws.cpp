// The EC2 listing: signed Query API GETs, the pages of each region, and the regions six at a
// time over the call's one client.
#include <algorithm>
#include <chrono>

#include "base/text.hpp"
#include "tools/cloud_aws.hpp"
#include "terminal/term_encoding.hpp"

namespace cloud {

namespace {

// Region asked for the list of regions when the caller names none.
constexpr std::string_view kDiscoveryRegion = "us-east-1";

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The charset parameter of a Content-Type value, unquoted.
std::string charset_of(std::string_view content_type) {
  // The parameter is found in a lower-case copy but cut from the original; lowering ASCII letters
  // moves no offsets. The 8 skips "charset=", so `text/xml; Charset="UTF-8"; x=1` gives UTF-8.
  const std::string lower = text::ascii_lower(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view v = std::string_view(content_type).substr(at + 8);
  v = v.substr(0, v.find(';'));
  return std::string(text::trim_chars(text::trim(v), "\"'"));
}

// Falls back to lossy UTF-8 when the caller doesn't ask for the declared charset, when none is
// declared, or when the lookup doesn't know its label.
std::string decode_body(std::string_view body, std::string_view content_type, bool declared_charset) {
  const std::string label = declared_charset ? charset_of(content_type) : std::string();
  const auto codec = label.empty() ? std::nullopt : term_encoding::whatwg_lookup(label);
  if (!codec) return text::lossy_utf8(body);
  term_encoding::StreamDecoder decoder(*codec);
  std::string out = decoder.decode(body);
  // Bytes the decoder still holds as pending after the last input are appended as lossy UTF-8, so
  // they aren't lost from the end of the body.
  return out + text::lossy_utf8(decoder.take_pending());
}

// The first page carries no NextToken; later pages repeat the same parameters and add it. Their
// order here is free, because canonical_query sorts them.
Pairs page_parameters(const std::optional<std::string>& token) {
  Pairs p{{"Action", "DescribeInstances"}, {"Version", std::string(kEc2Version)}, {"MaxResults", "1000"}};
  if (token) p.emplace_back("NextToken", *token);
  return p;
}

// The pages of one region, one after another.
class RegionListing final : public http_client::Chain {
 public:
  // Keeps a reference to the Aws object, which must outlive the listing.
  RegionListing(const Aws& aws, std::string region) : aws_(aws), region_(std::move(region)) {}

  // Called with null for the first request, then with the reply to the request before; returning
  // nothing ends the chain. Each page is signed with the time at which it is built, not with that
  // of the first page.
  std::optional<http_client::Request> next(const http_client::Result* previous) override {
    if (previous && !take(*previous)) return std::nullopt;
    ++requests_;
    return aws_.request(region_, page_parameters(sent_), now_seconds());
  }

  // An error on a later page drops the pages already found, so a region gives either its listing
  // or an error, not a mix. It moves the members out, hence the call on an rvalue.
  Aws::Instances result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(found_);
  }

 private:
  // Reads one page; false when the region is done.
  bool take(const http_client::Result& previous) {
    auto body = Aws::body_of(previous, false);
    // A failed request and an unreadable page end up in the same expected, so the one check below
    // handles both.
    auto page = body ? parse_aws_instances(*body, region_) : std::unexpected(body.error());
    if (!page) {
      error_ = std::move(page.error());
      return false;
    }
    std::move(page->instances.begin(), page->instances.end(), std::back_inserter(found_));
    // The page's instances are already kept when this decides. Paging ends without a token, on the
    // token just sent (which would ask for the same page again), or once the request count reaches
    // kMaxPageRequests. On the first page sent_ is empty, so any token differs from it.
    if (!page->next_token || page->next_token == sent_ || requests_ >= kMaxPageRequests) return false;
    sent_ = std::move(page->next_token);
    return true;
  }

  const Aws& aws_;
  std::string region_;
  int requests_ = 0;
  std::optional<std::string> sent_;
  std::vector<CloudInstance> found_;
  std::optional<std::string> error_;
};

}  // namespace

// For example eu-west-1 gives ec2.eu-west-1.amazonaws.com and cn-north-1 gives
// ec2.cn-north-1.amazonaws.com.cn. The same string is signed as the host header and used in the
// URL.
std::string ec2_host(std::string_view region) {
  std::string host = "ec2." + std::string(region) + ".amazonaws.com";
  if (region.starts_with("cn-")) host += ".cn";
  return host;
}

std::string aws_status_error(long status, std::string_view body) {
  const std::string detail = parse_aws_error(body).value_or("HTTP " + std::to_string(status));
  // parse_aws_error puts the code first, so testing the start of the text tests the error code,
  // whatever the status was.
  if (status == 401 || detail.starts_with("AuthFailure"))
    return "AWS rejected the access key (" + detail + "). Check the key id and secret.";
  return detail;
}

// AWS recomputes the signature from what it receives, so the query, date and session token must be
// the same bytes in the signature and in the request. The host is signed but not set as a header
// here: it is the one in the URL.
http_client::Request Aws::request(std::string_view region, const Pairs& parameters, int64_t seconds_since_1970) const {
  const std::string host = ec2_host(region);
  const std::string query = canonical_query(parameters);
  const std::string date = amz_date(seconds_since_1970);
  Pairs signed_headers{{"host", host}, {"x-amz-date", date}};
  if (token_) signed_headers.emplace_back("x-amz-security-token", *token_);
  const std::string authorization = sigv4_authorization("GET", "/", query, signed_headers, "", region, "ec2", key_);
  http_client::Request r{"https://" + host + "/?" + query, {{"x-amz-date", date}, {"authorization", authorization, true}, {"Accept", ""}}};
  if (token_) r.headers.push_back({"x-amz-security-token", *token_, true});
  return r;
}

Aws::Body Aws::body_of(const http_client::Result& result, bool declared_charset) {
  if (!result) return std::unexpected(network_error(result.error()));
  if (result->status < 200 || result->status > 299) return std::unexpected(aws_status_error(result->status, result->body));
  return decode_body(result->body, result->content_type, declared_charset);
}

// One request outside the paging chains; list_aws uses it to discover the regions.
Aws::Body Aws::call(std::string_view region, const Pairs& parameters, bool declared_charset) {
  const auto r = request(region, parameters, now_seconds());
  return body_of(client_.get(r.url, r.headers), declared_charset);
}

std::vector<Aws::Instances> Aws::instances_of(std::span<const std::string> regions) {
  std::vector<RegionListing> listings;
  // The chains hold pointers to the elements of this vector. Without the reserve, a later
  // emplace_back could reallocate it and leave the earlier pointers dangling.
  listings.reserve(regions.size());
  std::vector<http_client::Chain*> chains;
  for (const auto& r : regions) chains.push_back(&listings.emplace_back(*this, r));
  client_.run(chains);
  std::vector<Instances> out;
  for (auto& l : listings) out.push_back(std::move(l).result());
  return out;
}

Aws::Instances Aws::instances(std::string_view region) {
  const std::string one[] = {std::string(region)};
  return std::move(instances_of(one).front());
}

Listed list_aws(Client& c, const CloudCredentials& credentials, const std::vector<std::string>& given) {
  auto id = non_empty(credentials.access_key_id);
  if (!id) return std::unexpected("Enter the AWS access key id");
  auto secret = non_empty(credentials.secret_access_key);
  if (!secret) return std::unexpected("Enter the AWS secret access key");
  Aws aws(c, {std::move(*id), std::move(*secret)}, non_empty(credentials.session_token));

  std::vector<std::string> regions;
  // Blank entries are dropped, so a list of nothing but blanks counts as no list and leads to
  // discovery below.
  for (const auto& r : given)
    if (auto t = text::trim(r); !t.empty()) regions.emplace_back(t);
  if (regions.empty()) {
    auto body = aws.call(kDiscoveryRegion, {{"Action", "DescribeRegions"}, {"Version", std::string(kEc2Version)}}, true);
    if (!body) return std::unexpected(body.error());
    auto found = parse_aws_regions(*body);
    if (!found) return std::unexpected(found.error());
    regions = std::move(*found);
  }
  // A region becomes part of a host name, so each one, typed or discovered, is checked before any
  // instance request is made. One bad name fails the whole call.
  for (const auto& r : regions)
    if (!valid_region(r)) return std::unexpected(text::quote(r) + " isn't an AWS region name");

  CloudListing listing;
  std::size_t failed = 0;
  // Takes the regions in groups: 17 of them run as 6, 6 and 5, the min cutting the last group
  // short.
  for (std::size_t at = 0; at < regions.size(); at += kAwsRegionsAtOnce) {
    const auto group = std::span(regions).subspan(at, std::min(kAwsRegionsAtOnce, regions.size() - at));
    auto results = aws.instances_of(group);
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (results[i]) {
        std::move(results[i]->begin(), results[i]->end(), std::back_inserter(listing.instances));
      } else {
        // A failed region becomes a warning such as "eu-west-1: HTTP 503", and the instances of
        // the others are kept.
        listing.warnings.push_back(group[i] + ": " + results[i].error());
        ++failed;
      }
    }
  }
  // Fails only when every region failed. With one failed and one empty region the result is an
  // empty listing with a warning; with no regions at all, 0 == 0 holds and the last test keeps
  // that a success.
  if (listing.instances.empty() && failed == regions.size() && failed > 0) {
    std::string joined;
    for (const auto& w : listing.warnings) joined += (joined.empty() ? "" : "; ") + w;
    return std::unexpected(joined);
  }
  return listing;
}

}  // namespace cloud
