// The agent's output cut into frames: line ends, the held-line cap, log lines and their cut.
#include <gtest/gtest.h>

#include "agents/acp.hpp"
#include "agents/acp_frame.hpp"

using namespace acp;

namespace {

// A frame as a short text: M:<compact json>, L:<line>, D:<bytes>.
std::string shown(const Frame& f) {
  // dump() without arguments writes no spaces and puts the keys in sorted order, so the expected
  // texts must do the same.
  if (auto* m = std::get_if<MessageFrame>(&f)) return "M:" + m->message.dump();
  if (auto* l = std::get_if<LogFrame>(&f)) return "L:" + l->line;
  return "D:" + std::to_string(std::get<DroppedFrame>(f).bytes);
}

// One framer takes all the chunks, so a line split over several pushes is joined. finish() then
// hands out a last line that had no line feed.
std::vector<std::string> frames_of(const std::vector<std::string>& chunks) {
  LineFramer f;
  std::vector<std::string> out;
  for (const auto& c : chunks)
    for (auto& fr : f.push(c)) out.push_back(shown(fr));
  if (auto last = f.finish()) out.push_back(shown(*last));
  return out;
}

}  // namespace

// Only a JSON object becomes a message: the array [1,2] is valid JSON but is logged as text. Blank
// lines give no frame at all. A leading byte order mark is removed before parsing, Unicode spaces
// are trimmed like plain ones, and a byte that is not valid UTF-8 is replaced by U+FFFD.
TEST(AcpFrames, LinesBecomeMessagesLogsOrNothing) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {{"{\"a\":1}\n{\"b\":2}\n"}, {"M:{\"a\":1}", "M:{\"b\":2}"}},
      {{"{\"a\":", "1}", "\n"}, {"M:{\"a\":1}"}},
      {{"{\"a\":1}\r\n"}, {"M:{\"a\":1}"}},
      {{"[1,2]\n", "{not json\n", "   \n", "\n"}, {"L:[1,2]", "L:{not json"}},
      {{"\xEF\xBB\xBF{\"bom\":true}\n"}, {"M:{\"bom\":true}"}},
      {{"{\"last\":1}"}, {"M:{\"last\":1}"}},
      // Only a line feed ends a line; a lone CR stays inside it and is trimmed at the ends.
      {{"one\rtwo\r"}, {"L:one\rtwo"}},
      {{"\xC2\xA0 hello \xE2\x80\x83\n"}, {"L:hello"}},
      {{"caf\xE9\n"}, {"L:caf\xEF\xBF\xBD"}},
      {{"\xEF\xBF\xBD\n"}, {"L:\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.chunks), c.want) << c.chunks.front();
}

TEST(AcpFrames, TheCapCountsOnlyTheLineHeldBetweenChunks) {
  const std::string at_cap(kMaxHeldLine - 2, 'x');
  // Six characters before the value and two after it, so a value of kMaxHeldLine - 8 makes the
  // message exactly as long as the cap.
  const std::string message = "{\"k\":\"" + at_cap.substr(0, kMaxHeldLine - 8) + "\"}";
  ASSERT_EQ(message.size(), kMaxHeldLine);
  {
    // Exactly the cap held, then its line feed: a message.
    LineFramer f;
    EXPECT_TRUE(f.push(message).empty());
    EXPECT_EQ(f.held(), kMaxHeldLine);
    // The line feed ends the held line and does not count towards the cap.
    auto out = f.push("\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<MessageFrame>(out[0]));
  }
  {
    // One byte more: one dropped line with the whole length, then the next line as usual.
    LineFramer f;
    EXPECT_TRUE(f.push(message).empty());
    // This byte takes the line over the cap. What was held is released at once, but no frame comes
    // out until the line ends.
    EXPECT_TRUE(f.push("y").empty());
    EXPECT_EQ(f.held(), 0u);
    // Counted and thrown away: the framer stays in its dropping state across pushes.
    EXPECT_TRUE(f.push(std::string(1000, 'z')).empty());
    auto out = f.push("zz\n{\"next\":1}\n");
    ASSERT_EQ(out.size(), 2u);
    // The held cap, the "y", then 1000 + 2 bytes of z; the line feed is not counted.
    EXPECT_EQ(shown(out[0]), "D:" + std::to_string(kMaxHeldLine + 1 + 1002));
    EXPECT_EQ(shown(out[1]), "M:{\"next\":1}");
    EXPECT_EQ(dropped_line(7), "(dropped a 7 byte line from the agent)");
  }
  {
    // A dropped line that never ends is reported at the end of the stream.
    LineFramer f;
    (void)f.push(std::string(kMaxHeldLine + 5, 'q'));
    EXPECT_EQ(shown(*f.finish()), "D:" + std::to_string(kMaxHeldLine + 5));
    // The first finish() cleared the state, so the same dropped line is not reported twice.
    EXPECT_FALSE(f.finish());
  }
  {
    // 40 MiB completed within one chunk is parsed whatever its length.
    const std::string big = "{\"big\":\"" + std::string(40u << 20, 'b') + "\"}\n";
    LineFramer f;
    // The line and its line feed arrive in the same push, so nothing is held between chunks and
    // the cap does not apply.
    auto out = f.push(big);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<MessageFrame>(out[0]).message["big"].get<std::string>().size(), 40u << 20);
  }
}

// The limit is 2,000 bytes of text, and the ellipsis comes on top. After 1,998 letters a
// three-byte character would end at byte 2,001, so it goes and 1,998 bytes are kept; after 1,997
// it ends exactly at 2,000 and stays.
TEST(AcpFrames, LogLinesAreCutOnACharacterBoundary) {
  struct Case {
    std::string line;
    std::size_t kept;
    bool cut;
  } cases[] = {
      {std::string(2000, 'a'), 2000, false},
      {std::string(2001, 'a'), 2000, true},
      {std::string(5000, 'a'), 2000, true},
      // A three-byte character across byte 2,000: the whole character goes.
      {std::string(1999, 'a') + "\xE2\x82\xAC" + "tail", 1999, true},
      {std::string(1998, 'a') + "\xE2\x82\xAC" + "tail", 1998, true},
      {std::string(1997, 'a') + "\xE2\x82\xAC" + "tail", 2000, true},
  };
  for (const auto& c : cases) {
    auto f = parse_line(c.line);
    ASSERT_TRUE(f);
    const auto& got = std::get<LogFrame>(*f).line;
    // The ellipsis is added only when something was cut, so a line of exactly 2,000 bytes comes
    // back unchanged.
    EXPECT_EQ(got, c.line.substr(0, c.kept) + (c.cut ? "\xE2\x80\xA6" : "")) << c.line.size();
  }
}

TEST(AcpFrames, StandardErrorMessagesArriveAsTheirCompactText) {
  std::vector<AgentEvent> seen;
  // The sink refers to the local vector, so it must not be called after this test ends.
  auto sink = std::make_shared<const std::function<void(AgentEvent)>>([&](AgentEvent e) { seen.push_back(std::move(e)); });
  LineFramer f;
  // The last argument marks standard error. An object found there becomes a log event with its
  // compact, sorted text, while the same kind of line with false stays a message.
  deliver(sink, f.push("{ \"z\": 1,  \"a\": [1, 2] }\nplain\n"), true);
  deliver(sink, f.push("{\"z\":1}\n"), false);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<AgentLog>(seen[0]).line, "{\"a\":[1,2],\"z\":1}");
  EXPECT_EQ(std::get<AgentLog>(seen[1]).line, "plain");
  EXPECT_EQ(std::get<AgentMessage>(seen[2]).message, nlohmann::json({{"z", 1}}));
}

// No process is started: send() puts the line in the input queue, and the test reads it there.
TEST(AcpProcess, SendsCompactSortedObjectsOnly) {
  AgentProcess p;
  EXPECT_EQ(p.send(nlohmann::json::array({1})).error(), "An ACP message must be a JSON object");
  EXPECT_EQ(p.send(nlohmann::json("x")).error(), "An ACP message must be a JSON object");
  auto msg = nlohmann::json::parse(R"({"method":"x","id":1,"params":{"b":2,"a":"é"}})");
  ASSERT_TRUE(p.send(msg));
  {
    // The queue and its receiver_gone flag are touched under their mutex. The block ends before
    // the next send(), so the test does not hold the lock during that call.
    std::lock_guard lk(p.input()->m);
    ASSERT_EQ(p.input()->lines.size(), 1u);
    // Keys are sorted at both levels, é stays as it is and is not escaped, and one line feed
    // closes the message, which is what the reader's framing needs.
    EXPECT_EQ(p.input()->lines.front(), "{\"id\":1,\"method\":\"x\",\"params\":{\"a\":\"é\",\"b\":2}}\n");
    p.input()->receiver_gone = true;
  }
  EXPECT_EQ(p.send(msg).error(), "The agent is not running");
}

TEST(AcpProcess, VerbatimPrefixAndScripts) {
  // Only the leading prefix goes. The prefix alone leaves an empty text, and a path without it is
  // unchanged.
  EXPECT_EQ(strip_verbatim("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(strip_verbatim("\\\\?\\"), "");
  EXPECT_EQ(strip_verbatim("/home/u"), "/home/u");
  // The script's first argument is the working folder, and exit code 3 means it could not be
  // entered. After the shift, $1 is the program, whose own folder leads the added PATH. For a
  // known shell those folders travel as $0 and are put in front after the login profile has run,
  // so the profile can't push them back. "$@" keeps arguments with spaces whole.
  EXPECT_EQ(launch_script(),
            "cd -- \"$1\" || exit 3; shift; F=\"$(dirname -- \"$1\"):$HOME/.local/bin:$HOME/.npm-global/bin:"
            "$HOME/.bun/bin:$HOME/.volta/bin:/usr/local/bin\"\n"
            "case \"${SHELL##*/}\" in bash|zsh|sh|dash|ksh|ash) exec \"$SHELL\" -lc 'PATH=\"$0:$PATH\"; export PATH; "
            "exec \"$@\"' \"$F\" \"$@\";; esac\n"
            "PATH=\"$F:$PATH\"; export PATH; exec \"$@\"");
}
