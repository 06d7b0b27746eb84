// The XML tree of AWS replies: the reader's rules, the references it decodes, every cut of a
// real DescribeInstances reply (tests/fixtures/cloud/aws_describe_instances.xml), and nesting
// a million deep.
#include <gtest/gtest.h>

#include "tools/cloud_aws.hpp"
#include "peers/tools.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;

namespace {

// name[text]{children}, to compare whole trees.
std::string dump(const cloud::XmlNode& n) {
  std::string out = n.name + "[" + n.text + "]";
  if (!n.children.empty()) {
    out += "{";
    for (const auto& c : n.children) out += dump(c);
    out += "}";
  }
  return out;
}

std::string parsed(std::string_view text) {
  auto r = cloud::parse_xml(text);
  return r ? dump(*r) : r.error();
}

const std::string kCut = "Unexpected response from AWS: the document ended early";

TEST(AwsXml, ReadsElementsTextAndReferences) {
  struct Case {
    const char* xml;
    const char* want;
  };
  const Case cases[] = {
      {"", "#document[]"},
      {"<a:r xmlns:a=\"x\"><a:item id=\"1\">v</a:item></a:r>", "#document[]{r[]{item[v]}}"},
      {"<r><e/><f></f></r>", "#document[]{r[]{e[]f[]}}"},
      {"<r>A &amp; B &foo; &#x41;&#65;&lt;&gt;&quot;&apos;</r>", "#document[]{r[A & B  AA<>\"']}"},
      {"<r><![CDATA[a &amp; <b>]]>c</r>", "#document[]{r[a &amp; <b>c]}"},
      {"<r>one<!-- two -->three</r>", "#document[]{r[onethree]}"},
      {"<r>\r\n <x>1</x>\r</r>", "#document[]{r[\n \n]{x[1]}}"},
      {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]><?pi x?><r>&e;&#x20AC;</r>", "#document[]{r[\xe2\x82\xac]}"},
      {"<r>&#0;</r>", "Unexpected response from AWS: the reference &#0; names no character"},
      {"<r>&#xD800;</r>", "Unexpected response from AWS: the reference &#xD800; names no character"},
      {"<r>&#x110000;</r>", "Unexpected response from AWS: the reference &#x110000; names no character"},
      {"<r>&#x41</r>", "Unexpected response from AWS: a stray \"&\" in the text"},
      {"<r>a & b</r>", "Unexpected response from AWS: a stray \"&\" in the text"},
      {"<r><a>x</a>", kCut.c_str()},
      {"<r>text", kCut.c_str()},
      {" \n<", kCut.c_str()},
      {"<r></r></s>", "Unexpected response from AWS: Start-end tags mismatch"},
      {"</s>", "Unexpected response from AWS: Start-end tags mismatch"},
      {"<r></s>", "Unexpected response from AWS: Start-end tags mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.xml), c.want) << c.xml;
}

TEST(AwsXml, TextAtAndItems) {
  auto doc = cloud::parse_xml("<r> <a><b> </b></a><a><b>second</b></a><item>1</item><x/><item>2</item> \n</r>");
  ASSERT_TRUE(doc);
  const auto& top = doc->children.at(0);
  EXPECT_EQ(top.text_at({}), std::nullopt);  // only white space between children
  EXPECT_EQ(top.text_at({"a", "b"}), std::nullopt);  // the first a, not the second
  EXPECT_EQ(top.text_at({"item"}), "1");
  EXPECT_EQ(top.text_at({"missing", "b"}), std::nullopt);
  ASSERT_EQ(cloud::items(&top).size(), 2u);
  EXPECT_EQ(cloud::items(&top)[1]->text, "2");
  EXPECT_TRUE(cloud::items(nullptr).empty());
}

TEST(AwsXml, EveryCutOfARealReply) {
  const auto reply = peers::read_file(fs::path(QUENVEL_TEST_FIXTURES) / "cloud" / "aws_describe_instances.xml");
  auto whole = cloud::parse_xml(reply);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->children.at(0).text_at({"reservationSet", "item", "instancesSet", "item", "tagSet", "item", "value"}), "Web & API");
  // From the top element's "<" to its last ">": every cut leaves elements open.
  const auto top = reply.find('<', reply.find("?>"));
  const auto top_closed = reply.rfind('>') + 1;
  for (size_t k = top + 1; k < top_closed; ++k) {
    const std::string_view cut(reply.data(), k);
    auto r = cloud::parse_xml(cut);
    ASSERT_FALSE(r) << k;
    const auto lt = cut.rfind('<'), gt = cut.rfind('>');
    if (gt != std::string_view::npos && gt > lt)
      EXPECT_EQ(r.error(), kCut) << k;
    else
      EXPECT_TRUE(r.error().starts_with(cloud::kUnexpectedAws)) << k;
  }
}

TEST(AwsXml, NestingAMillionDeepIsReadAndFreed) {
  constexpr size_t kDepth = 1'000'000;
  std::string xml;
  xml.reserve(kDepth * 7);
  for (size_t i = 0; i < kDepth; ++i) xml += "<a>";
  for (size_t i = 0; i < kDepth; ++i) xml += "</a>";
  auto doc = cloud::parse_xml(xml);
  ASSERT_TRUE(doc) << doc.error();
  size_t depth = 0;
  for (const cloud::XmlNode* n = &*doc; !n->children.empty(); n = &n->children[0]) ++depth;
  EXPECT_EQ(depth, kDepth);
}

}  // namespace
