/*
 * Checks how a label chooses a codec, how a session id is tied to one, and how terminal bytes are
 * converted in both directions. A test sets an encoding for a fresh session id, then encodes input
 * by that id or builds a StreamDecoder on it and feeds it chunks. The session table and its
 * generation counter are shared by the whole process, so tests take ids of their own, forget them
 * when done, and compare the counter with a starting value. Text is written as UTF-8 byte escapes,
 * so results don't depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "terminal/term_encoding.hpp"

using term_encoding::Codec;
using term_encoding::StreamDecoder;

namespace {

// Bytes made by the system's iconv, so the tables are checked against another implementation.
std::string iconv_bytes(const std::string& utf8, const std::string& to) {
  // The text sits inside single quotes in a shell command, so a sample must not contain a single
  // quote itself. It reaches printf as the argument for %s, which keeps percent signs and
  // backslashes literal.
  std::string cmd = "printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t " + to;
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A shell that can't be started gives an empty string, just like a converter that prints
  // nothing; the byte-at-a-time test asserts that the bytes aren't empty before it uses them.
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Counts up from a static, giving enc-1, enc-2 and so on, so two tests in one process don't meet
// in the same table entry.
std::string fresh_id() {
  static int n = 0;
  return "enc-" + std::to_string(++n);
}

}  // namespace

// Blanks around a label and its letter case don't matter, and an empty label means UTF-8. Only
// Labelled codecs carry a name, and it is the canonical one, not the label given: gb2312 comes out
// as GBK. The web's label table would turn ISO-8859-1 into windows-1252; here it is a codec of its
// own.
TEST(TermEncoding, LabelsSelectCodecsOrAreRefused) {
  struct Case {
    const char* label;
    Codec::Kind kind;
    const char* name;
  } ok[] = {
      {"", Codec::Kind::Utf8, ""},
      {" UTF8 ", Codec::Kind::Utf8, ""},
      {"unicode-1-1-utf-8", Codec::Kind::Utf8, ""},
      {"ISO-8859-1", Codec::Kind::Latin1, ""},
      {"l1", Codec::Kind::Latin1, ""},
      {"Latin-1", Codec::Kind::Latin1, ""},
      {"  Windows-1251 ", Codec::Kind::Labelled, "windows-1251"},
      {"ascii", Codec::Kind::Labelled, "windows-1252"},
      {"sjis", Codec::Kind::Labelled, "Shift_JIS"},
      {"euc-kr", Codec::Kind::Labelled, "EUC-KR"},
      {"big5", Codec::Kind::Labelled, "Big5"},
      {"gb2312", Codec::Kind::Labelled, "GBK"},
      {"koi8-u", Codec::Kind::Labelled, "KOI8-U"},
  };
  for (const auto& c : ok) {
    auto r = term_encoding::codec_for_label(c.label);
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(r->kind, c.kind) << c.label;
    EXPECT_EQ(r->name, c.name) << c.label;
  }
  // Each label is padded with a blank on both sides but the expected message has none: the error
  // quotes the trimmed label and keeps its letter case.
  for (const char* bad : {"UTF-16", "utf-16le", "UTF-16BE", "replacement", "iso-2022-jp",
                          "x-user-defined", "klingon", "iso-2022-kr"}) {
    auto r = term_encoding::codec_for_label(std::string(" ") + bad + " ");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string(bad) + " isn't a character encoding Quenvel supports");
  }
}

TEST(TermEncoding, SessionTableFollowsSetAndForget) {
  const std::string id = fresh_id();
  EXPECT_EQ(term_encoding::codec_of(id).kind, Codec::Kind::Utf8);
  // Taken as a base because other tests in the process move the same counter.
  const auto g0 = term_encoding::generation();
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "windows-1252"));
  EXPECT_EQ(term_encoding::generation(), g0 + 1);
  EXPECT_EQ(term_encoding::codec_of(id).name, "windows-1252");
  EXPECT_FALSE(term_encoding::set_terminal_encoding(id, "utf-16"));
  EXPECT_EQ(term_encoding::codec_of(id).name, "windows-1252");  // a refusal changes nothing
  EXPECT_EQ(term_encoding::generation(), g0 + 1);
  // Setting UTF-8 drops the entry instead of storing one, yet counts as a change, so the counter
  // stands at g0 + 2 from here.
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "utf8"));
  EXPECT_EQ(term_encoding::codec_of(id).kind, Codec::Kind::Utf8);
  term_encoding::forget(id);  // nothing left to remove: no change counted
  EXPECT_EQ(term_encoding::generation(), g0 + 2);
}

TEST(TermEncoding, InputIsEncodedWithTheSessionsEncoding) {
  const std::string latin = fresh_id(), cp1252 = fresh_id();
  ASSERT_TRUE(term_encoding::set_terminal_encoding(latin, "iso-8859-1"));
  ASSERT_TRUE(term_encoding::set_terminal_encoding(cp1252, "windows-1252"));
  EXPECT_EQ(term_encoding::encode_input(latin, "\xC3\xA9"), "\xE9");
  // The euro sign has no byte in ISO-8859-1. Its three UTF-8 bytes become one question mark, and
  // so do the four of the emoji below: replacement goes by character, not by byte.
  EXPECT_EQ(term_encoding::encode_input(latin, "\xE2\x82\xAC"), "?");
  EXPECT_EQ(term_encoding::encode_input(latin, "a\xF0\x9F\x98\x80z"), "a?z");
  EXPECT_EQ(term_encoding::encode_input(cp1252, "\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(term_encoding::encode_input(cp1252, "\xE4\xB8\x80"), "?");  // not in windows-1252
  EXPECT_EQ(term_encoding::encode_input(cp1252, "ls -la\r"), "ls -la\r");
  const std::string sj = fresh_id();
  ASSERT_TRUE(term_encoding::set_terminal_encoding(sj, "shift_jis"));
  EXPECT_EQ(term_encoding::encode_input(sj, "\xE6\x97\xA5\xE6\x9C\xAC"),
            iconv_bytes("\xE6\x97\xA5\xE6\x9C\xAC", "SHIFT_JIS"));
  for (const auto& id : {latin, cp1252, sj}) term_encoding::forget(id);
}

// Each byte becomes the code point of the same number, which takes two bytes in UTF-8 from 0x80
// up: 0xE9 is U+00E9, written C3 A9.
TEST(TermEncoding, Latin1MapsBytesToCodePoints) {
  const std::string id = fresh_id();
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "ISO-8859-1"));
  StreamDecoder d(id);
  EXPECT_EQ(d.decode("\x80\xE9"), "\xC2\x80\xC3\xA9");  // U+0080, not the euro sign
  term_encoding::forget(id);
}

// Each sample goes to legacy bytes through iconv and back through two decoders, one fed everything
// at once and one fed a byte per call. A decoder that forgot a lead byte between calls would pass
// the first check and fail the second.
TEST(TermEncoding, ByteAtATimeEqualsOneShotForLegacyEncodings) {
  struct Case {
    const char* label;
    const char* iconv;
    // Samples end on a complete character because nothing here flushes a decoder; bytes still held
    // at the end would be missing from the result.
    std::string sample;
  } cases[] = {
      {"shift_jis", "SHIFT_JIS", "ls \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB1 done"},
      {"euc-kr", "EUC-KR", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ok"},
      {"big5", "BIG5", "\xE4\xB8\xAD\xE6\x96\x87 \xE7\xB9\x81\xE9\xAB\x94"},
      {"gbk", "GBK", "\xE4\xB8\xAD\xE6\x96\x87 \xE7\xAE\x80\xE4\xBD\x93"},
      {"windows-1252", "WINDOWS-1252", "caf\xC3\xA9 \xE2\x82\xAC 5"},
      {"euc-jp", "EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"koi8-r", "KOI8-R", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  for (const auto& c : cases) {
    const std::string bytes = iconv_bytes(c.sample, c.iconv);
    ASSERT_FALSE(bytes.empty()) << c.label;
    const std::string id = fresh_id();
    ASSERT_TRUE(term_encoding::set_terminal_encoding(id, c.label)) << c.label;
    StreamDecoder whole(id), split(id);
    const std::string once = whole.decode(bytes);
    std::string pieces;
    for (char b : bytes) pieces += split.decode(std::string_view(&b, 1));
    EXPECT_EQ(once, c.sample) << c.label;
    EXPECT_EQ(pieces, once) << c.label;
    term_encoding::forget(id);
  }
}

TEST(TermEncoding, Utf8StreamKeepsSplitCharactersAndReplacesInvalidOnes) {
  StreamDecoder d;  // no session: always UTF-8
  // E2 82 are the first two of the euro sign's three bytes. They are held back and come out when
  // AC arrives with the next chunk.
  EXPECT_EQ(d.decode("ab\xE2\x82"), "ab");
  EXPECT_EQ(d.decode("\xAC!"), "\xE2\x82\xAC!");
  // EF BF BD is U+FFFD, the replacement character. A literal is split where the letter b follows a
  // hex escape, since the escape would otherwise take it as one more digit.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},      // a cut sequence is one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte its own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    std::string carry;
    EXPECT_EQ(pty::decode_utf8_stream(carry, c.in), c.out);
    // Invalid bytes must be replaced at once; left in carry, they would be joined to the next
    // chunk.
    EXPECT_TRUE(carry.empty());
  }
}

TEST(TermEncoding, DecoderFollowsAChangeAtItsNextChunk) {
  const std::string id = fresh_id();
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "utf-8"));
  StreamDecoder d(id);
  EXPECT_EQ(d.decode("x\xE2\x82"), "x");  // an incomplete UTF-8 character is carried over
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "latin1"));
  EXPECT_EQ(d.decode("\xE9"), "\xC3\xA9");  // the carried bytes are dropped by the switch
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "shift_jis"));
  const std::string sj = iconv_bytes("\xE6\x97\xA5", "SHIFT_JIS");
  // Half of a two-byte character gives no output and the second byte completes it, so a codec
  // taken up in mid-stream also keeps its state between chunks.
  EXPECT_EQ(d.decode(sj.substr(0, 1)), "");
  EXPECT_EQ(d.decode(sj.substr(1)), "\xE6\x97\xA5");
  term_encoding::forget(id);
  StreamDecoder after(id);  // a closed and reopened session starts with UTF-8
  EXPECT_EQ(after.codec().kind, Codec::Kind::Utf8);
}
