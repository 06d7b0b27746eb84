// The prompt responder fed output as `ssh` draws it in a terminal.
#include <gtest/gtest.h>

#include "terminal/prompt_responder.hpp"

using Opt = std::optional<std::string>;

namespace {
// Feeds chunks in turn; answers every text typed, "" for a chunk that got none.
std::vector<std::string> run(PromptResponder& r, const std::vector<std::string>& chunks) {
  std::vector<std::string> typed;
  // An answer and its absence both become strings here, so a whole exchange can be compared with
  // one list.
  for (const auto& c : chunks) typed.push_back(r.feed(c).value_or(""));
  return typed;
}
}  // namespace

TEST(PromptResponder, AnswersItsOwnPasswordPromptOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> typed;
  } cases[] = {
      {"trailing blank", {"user@host's password: "}, {"pw\r"}},
      {"split", {"user@ho", "st's password:"}, {"", "pw\r"}},
      {"parenthesised", {"(user@host) password:"}, {"pw\r"}},
      {"other account", {"otheruser@host's password:"}, {""}},
      {"asked again", {"user@host's password:", "Permission denied\r\nuser@host's password:"},
       {"pw\r", ""}},
      {"after last login", {"Last login: Mon\r\n", "user@host's password:"}, {"", ""}},
      {"shell prompt", {"\x1b[?2004h$ ", "user@host's password:"}, {"", ""}},
      {"cursor positioned", {"garbage\x1b[5;1Huser@host's password:"}, {"pw\r"}},
      {"colour inside", {"user@host\x1b[0m's password:"}, {"pw\r"}},
  };
  // After its one answer the password is not typed again, and a "Last login" line or a shell
  // prompt ends the listening, so a later lookalike gets nothing. Colour codes inside the prompt
  // are ignored, and a cursor move separates it from the text before it.
  for (const auto& c : cases) {
    // The name and host are given with blanks and capitals, yet they match "user@host". Each case
    // needs a fresh responder because one remembers what it has answered.
    PromptResponder r(" User ", "Host", std::nullopt, Opt("pw"), std::nullopt);
    EXPECT_EQ(run(r, c.chunks), c.typed) << c.name;
  }
}

TEST(PromptResponder, PassphraseThenPassword) {
  std::filesystem::path key("C:\\Users\\Me\\key");
  PromptResponder both("u", "h", key, Opt("pw"), Opt("pp"));
  // The path in the prompt differs from the configured one in case and still matches. The two
  // secrets are answered independently, each at its own prompt.
  EXPECT_EQ(run(both, {"Enter passphrase for key 'C:\\USERS\\me\\key': ", "u@h's password:"}),
            (std::vector<std::string>{"pp\r", "pw\r"}));
  EXPECT_TRUE(both.done());

  PromptResponder only("u", "h", key, std::nullopt, Opt("pp"));
  // Forward slashes match the backslashes of the configured path. With no password to give, the
  // responder is done after this answer.
  EXPECT_EQ(only.feed("Enter passphrase for key 'C:/Users/Me/key':"), Opt("pp\r"));
  EXPECT_TRUE(only.done());

  std::string long_path = "/" + std::string(120, 'k');
  PromptResponder long_key("u", "h", std::filesystem::path(long_path), std::nullopt, Opt("pp"));
  // A path of 121 characters gets no answer, even when the prompt spells it exactly.
  EXPECT_EQ(long_key.feed("Enter passphrase for key '" + long_path + "':"), std::nullopt);

  PromptResponder no_key("u", "h", std::nullopt, std::nullopt, Opt("pp"));
  EXPECT_EQ(no_key.feed("Enter passphrase for key '/k':"), std::nullopt);
  EXPECT_TRUE(no_key.done());  // nothing it could ever answer
}

TEST(PromptResponder, StopsAfterTheListeningTimeAndWhenDisabled) {
  using namespace std::chrono_literals;
  // The start time is passed in as 46 seconds ago, so the listening time is over without the test
  // having to wait.
  PromptResponder late("u", "h", std::nullopt, Opt("pw"), std::nullopt,
                       PromptResponder::Clock::now() - 46s);
  EXPECT_EQ(late.feed("u@h's password:"), std::nullopt);
  EXPECT_TRUE(late.done());
  auto off = PromptResponder::disabled();
  // This is the prompt that an empty user and host would produce, and it must not be answered
  // either.
  EXPECT_EQ(off.feed("@'s password:"), std::nullopt);
  // Empty secrets count as none. Otherwise a bare return would be typed at the prompt.
  PromptResponder empty("u", "h", std::nullopt, Opt(""), Opt(""));
  EXPECT_EQ(empty.feed("u@h's password:"), std::nullopt);
}

TEST(PromptResponder, LongOutputKeepsTheTailBounded) {
  PromptResponder r("u", "h", std::nullopt, Opt("pw"), std::nullopt);
  std::string noise;
  // About 5,200 bytes with two-byte characters in each line, so dropping old text can land inside
  // a character. The prompt that follows must still be recognised.
  for (int i = 0; i < 200; ++i) noise += "line \u00e9\u00e8 of banner text\r\n";
  EXPECT_EQ(r.feed(noise), std::nullopt);
  EXPECT_EQ(r.feed("u@h's password:"), Opt("pw\r"));
}

// A letter, digit, dot, dash, underscore or second @ before the name means a longer account name,
// such as "au" for "u". A blank or the start of the text does not. The final colon is required as
// well.
TEST(PromptResponder, PromptMatchNeedsANameBoundary) {
  struct Case {
    const char* text;
    bool match;
  } cases[] = {{"u@h's password:", true},  {"x u@h's password:", true}, {"au@h's password:", false},
               {"-u@h's password:", false}, {".u@h's password:", false}, {"_u@h's password:", false},
               {"@u@h's password:", false}, {"1u@h's password:", false}, {"u@h's password", false}};
  for (const auto& c : cases)
    EXPECT_EQ(PromptResponder::ends_with_prompt(c.text, "u@h's password:"), c.match) << c.text;
}
