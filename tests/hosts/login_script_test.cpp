// Login scripts: the step reader inside a host's options, and the expect-and-send automaton.
#include <gtest/gtest.h>

#include "hosts/ssh_extras.hpp"
#include "sshclient/login_script.hpp"

using namespace sshclient::login_script;
using nlohmann::json;
using std::chrono::seconds;

namespace {

std::string read_error(const std::string& script) {
  auto r = ssh_extras::read_options(json::parse(R"({"loginScript": )" + script + "}"));
  return r ? std::string("ok") : r.error();
}

ScriptStep step(std::string expect, std::string send, std::optional<uint32_t> limit = {}) {
  return {std::move(expect), std::move(send), limit};
}

// One call on the automaton, at `at` seconds after the start, and what it must answer.
struct Action {
  enum Kind { start, feed, check } kind;
  int at;
  std::string chunk;
  std::vector<ScriptEvent> want;
};

ScriptEvent sent(std::string t) { return ScriptEvent::send_text(std::move(t)); }
ScriptEvent stop(std::string m) { return ScriptEvent::stopped(std::move(m)); }

std::string describe(const std::vector<ScriptEvent>& events) {
  std::string out;
  for (const auto& e : events)
    out += (e.kind == ScriptEvent::Kind::send ? "send " : "stop ") + json(e.text).dump() + "; ";
  return out;
}

}  // namespace

TEST(LoginScriptReader, StepsFromOptions) {
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {R"([{"expect": "$ ", "send": "ls", "timeoutSecs": 5}])", "ok"},
      {R"([{"send": "x", "other": [1]}, {}])", "ok"},
      {R"([{"timeoutSecs": null}])", "ok"},
      {R"([["login:", "bob", 30], ["$"], []])", "ok"},
      {R"([["a", "b", null]])", "ok"},
      {R"([["a", "b", 1, 2]])", "invalid length 4, expected fewer elements in array"},
      {R"(["login:"])", "invalid type: string \"login:\", expected struct ScriptStep"},
      {R"([5])", "invalid type: integer `5`, expected struct ScriptStep"},
      {R"([null])", "invalid type: null, expected struct ScriptStep"},
      {R"([{"expect": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"send": null}])", "invalid type: null, expected a string"},
      {R"([[1, "b"]])", "invalid type: integer `1`, expected a string"},
      {R"([{"timeoutSecs": -1}])", "invalid value: integer `-1`, expected u32"},
      {R"([{"timeoutSecs": 4294967296}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"timeoutSecs": "5"}])", "invalid type: string \"5\", expected u32"},
      {R"([{"timeoutSecs": true}])", "invalid type: boolean `true`, expected u32"},
      {R"({"expect": "x"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.script), c.want) << c.script;

  auto r = ssh_extras::read_options(
      json::parse(R"({"loginScript": [["login: ", " bob ", 30], {"expect": "$", "send": "ls"}]})"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->login_script.size(), 2u);
  EXPECT_EQ(r->login_script[0].expect, "login: ");
  EXPECT_EQ(r->login_script[0].send, " bob ");
  EXPECT_EQ(r->login_script[0].timeout_secs, 30u);
  EXPECT_EQ(r->login_script[1].send, "ls");
  EXPECT_FALSE(r->login_script[1].timeout_secs);
}

TEST(LoginScript, StepLimits) {
  struct Case {
    std::optional<uint32_t> secs;
    uint32_t want;
  } cases[] = {{std::nullopt, 10}, {0, 10}, {1, 1}, {599, 599}, {600, 600}, {601, 600},
               {4294967295u, 600}};
  for (const auto& c : cases) EXPECT_EQ(step_limit_secs(step("x", "y", c.secs)), c.want);
}

TEST(LoginScript, Runs) {
  using A = Action;
  struct Case {
    const char* name;
    std::vector<ScriptStep> steps;
    std::vector<Action> actions;
  } cases[] = {
      {"nothing to expect sends at the start, before any output",
       {step("", "hello")},
       {{A::start, 0, "", {sent("hello\r")}}, {A::feed, 1, "hello\r\n$ ", {}}}},
      {"the expected text is trimmed, the sent text is not",
       {step("  login: ", " bob  ")},
       {{A::start, 0, "", {}}, {A::feed, 1, "host login:", {sent(" bob  \r")}}}},
      {"two steps from one chunk, in order",
       {step("User:", "bob"), step("Code:", "123")},
       {{A::start, 0, "", {}}, {A::feed, 1, "User: ... Code:", {sent("bob\r"), sent("123\r")}}}},
      {"the second step can't match text from before the first match",
       {step("User:", "bob"), step("Code:", "123")},
       {{A::start, 0, "", {}},
        {A::feed, 1, "Code: then User:", {sent("bob\r")}},
        {A::feed, 2, "Code:", {sent("123\r")}}}},
      {"text after a match serves the next step",
       {step("A", "1"), step("B", "2")},
       {{A::feed, 0, "xxA", {sent("1\r")}}, {A::feed, 1, "B", {sent("2\r")}}}},
      {"a text split over chunks",
       {step("Password:", "pw")},
       {{A::start, 0, "", {}}, {A::feed, 1, "Pass", {}}, {A::feed, 2, "word:", {sent("pw\r")}}}},
      {"colours and carriage returns are removed before matching",
       {step("Password:", "pw")},
       {{A::start, 0, "", {}},
        {A::feed, 1, "\x1b[1;31mPass\r\x1b[0mword\x1b]0;title\x07:", {sent("pw\r")}}}},
      {"an escape sequence cut between chunks is still removed",
       {step("Password:", "pw"), step("Code:", "1")},
       {{A::start, 0, "", {}},
        {A::feed, 1, "Pass\x1b[0", {}},
        {A::feed, 2, "mword:", {sent("pw\r")}},
        {A::feed, 3, "\x1b]0;ti", {}},
        {A::feed, 4, "tle\x07" "Co\x1b", {}},
        {A::feed, 5, "[mde:", {sent("1\r")}}}},
      {"matching is case-sensitive",
       {step("Menu", "1")},
       {{A::start, 0, "", {}}, {A::feed, 1, "menu", {}}, {A::feed, 2, "Menu", {sent("1\r")}}}},
      {"steps with nothing to do are dropped; spaces to send are kept",
       {step("  ", ""), step("", "  "), step("", "")},
       {{A::start, 0, "", {sent("  \r")}}}},
      {"a missing text stops the script after the default 10 s; later steps never run",
       {step(" menu ", "1"), step("", "2")},
       {{A::start, 0, "", {}},
        {A::check, 9, "", {}},
        {A::feed, 9, "nothing", {}},
        {A::check, 10, "", {stop("Login script stopped: \"menu\" didn't appear within 10s.")}},
        {A::check, 11, "", {}},
        {A::feed, 12, "menu", {}}}},
      {"a limit of 0 is the default",
       {step("x", "1", 0)},
       {{A::start, 0, "", {}},
        {A::check, 10, "", {stop("Login script stopped: \"x\" didn't appear within 10s.")}}}},
      {"limits are capped at 600 s",
       {step("x", "1", 601)},
       {{A::start, 0, "", {}},
        {A::check, 599, "", {}},
        {A::check, 600, "", {stop("Login script stopped: \"x\" didn't appear within 600s.")}}}},
      {"each limit counts from the previous send",
       {step("A", "1", 5), step("B", "2", 5)},
       {{A::start, 0, "", {}},
        {A::feed, 4, "A", {sent("1\r")}},
        {A::check, 8, "", {}},
        {A::check, 9, "", {stop("Login script stopped: \"B\" didn't appear within 5s.")}}}},
      {"output without a match does not move the deadline",
       {step("A", "1", 5)},
       {{A::start, 0, "", {}},
        {A::feed, 3, "zzz", {}},
        {A::check, 5, "", {stop("Login script stopped: \"A\" didn't appear within 5s.")}}}},
      {"a done script ignores output and time",
       {step("A", "1")},
       {{A::feed, 0, "A", {sent("1\r")}}, {A::feed, 1, "A", {}}, {A::check, 100, "", {}}}},
  };
  const auto t0 = LoginScript::Clock::now();
  for (auto& c : cases) {
    LoginScript script(c.steps);
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
      const auto& a = c.actions[i];
      const auto now = t0 + seconds(a.at);
      auto got = a.kind == A::start  ? script.start(now)
                 : a.kind == A::feed ? script.feed(a.chunk, now)
                                     : script.check_timeout(now);
      EXPECT_EQ(got, a.want) << c.name << ", action " << i << ": got " << describe(got);
    }
  }
}

TEST(LoginScript, StateAndDeadline) {
  const auto t0 = LoginScript::Clock::now();
  LoginScript empty({});
  EXPECT_TRUE(empty.done());
  EXPECT_TRUE(empty.start(t0).empty());

  LoginScript s({step("A", "1"), step("B", "2", 3)});
  EXPECT_FALSE(s.deadline());
  s.start(t0);
  EXPECT_EQ(s.deadline(), t0 + seconds(10));
  s.feed("A", t0 + seconds(2));
  EXPECT_EQ(s.deadline(), t0 + seconds(5));
  s.check_timeout(t0 + seconds(5));
  EXPECT_TRUE(s.failed());
  EXPECT_FALSE(s.done());
  EXPECT_FALSE(s.deadline());  // nothing left to time
}

TEST(LoginScript, OutputBufferKeepsItsTail) {
  const auto t0 = LoginScript::Clock::now();
  LoginScript s({step("never", "x")});
  s.feed(std::string(kSeenLimit, 'a'), t0);
  EXPECT_EQ(s.seen().size(), kSeenLimit);  // at the bound, not over it
  s.feed("b", t0);
  EXPECT_EQ(s.seen().size(), kSeenKeep);
  EXPECT_EQ(s.seen().back(), 'b');

  // A cut inside a two-byte character moves forward to the next character.
  std::string wide;
  while (wide.size() <= kSeenLimit) wide += "\xc3\xa9";  // é, an even number of bytes
  LoginScript u({step("never", "x")});
  u.feed(wide + "z", t0);  // the cut lands on the second byte of a character
  EXPECT_EQ(u.seen().size(), kSeenKeep - 1);
  EXPECT_EQ(u.seen().substr(0, 2), "\xc3\xa9");
  EXPECT_EQ(u.seen().back(), 'z');
}

TEST(LoginScript, StopNotice) {
  EXPECT_EQ(stop_notice("Login script stopped."), "\r\n\x1b[33mLogin script stopped.\x1b[0m\r\n");
}
