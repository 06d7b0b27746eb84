/*
 * Checks raw output, where each chunk is framed by two marker characters and carries bytes instead
 * of decoded text. A switch is registered for a session id by switch_for, turned by
 * set_terminal_raw_output and read by decode at each chunk, so a change takes hold at the next
 * one. The registration lasts only while a pointer from switch_for is held.
 */
#include <gtest/gtest.h>

#include "terminal/terminal_io.hpp"

using term_encoding::StreamDecoder;

TEST(RawOutput, FramesBytesWhileOnAndMasksMarkersWhileOff) {
  auto sw = terminal_io::switch_for("raw-1");
  StreamDecoder dec;
  // With the switch off, marker characters in a program's output become U+FFFD, so plain text
  // can't be mistaken for a frame.
  EXPECT_EQ(terminal_io::decode(sw.get(), dec, "a\xEF\xB7\x90z\xEF\xB7\x91"),
            "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  // A character split across chunks, the switch turned on between them.
  EXPECT_EQ(terminal_io::decode(sw.get(), dec, "ok\xE2\x82"), "ok");
  ASSERT_TRUE(terminal_io::set_terminal_raw_output("raw-1", true));
  // The two bytes held from the last chunk go into the frame with the new one: E2 82 AC leave as
  // U+00E2, U+0082 and U+00AC, and nothing is lost at the switch.
  EXPECT_EQ(terminal_io::decode(sw.get(), dec, "\xAC"),
            "\xEF\xB7\x90\xC3\xA2\xC2\x82\xC2\xAC\xEF\xB7\x91");
  EXPECT_EQ(terminal_io::decode(sw.get(), dec, std::string("\x2A\x2A\x18\xFF", 4)),
            "\xEF\xB7\x90**\x18\xC3\xBF\xEF\xB7\x91");
  ASSERT_TRUE(terminal_io::set_terminal_raw_output("raw-1", false));
  EXPECT_EQ(terminal_io::decode(sw.get(), dec, "plain"), "plain");
  EXPECT_EQ(terminal_io::decode(nullptr, dec, "\xEF\xB7\x90"), "\xEF\xB7\x90");  // no switch
}

TEST(RawOutput, SwitchLivesAsLongAsItsOwner) {
  EXPECT_FALSE(terminal_io::set_terminal_raw_output("raw-none", true));
  {
    auto sw = terminal_io::switch_for("raw-2");
    EXPECT_TRUE(terminal_io::set_terminal_raw_output("raw-2", true));
    EXPECT_TRUE(sw->load());
    auto newer = terminal_io::switch_for("raw-2");  // replaces the older registration
    EXPECT_TRUE(terminal_io::set_terminal_raw_output("raw-2", true));
    EXPECT_TRUE(newer->load());
  }
  // Both owners went out of scope with the block, so the id is unknown again.
  EXPECT_FALSE(terminal_io::set_terminal_raw_output("raw-2", true));
}

TEST(RawOutput, FrameOfEveryByteValue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string f = terminal_io::raw_frame(all);
  // Each marker takes 3 bytes, the 128 values below 0x80 take one each and the 128 from 0x80 up
  // take two: 390 in all.
  EXPECT_EQ(f.size(), 3 + 128 + 2 * 128 + 3u);
  EXPECT_TRUE(f.starts_with(terminal_io::kFrameStart));
  EXPECT_TRUE(f.ends_with(terminal_io::kFrameEnd));
}
