// The AWS request signer: the Part's own cases, AWS's published Signature Version 4 test suite
// (tests/fixtures/cloud/aws_sigv4_suite.json), RFC 4231's HMAC vectors, and botocore's SigV4Auth
// (Debian's python3-botocore) signing the same EC2 requests.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "tools/cloud.hpp"
#include "base/text.hpp"
#include "tools/cloud_aws.hpp"
#include "peers/tools.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const cloud::AwsKey kKey{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};

TEST(AwsSign, AmzDate) {
  struct Case {
    int64_t seconds;
    const char* want;
  };
  for (const auto& c : {Case{0, "19700101T000000Z"}, Case{951782400, "20000229T000000Z"}, Case{1755695109, "20250820T130509Z"},
                        Case{-5, "19700101T000000Z"}})
    EXPECT_EQ(cloud::amz_date(c.seconds), c.want) << c.seconds;
}

TEST(AwsSign, CanonicalQuery) {
  EXPECT_EQ(cloud::canonical_query({{"Version", "2016-11-15"}, {"Action", "DescribeInstances"}, {"MaxResults", "1000"}}),
            "Action=DescribeInstances&MaxResults=1000&Version=2016-11-15");
  EXPECT_EQ(cloud::canonical_query({{"NextToken", "a/b=c+d \xc3\xa9"}, {"Action", "X"}}), "Action=X&NextToken=a%2Fb%3Dc%2Bd%20%C3%A9");
  // Sorted by encoded name, then by value, bytewise.
  EXPECT_EQ(cloud::canonical_query({{"b", "2"}, {"B", "1"}, {"b", "1"}}), "B=1&b=1&b=2");
  EXPECT_EQ(cloud::canonical_query({}), "");
}

TEST(AwsSign, HeadersSignLowerCaseAndTrimmed) {
  const auto plain = cloud::sigv4_authorization("GET", "/", "", {{"host", "h"}, {"x-amz-date", "20150830T123600Z"}}, "", "r", "s", kKey);
  EXPECT_EQ(cloud::sigv4_authorization("GET", "/", "", {{"X-Amz-Date", " 20150830T123600Z\t"}, {"HOST", "  h "}}, "", "r", "s", kKey),
            plain);
  // Without a date the scope starts empty.
  EXPECT_EQ(cloud::sigv4_authorization("GET", "/", "", {{"host", "h"}}, "", "r", "s", kKey).rfind(
                "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE//r/s/aws4_request, SignedHeaders=host, Signature=", 0),
            0u);
}

TEST(AwsSign, HmacKnownAnswers) {
  // RFC 4231 test cases 2 and 6 (a 131-byte key, hashed first).
  EXPECT_EQ(text::hex(cloud::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(text::hex(cloud::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  const std::string key100(100, 'k');
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key100.data()), key100.size(), digest);
  EXPECT_EQ(cloud::hmac_sha256(key100, "data"), cloud::hmac_sha256(std::string(reinterpret_cast<char*>(digest), sizeof digest), "data"));
}

TEST(AwsSign, PublishedTestSuite) {
  const auto suite = json::parse(peers::read_file(fs::path(QUENVEL_TEST_FIXTURES) / "cloud" / "aws_sigv4_suite.json"));
  // Duplicate headers, inner spaces, bodies and path normalisation: outside what the signer does.
  const std::set<std::string> outside = {"get-header-key-duplicate", "get-header-value-order", "get-header-value-trim",
                                         "post-x-www-form-urlencoded", "post-x-www-form-urlencoded-parameters", "get-relative",
                                         "get-relative-relative", "get-slash", "get-slash-dot-slash", "get-slash-pointless-dot",
                                         "get-slashes"};
  const cloud::AwsKey key{suite["config"]["accessKeyId"], suite["config"]["secretAccessKey"]};
  int checked = 0;
  for (const auto& t : suite["tests"]) {
    const std::string name = t["name"];
    if (outside.contains(name)) continue;
    cloud::Pairs query, headers;
    std::string_view rest = t["query"].get_ref<const std::string&>();
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const auto pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      query.emplace_back(std::string(pair.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
      rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    for (const auto& h : t["headers"]) headers.emplace_back(h[0], h[1]);
    EXPECT_EQ(cloud::sigv4_authorization(t["method"].get<std::string>(), t["path"].get<std::string>(), cloud::canonical_query(query),
                                         headers, t["body"].get<std::string>(), suite["config"]["region"].get<std::string>(),
                                         suite["config"]["service"].get<std::string>(), key),
              t["authz"].get<std::string>())
        << name;
    ++checked;
  }
  EXPECT_EQ(checked, 17);
}

TEST(AwsSign, AgreesWithBotocore) {
  const auto oracle = fs::path(QUENVEL_TEST_FIXTURES).parent_path() / "peers" / "aws_sigv4_oracle.py";
  struct Case {
    const char* region;
    cloud::Pairs params;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"us-east-1", {{"Action", "DescribeRegions"}, {"Version", "2016-11-15"}}, std::nullopt},
      {"eu-west-1", {{"Action", "DescribeInstances"}, {"MaxResults", "1000"}, {"Version", "2016-11-15"}}, "FwoGZXIvYXdzEJr//token+="},
      {"ap-south-1",
       {{"Action", "DescribeInstances"}, {"MaxResults", "1000"}, {"NextToken", "eyJ2/IjoiMSJ9=+\xc3\xa9\xe2\x82\xac"}, {"Version", "2016-11-15"}},
       std::nullopt},
  };
  const int64_t now = 1755695109;
  for (const auto& c : cases) {
    const std::string host = std::string("ec2.") + c.region + ".amazonaws.com";
    const std::string query = cloud::canonical_query(c.params);
    json args = {{"host", host}, {"query", query}, {"key", kKey.access_key_id}, {"secret", kKey.secret_access_key}, {"time", now},
                 {"region", c.region}};
    if (c.token) args["token"] = *c.token;
    const auto r = peers::sh("/usr/bin/python3 " + peers::q(oracle.string()) + " " + peers::q(args.dump()));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto want = json::parse(r.output);
    cloud::Pairs headers = {{"host", host}, {"x-amz-date", cloud::amz_date(now)}};
    if (c.token) headers.emplace_back("x-amz-security-token", *c.token);
    EXPECT_EQ(want["X-Amz-Date"], cloud::amz_date(now));
    EXPECT_EQ(cloud::sigv4_authorization("GET", "/", query, headers, "", c.region, "ec2", kKey), want["Authorization"].get<std::string>())
        << c.region;
  }
}

}  // namespace
