// The EC2 listing in the real core against a loopback EC2 endpoint (tests/peers/ec2_endpoint)
// that checks every signature with botocore and answers AWS's documented XML, reached through
// a CONNECT proxy with the real regional host names and the test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "tools/cloud.hpp"
#include "tools/cloud_lists.hpp"
#include "peers/daemon.hpp"
#include "peers/ec2_endpoint.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const peers::AwsCredentials kCredentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY",
                                         "IQoJb3JpZ2luX2VjEXAMPLESESSIONTOKEN/+="};
const std::vector<std::string> kRegions = {"eu-west-1", "us-east-1", "us-west-2", "ap-south-1", "eu-central-1",
                                           "sa-east-1", "ca-central-1", "cn-north-1"};

std::string credentials(const std::string& token = "") {
  json c = {{"accessKeyId", " " + kCredentials.key + " "}, {"secretAccessKey", kCredentials.secret}};
  if (!token.empty()) c["sessionToken"] = token;
  return c.dump();
}

std::string args(const json& regions, const std::string& creds = credentials()) {
  return R"({"provider":"aws","credentials":)" + creds + R"(,"regions":)" + regions.dump() + "}";
}

using cloud_lists::ids_of;

std::multiset<std::string> regions_of(const std::vector<peers::Ec2Request>& seen) {
  std::multiset<std::string> out;
  for (const auto& r : seen) out.insert(r.region);
  return out;
}

fs::path peer_file(const char* name) { return fs::path(QUENVEL_TEST_FIXTURES).parent_path() / "peers" / name; }

peers::HttpAnswer xml(const std::string& body) { return {200, body, "text/xml;charset=UTF-8"}; }

// One instance per region, named after it, placed in its zone "a".
peers::HttpAnswer one_each(const peers::Ec2Request& r) {
  return xml(peers::ec2_instances_reply({{"i-" + r.region, r.region + "a", "", "198.51.100.7", {}}}));
}

class AwsListing : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratch_dir("cloud-aws"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AwsListing, ListsTheGivenRegionsSignedAndSixAtATime) {
  peers::Ec2Endpoint ec2(dir_ / "peers", peer_file("aws_sigv4_oracle.py"), kCredentials, kRegions);
  const fs::path errors = dir_ / "core-stderr.log";
  auto env = ec2.env();
  env.push_back("QUENVEL_LOG=trace");
  testsupport::ServedCore core(dir_, {}, env, errors);

  // Trimmed, empty ones dropped, repeats kept; pages follow nextToken until it repeats.
  const std::string token = "tok/1=+\xc3\xa9";
  ec2.script([&](const peers::Ec2Request& r) {
    if (r.region != "eu-west-1") return one_each(r);
    const bool first = !r.params.contains("NextToken");
    return xml(peers::ec2_instances_reply({{first ? "i-1" : "i-2", "eu-west-1b", first ? "web" : "", "", {{"env", "prod"}}}},
                                          token));
  });
  auto listed = core.call("cloud_list_instances", args({" eu-west-1 ", "", "us-east-1", "eu-west-1"}, credentials("   ")));
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(ids_of(listed.body), (std::vector<std::string>{"i-1", "i-2", "i-us-east-1", "i-1", "i-2"}));
  const json first = json::parse(listed.body)["instances"][0];
  EXPECT_EQ(first["name"], "web");
  EXPECT_EQ(first["region"], "eu-west-1b");
  EXPECT_EQ(first["tags"], json({"env=prod"}));
  EXPECT_EQ(json::parse(listed.body)["warnings"], json::array());
  const auto seen = ec2.seen();
  EXPECT_EQ(regions_of(seen), (std::multiset<std::string>{"eu-west-1", "eu-west-1", "eu-west-1", "eu-west-1", "us-east-1"}));
  for (const auto& r : seen) {
    EXPECT_TRUE(r.signature_ok) << r.raw.target;
    EXPECT_EQ(r.params.at("Action"), "DescribeInstances");
    EXPECT_EQ(r.params.at("Version"), "2016-11-15");
    EXPECT_EQ(r.params.at("MaxResults"), "1000");
    if (r.params.contains("NextToken")) {
      EXPECT_EQ(r.params.at("NextToken"), token);
    }
    std::set<std::string> names;
    for (const auto& [name, value] : r.raw.headers) names.insert(name);
    // A session token of spaces is no token: neither sent nor signed.
    EXPECT_EQ(names, (std::set<std::string>{"authorization", "host", "user-agent", "x-amz-date"})) << r.raw.target;
  }

  // A session token goes in its own header and is signed; cn- regions are in AWS's China partition.
  ec2.script(one_each);
  auto with_token = core.call("cloud_list_instances", args({"cn-north-1"}, credentials(" " + *kCredentials.token + " ")));
  ASSERT_EQ(with_token.status, 200) << with_token.body;
  ASSERT_EQ(ec2.seen().size(), 1u);
  EXPECT_TRUE(ec2.seen()[0].signature_ok);
  EXPECT_EQ(ec2.seen()[0].raw.headers.at("host"), "ec2.cn-north-1.amazonaws.com.cn");
  EXPECT_EQ(ec2.seen()[0].raw.headers.at("x-amz-security-token"), *kCredentials.token);

  // Seven regions: six in flight together, the seventh only once all six have been answered;
  // results in region order whatever order they end in.
  ec2.script(one_each);
  ec2.hold_until_in_flight(6);
  const std::vector<std::string> seven(kRegions.begin(), kRegions.begin() + 7);
  auto grouped = core.call("cloud_list_instances", args(seven));
  ASSERT_EQ(grouped.status, 200) << grouped.body;
  std::vector<std::string> want;
  for (const auto& r : seven) want.push_back("i-" + r);
  EXPECT_EQ(ids_of(grouped.body), want);
  EXPECT_EQ(ec2.most_in_flight(), 6);
  const auto seven_seen = ec2.seen();
  ASSERT_EQ(seven_seen.size(), 7u);
  EXPECT_EQ(seven_seen.back().region, "ca-central-1");
  for (int order = 1; order <= 6; ++order) EXPECT_LE(ec2.arrived_when_answered(order), 6) << order;

  // Region names are checked before anything is asked.
  ec2.script(one_each);
  for (const std::string& bad : std::vector<std::string>{"EU-WEST-1", "eu_west_1", std::string(40, 'a')}) {
    auto r = core.call("cloud_list_instances", args({"us-east-1", bad}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body), "\"" + bad + "\" isn't an AWS region name");
  }
  EXPECT_TRUE(ec2.seen().empty());

  // Failures: a region's error becomes its warning; the discovery's error is the call's.
  const std::string cut = peers::ec2_instances_reply({{"i-9", "eu-west-1a", "", "", {}}});
  const std::string reject401 = "AWS rejected the access key (HTTP 401). Check the key id and secret.";
  struct Case {
    std::string name;
    json regions;
    std::function<peers::HttpAnswer(const peers::Ec2Request&)> script;
    int status;
    json want;  // the error text, or the warnings
  } cases[] = {
      {"a 401 without a body", nullptr, [](auto&) { return peers::HttpAnswer{401, "", "text/plain"}; }, 400, reject401},
      {"a 403 with code and message", nullptr,
       [](auto&) { return peers::ec2_error(403, "UnauthorizedOperation", "You are not authorized to perform this operation."); },
       400, "UnauthorizedOperation: You are not authorized to perform this operation."},
      {"an error element at the top", nullptr,
       [](auto&) { return peers::ec2_plain_error(400, "RequestExpired", "Request has expired."); }, 400,
       "RequestExpired: Request has expired."},
      {"AuthFailure under another status", nullptr,
       [](auto&) { return peers::ec2_error(400, "AuthFailure", "AWS was not able to validate the provided access credentials"); },
       400, "AWS rejected the access key (AuthFailure: AWS was not able to validate the provided access credentials). Check the key id and secret."},
      {"discovery with nothing in it", nullptr, [](auto&) { return xml(peers::ec2_regions_reply({})); }, 200, json::array()},
      {"a cut reply beside a good region", {"eu-west-1", "us-east-1"},
       [&](const peers::Ec2Request& r) {
         return r.region == "eu-west-1" ? xml(cut.substr(0, cut.find("</instanceId>") + 13)) : one_each(r);
       },
       200, {"eu-west-1: Unexpected response from AWS: the document ended early"}},
      {"every region failing", {"eu-west-1", "us-east-1"},
       [](const peers::Ec2Request& r) {
         return r.region == "eu-west-1" ? peers::HttpAnswer{500, "", "text/plain"} : xml("");
       },
       400, "eu-west-1: HTTP 500; us-east-1: Empty response from AWS"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ec2.script(c.script);
    auto r = core.call("cloud_list_instances", args(c.regions));
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(c.status == 200 ? json::parse(r.body)["warnings"] : json::parse(r.body), c.want) << r.body;
  }

  // No regions given: one DescribeRegions in us-east-1, then the regions it named.
  ec2.script([](const peers::Ec2Request& r) {
    if (r.params.at("Action") == "DescribeRegions") return xml(peers::ec2_regions_reply({"sa-east-1", "ap-south-1"}));
    return one_each(r);
  });
  auto discovered = core.call("cloud_list_instances", args(json::array()));
  ASSERT_EQ(discovered.status, 200) << discovered.body;
  EXPECT_EQ(ids_of(discovered.body), (std::vector<std::string>{"i-sa-east-1", "i-ap-south-1"}));
  const auto asked = ec2.seen();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].region, "us-east-1");
  EXPECT_EQ(asked[0].params, (std::map<std::string, std::string>{{"Action", "DescribeRegions"}, {"Version", "2016-11-15"}}));
  EXPECT_TRUE(asked[0].signature_ok);

  // The credential checks, before any request.
  ec2.script(one_each);
  const std::pair<std::string, std::string> missing[] = {
      {R"({"secretAccessKey":"s"})", "Enter the AWS access key id"},
      {R"({"accessKeyId":"AKIA","secretAccessKey":"  "})", "Enter the AWS secret access key"},
  };
  for (const auto& [creds, want] : missing) {
    auto r = core.call("cloud_list_instances", args({"eu-west-1"}, creds));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body), want);
  }
  EXPECT_TRUE(ec2.seen().empty());

  // The secret never leaves the signer and the token only goes in its header: not in the trace.
  core.terminate();
  const std::string trace = peers::read_file(errors);
  EXPECT_NE(trace.find("GET /?Action=DescribeInstances"), std::string::npos) << "libcurl's verbose output is traced";
  EXPECT_NE(trace.find("authorization: [redacted]"), std::string::npos);
  EXPECT_EQ(trace.find(kCredentials.secret), std::string::npos);
  EXPECT_EQ(trace.find(*kCredentials.token), std::string::npos);
}

// The time limit, shortened through the listing's own parameter.
TEST_F(AwsListing, ASilentRegionBesideAnEmptyOneIsAWarning) {
  peers::Ec2Endpoint ec2(dir_ / "peers", peer_file("aws_sigv4_oracle.py"), kCredentials, kRegions);
  ec2.script([](const peers::Ec2Request& r) {
    peers::HttpAnswer a = xml(peers::ec2_instances_reply({}));
    a.hang = r.region == "eu-west-1";
    return a;
  });
  for (const auto& kv : ec2.env()) {
    const auto eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  cloud::ListRequest req;
  req.provider = "aws";
  req.credentials.access_key_id = kCredentials.key;
  req.credentials.secret_access_key = kCredentials.secret;
  req.regions = {"eu-west-1", "us-east-1"};
  // Long enough for the answering region's signature check on a loaded machine; the silent one
  // uses all of it.
  http_client::Limits limits;
  limits.total = std::chrono::seconds(10);
  auto listing = cloud::list_instances(req, limits);
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "SSL_CERT_FILE"}) ::unsetenv(var);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->instances.empty());
  EXPECT_EQ(listing->warnings,
            (std::vector<std::string>{"eu-west-1: The request timed out. Check your internet connection."}));
}

}  // namespace

namespace {

// libcurl's body callback into a string.
size_t append_body(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// moto's EC2 behind the checking endpoint: moto hashes a GET query as a body and so refuses
// correct signatures, so it runs with its authentication off and the endpoint checks them.
peers::HttpAnswer forward_to(int port, const peers::Ec2Request& r) {
  CURL* c = curl_easy_init();
  std::string body;
  curl_slist* headers = nullptr;
  for (const char* name : {"host", "authorization", "x-amz-date"})
    headers = curl_slist_append(headers, (std::string(name) + ": " + r.raw.headers.at(name)).c_str());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + r.raw.target;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  long status = 502;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return {static_cast<int>(status), body, "text/xml;charset=UTF-8"};
}

TEST_F(AwsListing, ListsInstancesStartedInMotoWithBoto3) {
  if (peers::sh("python3 -c 'import moto.server, boto3' 2>&1").status != 0)
    GTEST_SKIP() << "needs moto and boto3 for python3 (pip install 'moto[server]'); not packaged in Debian";
  const int port = peers::free_port();
  peers::Daemon moto({"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", std::to_string(port)}, dir_ / "moto.log");
  bool up = false;
  for (int i = 0; i < 6 && !up; ++i) up = moto.wait_port(port);  // a loaded machine starts it slowly
  ASSERT_TRUE(up) << peers::read_file(dir_ / "moto.log");
  const auto script = peer_file("moto_instances.py");
  const json made = json::parse(peers::sh_out("python3 " + peers::q(script.string()) + " " + std::to_string(port) +
                                              " eu-west-1 us-east-1"));

  peers::Ec2Endpoint ec2(dir_ / "peers", peer_file("aws_sigv4_oracle.py"), kCredentials, kRegions);
  ec2.script([port](const peers::Ec2Request& r) { return forward_to(port, r); });
  testsupport::ServedCore core(dir_, {}, ec2.env());
  auto r = core.call("cloud_list_instances", args({"eu-west-1", "us-east-1"}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json listing = json::parse(r.body);
  EXPECT_EQ(listing["warnings"], json::array());
  std::vector<std::string> want;
  for (const char* region : {"eu-west-1", "us-east-1"})
    for (const auto& id : made[region]) want.push_back(id);
  EXPECT_EQ(ids_of(r.body), want);
  for (const auto& i : listing["instances"]) {
    const std::string region = i["region"];
    EXPECT_TRUE(region.starts_with(i["id"] == made["eu-west-1"][0] || i["id"] == made["eu-west-1"][1] ? "eu-west-1" : "us-east-1"))
        << i.dump();
    EXPECT_EQ(i["state"], "running");
    EXPECT_EQ(i["tags"], json({"env=test"}));
    EXPECT_FALSE(i["privateIpv4"].is_null());
  }
  EXPECT_EQ(listing["instances"][0]["name"], "web-eu-west-1");
  EXPECT_EQ(listing["instances"][1]["name"], made["eu-west-1"][1]);
  for (const auto& seen : ec2.seen()) EXPECT_TRUE(seen.signature_ok) << seen.raw.target;
}

}  // namespace
