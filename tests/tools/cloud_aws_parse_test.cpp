// The EC2 reply readers on AWS's documented reply forms, and the region-name rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/cloud_aws.hpp"
#include "tools/cloud_lists.hpp"
#include "peers/tools.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;

namespace {

using cloud_lists::dump;

TEST(AwsParse, RegionNames) {
  struct Case {
    std::string region;
    bool valid;
  };
  for (const auto& c : {Case{"eu-west-1", true}, Case{"cn-north-1", true}, Case{"EU-WEST-1", false}, Case{"eu_west_1", false},
                        Case{std::string(39, 'a'), true}, Case{std::string(40, 'a'), false}, Case{"", false}, Case{"eu west", false}})
    EXPECT_EQ(cloud::valid_region(c.region), c.valid) << c.region;
}

TEST(AwsParse, Regions) {
  const auto regions = cloud::parse_aws_regions(
      "<DescribeRegionsResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>x</requestId><regionInfo>"
      "<item><regionName>eu-north-1</regionName><regionEndpoint>ec2.eu-north-1.amazonaws.com</regionEndpoint></item>"
      "<item><regionEndpoint>none</regionEndpoint></item><item><regionName> us-east-1 </regionName></item></regionInfo>"
      "</DescribeRegionsResponse>");
  ASSERT_TRUE(regions);
  EXPECT_EQ(*regions, (std::vector<std::string>{"eu-north-1", "us-east-1"}));
  EXPECT_EQ(cloud::parse_aws_regions("<R><regionInfo/></R>").value(), std::vector<std::string>{});
  EXPECT_EQ(cloud::parse_aws_regions("<R/>").value(), std::vector<std::string>{});
  EXPECT_EQ(cloud::parse_aws_regions(" ").error(), "Empty response from AWS");
  EXPECT_EQ(cloud::parse_aws_regions("<R>").error(), "Unexpected response from AWS: the document ended early");
}

TEST(AwsParse, InstancesOfTheDocumentedReply) {
  const auto page = cloud::parse_aws_instances(peers::read_file(fs::path(QUENVEL_TEST_FIXTURES) / "cloud" / "aws_describe_instances.xml"), "eu-west-1");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(dump(page->instances),
            R"([{"id":"i-1234567890abcdef0","name":"Web & API","region":"eu-west-1c","state":"running","publicIpv4":"54.194.252.215",)"
            R"("privateIpv4":"192.168.1.88","publicIpv6":null,"dnsName":"ec2-54-194-252-215.eu-west-1.compute.amazonaws.com","tags":[],)"
            R"("platform":null}])");
  EXPECT_EQ(page->next_token, "eyJ2IjoiMSJ9/token=");
}

TEST(AwsParse, InstanceFieldRules) {
  const auto page = cloud::parse_aws_instances(
      "<r><reservationSet>"
      "<item><instancesSet><item><imageId>no id</imageId></item>"
      "<item><instanceId>i-a</instanceId><tagSet><item><key>Name</key><value>first</value></item><item><key>Name</key></item>"
      "<item><key>env</key><value></value></item><item><key>aws:cloudformation:stack-name</key><value>s</value></item>"
      "<item><key> </key><value>v</value></item><item><key>team</key><value> ops </value></item></tagSet>"
      "<networkInterfaceSet><item><ipv6AddressesSet><item><ipv6Address> </ipv6Address></item></ipv6AddressesSet></item>"
      "<item><ipv6AddressesSet><item><ipv6Address>2001:db8::1</ipv6Address></item></ipv6AddressesSet></item></networkInterfaceSet>"
      "<platform>windows</platform></item></instancesSet></item>"
      "<item><instancesSet><item><instanceId>i-b</instanceId><ipv6Address>2001:db8::2</ipv6Address><platformDetails>Linux/UNIX</platformDetails>"
      "<platform>windows</platform><instanceState><code>80</code><name>stopped</name></instanceState></item></instancesSet></item>"
      "</reservationSet><nextToken> </nextToken></r>",
      "ap-south-1");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(dump(page->instances),
            R"([{"id":"i-a","name":"i-a","region":"ap-south-1","state":"","publicIpv4":null,"privateIpv4":null,"publicIpv6":"2001:db8::1",)"
            R"("dnsName":null,"tags":["env","team=ops"],"platform":"windows"},)"
            R"({"id":"i-b","name":"i-b","region":"ap-south-1","state":"stopped","publicIpv4":null,"privateIpv4":null,"publicIpv6":"2001:db8::2",)"
            R"("dnsName":null,"tags":[],"platform":"Linux/UNIX"}])");
  EXPECT_EQ(page->next_token, std::nullopt);
}

TEST(AwsParse, Errors) {
  struct Case {
    const char* body;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"<Response><Errors><Error><Code>UnauthorizedOperation</Code><Message>You are not authorized.</Message></Error></Errors>"
       "<RequestID>x</RequestID></Response>",
       "UnauthorizedOperation: You are not authorized."},
      {"<ErrorResponse><Error><Type>Sender</Type><Code>AuthFailure</Code></Error></ErrorResponse>", "AuthFailure"},
      {"<Response><Errors/><Error><Message>only a message</Message></Error></Response>", "only a message"},
      {"<Response><Errors><Error/></Errors><Error><Code>ignored</Code></Error></Response>", std::nullopt},
      {"<Response><Other/></Response>", std::nullopt},
      {"not xml <", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::parse_aws_error(c.body), c.want) << c.body;
}

}  // namespace
