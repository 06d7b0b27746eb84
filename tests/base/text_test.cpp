#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

// Outside text may be broken UTF-8: broken bytes are text, never space, and the lossy form
// shows each one as U+FFFD.
TEST(Text, TrimKeepsBrokenBytesAsText) {
  struct Case {
    std::string in, trimmed, lossy;
  } cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"\u3000\u00a0a b\u2028", "a b", "a b"},
      {"  \xff ", "\xff", "\uFFFD"},
      {"a \x80", "a \x80", "a \uFFFD"},
      {"\xe2 ", "\xe2", "\uFFFD"},   // a cut-off lead byte before a space
      {"\xe2\x80", "\xe2\x80", "\uFFFD\uFFFD"},
      {"\xe2\x80\xa8x\xe2\x80\xa8", "x", "x"},  // U+2028 on both sides
      {"\xc0\xa0", "\xc0\xa0", "\uFFFD\uFFFD"},  // an overlong space is no space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text::trim_lossy(c.in), c.lossy) << c.in;
    EXPECT_EQ(text::is_blank(c.in), c.trimmed.empty()) << c.in;
  }
}

TEST(Text, TrimCharsTakesOnlyItsSet) {
  EXPECT_EQ(text::trim_chars(" \t x y \n", text::kAsciiSpace), "x y");
  EXPECT_EQ(text::trim_chars("\v a \v", " "), "\v a \v");
  EXPECT_EQ(text::trim_chars("   ", " "), "");
  EXPECT_EQ(text::trim_chars("", " "), "");
}

TEST(Text, DecodeAndValidityAgree) {
  for (std::string s : {"caf\u00e9", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xc3"}) {
    EXPECT_EQ(text::encode_utf8(text::decode_utf8(s)), text::lossy_utf8(s)) << s;
    EXPECT_EQ(text::valid_utf8(s), text::lossy_utf8(s) == s) << s;
  }
}

TEST(Text, StripAnsiDropsSequencesAndCarriageReturns) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a\nb"},
      {"\x1b[0;32mgreen\x1b[0m", "green"},
      {"\x1b[?2004hprompt", "prompt"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]0;title\x1b\\text", "text"},
      {"\x1b=x", "x"},
      {"\x1b(Bx", "Bx"},  // two characters only
      {"end\x1b", "end"},
      {"cut\x1b[12", "cut"},
      {"cut\x1b]0;never ends", "cut"},
      {"caf\u00e9 \x1b[1m\u00fc\x1b[m", "caf\u00e9 \u00fc"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::strip_ansi(c.in), c.out) << c.in;
}

// A large log goes out as one JSON string built in a single pass; it must read back exactly as
// the general encoder's text of the same bytes.
TEST(Text, JsonStringMatchesTheGeneralEncoder) {
  for (std::string s : {std::string(), std::string("plain"), std::string("q\"b\\s/"), std::string("\n\r\t\b\f\x01\x1f\x7f"),
                        std::string("caf\u00e9 \xf0\x9f\x98\x80"), std::string("bad\xff\xc3(\xe2\x80\nx\xed\xa0\x80"),
                        std::string("nul\0in", 6)}) {
    std::string out = "[";
    text::append_json_string(out, s);
    out.push_back(']');
    EXPECT_EQ(nlohmann::json::parse(out)[0].get<std::string>(), text::lossy_utf8(s)) << out;
  }
}

TEST(Text, HexAndPercentEncoding) {
  EXPECT_EQ(text::hex(std::string_view("\x00\x0f\x7f\xa0\xff", 5)), "000f7fa0ff");
  EXPECT_EQ(text::hex(""), "");
  const struct {
    const char* in;
    const char* keep;
    const char* want;
  } cases[] = {
      {"a~b.c_d-1", "", "a~b.c_d-1"}, {"a+b/c=", "", "a%2Bb%2Fc%3D"}, {"a b", "", "a%20b"}, {"\xc3\xa9", "", "%C3%A9"},
      {"%", "", "%25"},               {"/tmp/a b", "/", "/tmp/a%20b"}, {"'x'", "/", "%27x%27"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_encode(c.in, c.keep), c.want) << c.in;
}
