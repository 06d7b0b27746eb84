// The command bridge end to end: HTTP from a test client through the permission check and the
// dispatcher to commands registered by the test, and back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"
#include "support/test_app.hpp"

using nlohmann::json;
using testsupport::TestApp;

namespace {

// Drives test commands through a `TestApp` and compares the HTTP status and the JSON body of the
// answers. A call refused by the permission check gets 403, while bad arguments, unknown commands
// and failures inside a command get 400 with their error as JSON. `err` builds the exact text
// expected for a bad argument, so a change of wording in the bridge shows up here. Tests build
// their own `TestApp` under their own name and share no state. The gate tests make one call from a
// second thread, because `call` blocks until its answer is in.
std::string err(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace

// The limits of u16 decide the numeric rows: 65535 and 0 pass, 70000 and -1 do not. A float is
// refused even when it is whole (80.0), and the text keeps its decimals. The accepted row also
// carries `extra` and `Cols`, which are ignored: keys match by exact case.
TEST(Bridge, ArgumentsAreReadInOrderWithExactTexts) {
  TestApp t("bridge-args");
  const std::string u16 = ", expected u16";
  struct Case {
    std::string body;
    long status;
    json answer;
  } cases[] = {
      {R"({"sessionId":"s","cols":70000,"rows":24})", 400,
       err("cols", "test_resize", "invalid value: integer `70000`" + u16)},
      {R"({"sessionId":"s","cols":-1,"rows":24})", 400,
       err("cols", "test_resize", "invalid value: integer `-1`" + u16)},
      {R"({"sessionId":"s","cols":80.5,"rows":24})", 400,
       err("cols", "test_resize", "invalid type: floating point `80.5`" + u16)},
      {R"({"sessionId":"s","cols":80.0,"rows":24})", 400,
       err("cols", "test_resize", "invalid type: floating point `80.0`" + u16)},
      {R"({"sessionId":"s","cols":"80","rows":24})", 400,
       err("cols", "test_resize", "invalid type: string \"80\"" + u16)},
      {R"({"sessionId":"s","cols":null,"rows":24})", 400,
       err("cols", "test_resize", "invalid type: null" + u16)},
      {R"({"sessionId":"s","rows":24})", 400,
       err("cols", "test_resize", "command test_resize missing required key cols")},
      // The first argument in reading order is reported, whatever comes after it.
      {R"({"cols":"wrong","rows":24})", 400,
       err("sessionId", "test_resize", "command test_resize missing required key sessionId")},
      {R"({"sessionId":"s","cols":65535,"rows":0,"extra":[1,2],"Cols":1})", 200,
       json{{"sessionId", "s"}, {"cols", 65535}, {"rows", 0}}},
      {"[1]", 400,
       "invalid args for command `test_resize`: the arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = t.call("test_resize", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Parsing without exceptions turns a malformed body into a discarded value, which equals no
    // expected answer, so the row fails with its body printed instead of ending the test.
    EXPECT_EQ(json::parse(r.body, nullptr, false), c.answer) << c.body;
  }
  // A JSON command sent bytes.
  auto raw = t.raw("test_resize", "\x01\x02");
  // Bytes hold no keys at all, so the complaint lands on the first argument the command reads,
  // `sessionId`.
  EXPECT_EQ(json::parse(raw.body), err("sessionId", "test_resize",
                                       "command test_resize expected a value for key sessionId "
                                       "but the IPC call used a bytes payload"));
}

TEST(Bridge, NestingIsLimitedWhileParsing) {
  TestApp t("bridge-depth");
  // The argument object is the first level.
  auto body = [](std::size_t levels) {
    // With `levels` 3 this gives {"any":[[]]}: the object and two arrays. `levels` must be at
    // least 1, since 0 would wrap around in the unsigned subtraction.
    return R"({"any":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // 256 is the last depth accepted and 257, below, the first refused, so the pair of loops pins
  // the limit from both sides. 5000 shows that input far past it gets the same plain error.
  for (std::size_t levels : {255u, 256u}) {
    auto r = t.call("test_types", body(levels));
    EXPECT_EQ(r.status, 200) << levels;
    EXPECT_EQ(json::parse(r.body)["any"], json::parse(body(levels))["any"]) << levels;
  }
  for (std::size_t levels : {257u, 5000u}) {
    auto r = t.call("test_types", body(levels));
    EXPECT_EQ(r.status, 400) << levels;
    EXPECT_EQ(json::parse(r.body), err("any", "test_types", "nesting deeper than 256 levels")) << levels;
  }
  // These 300 arrays are too deep as well, but the answer is about the missing object: the kind of
  // the outermost value is reported ahead of the depth.
  auto top = t.call("test_types", std::string(300, '[') + std::string(300, ']'));
  EXPECT_EQ(json::parse(top.body),
            "invalid args for command `test_types`: the arguments must be a JSON object");
}

TEST(Bridge, OptionalArgumentsMayBeMissingOrNull) {
  TestApp t("bridge-optional");
  json absent = {{"sessionId", "t1"}, {"port", nullptr}, {"cols", nullptr}, {"rows", nullptr}};
  // Leaving a key out and sending null must be indistinguishable to the command, so both bodies
  // are held against the same answer.
  for (const char* body : {R"({"sessionId":"t1"})",
                           R"({"sessionId":"t1","port":null,"cols":null,"rows":null})"}) {
    auto r = t.call("test_optional", body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(json::parse(r.body), absent) << body;
  }
  // Optional only covers absence: a value that is present is still checked against its type, and
  // the good `port` before it does not hide the bad `rows`.
  auto r = t.call("test_optional", R"({"sessionId":"t1","port":23,"rows":-3})");
  EXPECT_EQ(json::parse(r.body), err("rows", "test_optional", "invalid value: integer `-3`, expected u16"));
  // A command without a result answers null, never an empty body; results are compact.
  auto n = t.call("test_null");
  EXPECT_EQ(n.status, 200);
  EXPECT_EQ(n.body, "null");
  // Compared as text, not as parsed JSON, so added spaces or another key order would fail here.
  // The keys come back sorted, not in the order they were sent.
  EXPECT_EQ(t.call("test_resize", R"({"sessionId":"a","cols":1,"rows":2})").body,
            R"({"cols":1,"rows":2,"sessionId":"a"})");
}

TEST(Bridge, EachArgumentTypeTakesItsJsonAndRefusesOthers) {
  TestApp t("bridge-types");
  // Integer rows sit on the edges of their types: 255 and 256 for 8 bits, 4294967295 and
  // 4294967296 for 32, and 18446744073709551615 as the largest 64-bit value.
  struct Case {
    std::string key, value;
    bool ok;
  } cases[] = {
      {"text", R"("é")", true},          {"text", "5", false},
      {"flag", "false", true},           {"flag", "0", false},
      {"small", "255", true},            {"small", "256", false},
      {"mid", "4294967295", true},       {"mid", "4294967296", false},
      {"big", "18446744073709551615", true}, {"big", "-1", false},
      {"size", "18446744073709551615", true}, {"size", "1.5", false},
      {"real", "-2", true},              {"real", "1e300", true},   {"real", R"("1")", false},
      {"list", R"(["a","b"])", true},    {"list", R"(["a",1])", false}, {"list", R"("a")", false},
      {"pairs", R"([["k","v"]])", true}, {"pairs", R"([["k"]])", false},
      {"pairs", R"([["k",2]])", false},
      {"any", R"({"deep":[null]})", true},
  };
  for (const auto& c : cases) {
    // The value is pasted in as raw JSON text, so numbers such as 1e300 reach the bridge exactly
    // as the table writes them.
    std::string body = "{\"" + c.key + "\":" + c.value + "}";
    auto r = t.call("test_types", body);
    EXPECT_EQ(r.status, c.ok ? 200 : 400) << body << " -> " << r.body;
    auto answer = json::parse(r.body);
    if (c.ok) {
      // Numbers compare by value, so -2 matches even if it comes back as -2.0. A key missing from
      // the answer would read as null, which no row expects.
      EXPECT_EQ(answer[c.key], json::parse(c.value)) << body;
    } else {
      // Only the start is compared because the reason differs by type. A bad element, like the 1
      // in ["a",1], is blamed on the whole argument.
      EXPECT_TRUE(answer.get<std::string>().starts_with("invalid args `" + c.key + "`")) << r.body;
    }
  }
}

TEST(Bridge, NamesMatchExactly) {
  TestApp t("bridge-names");
  // Variants pass no grant, so they never reach the dispatcher.
  for (const char* name : {"Test_resize", "test_resize ", "TEST_RESIZE", " test_resize"}) {
    auto r = t.call(name, R"({"sessionId":"s","cols":1,"rows":1})");
    EXPECT_EQ(r.status, 403) << name;
    EXPECT_EQ(json::parse(r.body), "Command " + std::string(name) + " not allowed by ACL");
  }
  // Granted but registered by no module: the dispatcher does not take it.
  auto missing = t.call("test_unregistered");
  // 400 here against 403 above tells the two stages apart: this name passed the permission check
  // and failed at the lookup.
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(json::parse(missing.body), "Command test_unregistered not found");
}

TEST(Bridge, RawByteCommandsReadTheHeaderFirst) {
  TestApp t("bridge-raw");
  // Rows with two faults fix the order of the checks: a call with neither header nor bytes is told
  // about the header. A value with non-ASCII bytes counts as missing, while an empty one is
  // accepted as an empty id. Header names match in any case. The body starting with a zero byte
  // needs its explicit length 4, or the string would end before its first byte.
  struct Case {
    std::string command;
    bool raw;
    std::vector<std::string> headers;
    std::string body;
    long status;
    json answer;
  } cases[] = {
      {"test_raw_session", false, {}, "{}", 400, "Missing x-session-id"},
      {"test_raw_session", false, {"x-session-id: s1"}, "{}", 400, "Expected raw bytes"},
      {"test_raw_session", true, {"x-session-id: s\xc3\xa9"}, "ab", 400, "Missing x-session-id"},
      {"test_raw_session", true, {"x-session-id: \xff"}, "ab", 400, "Missing x-session-id"},
      {"test_raw_session", true, {}, "ab", 400, "Missing x-session-id"},
      {"test_raw_session", true, {"X-Session-Id: s 1\tb~"}, std::string("\0\xff{}", 4), 200,
       json{{"id", "s 1\tb~"}, {"hex", "00ff7b7d"}}},
      {"test_raw_session", true, {"x-session-id;"}, "z", 200, json{{"id", ""}, {"hex", "7a"}}},
      {"test_raw_save", false, {}, "{}", 400, "Missing x-save-id"},
      {"test_raw_save", true, {"x-save-id: f9"}, "", 200, json{{"id", "f9"}, {"hex", ""}}},
      {"test_raw_transfer", false, {}, "{}", 400, "Missing transfer id"},
      {"test_raw_transfer", false, {"x-transfer-id: up1"}, "{}", 400, "Expected raw bytes"},
      {"test_raw_transfer", true, {"x-session-id: s1"}, "x", 400, "Missing transfer id"},
  };
  for (const auto& c : cases) {
    // "main" has to be passed here to reach the headers parameter behind it.
    auto r = c.raw ? t.raw(c.command, c.body, c.headers) : t.call(c.command, c.body, "main", c.headers);
    std::string what = c.command + (c.headers.empty() ? "" : " " + c.headers[0]);
    EXPECT_EQ(r.status, c.status) << what << " -> " << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false), c.answer) << what;
  }
}

TEST(Bridge, AsynchronousCallsDoNotHoldTheMainLoop) {
  TestApp t("bridge-order");
  auto waiting = std::async(std::launch::async, [&] { return t.call("test_gate_wait"); });
  // The gate opens only once the asynchronous call is waiting: it was made first, and the
  // synchronous call is answered while it still runs.
  std::string opened;
  // Polls because the waiting call may not have reached the gate yet; an early attempt gets
  // another answer and is repeated after 1 ms. The 5000 tries turn a hang into a failure.
  for (int i = 0; i < 5000 && opened != "\"gate open\""; ++i) {
    opened = t.call("test_gate_open").body;
    if (opened != "\"gate open\"") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(opened, "\"gate open\"");
  auto r = waiting.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"gate passed\"");
}

TEST(Bridge, ACallStillWaitingAtExitLetsTheProgramEnd) {
  // Declared outside the block so that it outlives the app. A future from `std::async` waits for
  // its thread when destroyed; inside the block it would be destroyed before `t` and wait for a
  // call that only the end of `t` can finish.
  std::future<testsupport::HttpReply> pending;
  {
    TestApp t("bridge-exit");
    pending = std::async(std::launch::async, [&t] { return t.call("test_gate_wait"); });
    std::string waiting;
    for (int i = 0; i < 5000 && waiting != "1"; ++i) {
      // This asks how many calls wait without opening the gate, so the pending call stays
      // unanswered.
      waiting = t.call("test_gate_waiting").body;
      if (waiting != "1") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without this the app could end before the call arrived, and the test would pass without
    // covering a waiting call.
    ASSERT_EQ(waiting, "1");
  }
  // The loop is gone with the call unanswered: its connection just ends.
  EXPECT_NE(pending.get().status, 200);
}

TEST(Bridge, AFailedBlockingStepAnswersTaskFailedAndServingGoesOn) {
  TestApp t("bridge-panic");
  auto r = t.call("test_blocking_panic");
  EXPECT_EQ(r.status, 400);
  auto text = json::parse(r.body).get<std::string>();
  // The text after "at " is a source position that may move, so the prefix and the message are
  // checked separately.
  EXPECT_TRUE(text.starts_with("Task failed: panicked at ")) << text;
  EXPECT_NE(text.find("the blocking step broke"), std::string::npos) << text;
  // Repeated so that damage left by the failure shows: a blocking step and a plain command must
  // both still answer, several times over.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.call("test_blocking").body, "42");
    EXPECT_EQ(t.call("test_null").body, "null");
  }
}

TEST(Bridge, StructuredErrorsTravelAsObjects) {
  TestApp t("bridge-errors");
  auto r = t.call("test_connect_error", R"({"code":"dns"})");
  EXPECT_EQ(r.status, 400);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(json::parse(r.body), (json{{"code", "dns"}, {"message", "no such host"}}));
  // The same command with a missing argument answers a plain text.
  EXPECT_EQ(json::parse(t.call("test_connect_error").body),
            err("code", "test_connect_error", "command test_connect_error missing required key code"));
}
