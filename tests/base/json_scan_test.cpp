// The quick JSON pass against nlohmann's parser: what it takes, nlohmann takes and builds the
// same (types and all); what it leaves to nlohmann covers every fault and the rare cases.
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_check.hpp"
#include "base/json_read.hpp"
#include "base/json_scan.hpp"

namespace js = shell::json_scan;
using nlohmann::json;

namespace {

// Taken by the quick pass exactly when nlohmann takes it, with the same document.
void same_as_nlohmann(const std::string& text) {
  SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
  const bool valid = js::valid(text);
  auto quick = js::parse(text);
  EXPECT_EQ(valid, quick.has_value());
  if (!valid) return;
  ASSERT_TRUE(json::accept(text));
  EXPECT_EQ(quick->dump(), json::parse(text).dump());
}

}  // namespace

TEST(JsonScan, TakesWhatNlohmannTakesAndBuildsTheSame) {
  struct Case {
    std::string text;
    bool quick;  // taken by the quick pass
  } cases[] = {
      {"{}", true}, {"[]", true}, {"  [ 1 , 2 ]\r\n", true}, {"{\"a\":1,\"a\":2}", true},
      {"{\"a\":{\"b\":[true,false,null,1.25,-3,\"x\"]}}", true}, {"\xEF\xBB\xBF{}", true},
      {"-0", true}, {"1.0", true}, {"-0.0", true}, {"0e0", true}, {"1E-3", true},
      {"18446744073709551615", true}, {"18446744073709551616", true}, {"-9223372036854775808", true},
      {"-9223372036854775809", true}, {"123456789012345678901234567890", true},
      {"\"\\u0000\"", true}, {"\"\\ud800\\udc00\"", true}, {"\"\\uD83D\\uDE00\"", true},
      {"\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", true}, {"\"\x7f\"", true}, {"\"\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\"", true},
      {"\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"", true},
      // Faults, and what nlohmann alone decides (an underflow, an infinite value).
      {"", false}, {" ", false}, {"\xEF\xBB{}", false}, {"01", false}, {"-", false}, {"1.", false},
      {".5", false}, {"1e", false}, {"1e+", false}, {"1e400", false}, {"-1e400", false}, {"1e-400", false},
      {"[1,]", false}, {"[,1]", false}, {"{\"a\"}", false}, {"{\"a\":}", false}, {"{\"a\":1,}", false},
      {"tru", false}, {"\"\\ud800\"", false}, {"\"\\udc00\"", false}, {"\"\\ud800\\u0041\"", false},
      {"\"\\x\"", false}, {"\"\t\"", false}, {"\"\xc0\x80\"", false}, {"\"\xe0\x9f\x80\"", false},
      {"\"\xed\xa0\x80\"", false}, {"\"\xf0\x8f\xbf\xbf\"", false}, {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xff\"", false}, {"\"abc", false}, {"[\"a\" \"b\"]", false}, {"1 2", false},
      {std::string("[1\0]", 4), false}, {std::string("\"a\0\"", 4), false}, {"\v1", false},
  };
  for (const auto& c : cases) {
    same_as_nlohmann(c.text);
    EXPECT_EQ(js::valid(c.text), c.quick) << c.text;
  }
  // Types as nlohmann's: unsigned, signed, double.
  EXPECT_TRUE(js::parse("[1,-1,1.5,18446744073709551616]")->at(0).is_number_unsigned());
  EXPECT_TRUE(js::parse("[1,-1,1.5]")->at(1).is_number_integer());
  EXPECT_TRUE(js::parse("18446744073709551616")->is_number_float());
  // What it leaves still gets nlohmann's answer, and its reason.
  EXPECT_TRUE(shell::parse_json("1e-400"));
  EXPECT_FALSE(shell::check_json("1e400"));
  EXPECT_EQ(shell::check_json("[1,]").error(), shell::parse_json("[1,]").error());
}

// Strings of 64 KiB and more are unescaped into room made beforehand: escapes of every length
// and faults at their end still agree.
TEST(JsonScan, LongStringsAgreeWithNlohmann) {
  const std::string body(70 * 1024, 'x');
  const std::string escapes = "\\\"\\n\\u00e9\\ud83d\\ude00\\\\\xc3\xa9/";
  std::string many;
  while (many.size() < 70 * 1024) many += escapes + "ab";
  const std::string cases[] = {
      "\"" + body + "\"",
      "{\"stateJson\":\"" + many + "\"}",
      "[\"" + many + "\",\"" + body + "\"]",
      "\"" + many + "\\\\\"",  // ends in an escaped backslash
      // Faults: unterminated, a bare control character, a bad escape, an unpaired surrogate.
      "\"" + many,
      "\"" + body + "\\\"",
      "\"" + body + "\t\"",
      "\"" + many + "\\x\"",
      "\"" + body + "\\ud800\"",
  };
  for (const auto& c : cases) same_as_nlohmann(c);
}

TEST(JsonScan, DamagedDocumentsAgreeWithNlohmann) {
  json hosts = json::array();
  for (int i = 0; i < 40; ++i)
    hosts.push_back({{"id", "host-" + std::to_string(i)}, {"name", "serveur \u00e9t\u00e9 \U0001F600"},
                     {"port", 22}, {"ratio", -1.5e-3}, {"tags", {"prod", "eu"}}, {"notes", "\"a\" \\ b\n\t\x01"}});
  const std::string base = hosts.dump(2);
  std::mt19937 rng(5);
  const std::string pieces = "{}[]\",:\\ 0-e.u\xc3\xa9";
  for (int i = 0; i < 3000; ++i) {
    std::string t = base.substr(0, 100 + rng() % 700);
    for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e) {
      const size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[at] = static_cast<char>(rng()); break;
        case 1: t.erase(at, 1); break;
        default: t.insert(at, 1, pieces[rng() % pieces.size()]); break;
      }
    }
    same_as_nlohmann(t);
  }
  same_as_nlohmann(base);
  EXPECT_TRUE(js::valid(base));
}
