// Local adapters through the real core and its event socket: the stand-in speaks JSON lines,
// exits, is stopped, and leaves nothing behind.
#include <unistd.h>

#include <thread>

#include "agents/agents_support.hpp"
#include "peers/tools.hpp"

using namespace std::chrono_literals;
using agenttest::json;

namespace {

// The core and its two sessions are made once and shared by the whole suite, so a test tells its
// own events apart only by the agent id it got from start().
class LocalAgents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a_ = new agenttest::Agents("acp-local");
    // The folder lies inside the core's home, so the core must exist first, and "~/proj/sub" in
    // the session without a folder leads to the same place.
    proj_ = new std::filesystem::path(a_->core.home() / "proj");
    std::filesystem::create_directories(*proj_ / "sub");
    open("local-folder", proj_->string());
    open("local-plain", std::nullopt);
  }
  static void TearDownTestSuite() {
    delete a_;
    delete proj_;
  }
  static void open(const std::string& id, std::optional<std::string> dir) {
    json args{{"sessionId", id}, {"host", "localhost"}, {"port", 22}, {"username", ""}, {"startupCommand", "bash"}};
    // With no folder the key is left out altogether instead of being sent empty.
    if (dir) args["defaultDir"] = *dir;
    auto r = a_->call("create_ssh_session", args);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::filesystem::path log_file(const std::string& name) {
    // The pid keeps the logs of separate runs apart, which matters because noted() reads a file
    // from its beginning.
    return a_->core.home() / (name + "-" + std::to_string(::getpid()) + ".log");
  }
  static std::vector<std::string> py(std::vector<std::string> args) {
    // The list is taken by value, so only the copy grows: {"--exit", "3"} becomes {script,
    // "--exit", "3"}.
    args.insert(args.begin(), agenttest::stand_in().string());
    return args;
  }
  static inline agenttest::Agents* a_;
  static inline std::filesystem::path* proj_;
};

}  // namespace

TEST_F(LocalAgents, AnExitByItselfReportsItsCodeAndEndsTheEntry) {
  for (int code : {0, 3}) {
    const auto id = a_->start("local-folder", py({"--exit", std::to_string(code)}), "");
    ASSERT_FALSE(id.empty());
    // The prefix takes 4 of the 40 characters, which leaves 36 for the rest of the id.
    EXPECT_TRUE(id.starts_with("acp-") && id.size() == 40) << id;
    auto exit = a_->exit_of(id);
    // Comparing the dumped text checks the whole payload, so an extra field fails too. Both sides
    // print their keys in sorted order.
    EXPECT_EQ(exit.dump(), json({{"code", code}, {"id", id}, {"message", ""}}).dump());
    // The exit went after its entry: the agent no longer takes messages.
    auto r = a_->send(id, {{"method", "initialize"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "\"The agent is not running\"");
  }
  // Stopping an agent that is not there is no error.
  EXPECT_EQ(a_->call("acp_stop", {{"id", "acp-none"}}).status, 200);
}

TEST_F(LocalAgents, MessagesGoBothWaysAndStandardErrorIsLogged) {
  const auto log = log_file("talk");
  const auto id = a_->start("local-folder", py({"--log", log.string()}), "");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(a_->send(id, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"z", 1}, {"a", 2}}}}).status, 200);
  auto reply = a_->message_with(id, "result");
  EXPECT_EQ(reply["id"], 1);
  // What the agent read (noted before it answered): compact, keys in byte order, one line.
  ASSERT_FALSE(agenttest::noted(log, "read").empty());
  EXPECT_EQ(agenttest::noted(log, "read").front(),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"a":2,"z":1}})");
  for (const char* cue : {"cue/bom", "cue/crlf", "cue/stderr"}) ASSERT_EQ(a_->send(id, {{"method", cue}}).status, 200);
  EXPECT_EQ(a_->message_with(id, "cue")["cue"], "bom");
  // message_with() stops at the first message that has the key, which is the "bom" one, so the
  // second needs a test on its value. The default "" keeps messages without a cue from throwing.
  EXPECT_TRUE(a_->wait(id, [](auto& e) { return e.name == "acp-message" && e.payload["message"].value("cue", "") == "crlf"; }));
  EXPECT_TRUE(a_->logged(id, R"({"on":"stderr"})"));
  // The line on standard error is itself a JSON object, so it could pass for a message. The wait
  // for its log event comes first, otherwise this loop might look before the line had arrived.
  for (const auto& e : a_->of(id)) EXPECT_FALSE(e.name == "acp-message" && e.payload["message"].contains("on"));
  auto bad = a_->send(id, json::array({1, 2}));
  EXPECT_EQ(bad.body, "\"An ACP message must be a JSON object\"");
  // A stop closes its input: this one ends there by itself.
  ASSERT_EQ(a_->call("acp_stop", {{"id", id}}).status, 200);
  auto exit = a_->exit_of(id);
  EXPECT_EQ(exit["message"], "Stopped");
  EXPECT_EQ(exit["code"], 0);
}

TEST_F(LocalAgents, AStopEndsAnAgentThatIgnoresItsInputAndItsChildren) {
  const auto log = log_file("stubborn");
  const auto id = a_->start("local-folder", py({"--ignore-eof", "--log", log.string()}), "");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(a_->send(id, {{"method", "cue/fork"}}).status, 200);
  // The reply shows that the fork has happened, and its pid must be in hand before the stop.
  const int child = a_->message_with(id, "child")["child"];
  // front() on an empty list is undefined, so the note is asserted before it is read.
  ASSERT_FALSE(agenttest::noted(log, "started").empty());
  const int agent = std::stoi(agenttest::noted(log, "started").front());
  ASSERT_EQ(a_->call("acp_stop", {{"id", id}}).status, 200);
  auto exit = a_->exit_of(id);
  EXPECT_EQ(exit["message"], "Stopped");
  EXPECT_FALSE(agenttest::noted(log, "eof").empty());  // its input was closed first
  // The exit event alone is not taken as proof: both pids are polled until they are gone.
  EXPECT_TRUE(agenttest::wait_gone(agent));
  EXPECT_TRUE(agenttest::wait_gone(child));
}

TEST_F(LocalAgents, EveryLineComesBeforeTheExit) {
  const auto id = a_->start("local-folder", py({"--lines", "1000"}), "");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(a_->exit_of(id).is_null());
  // The messages must count 0, 1, 2 up to 999. A lost, repeated or swapped line breaks a
  // comparison, and the total catches lines missing at the end.
  int next = 0;
  bool exited = false;
  for (const auto& e : a_->of(id)) {
    if (e.name == "acp-exit") {
      exited = true;
      continue;
    }
    // Log events count here as well as messages: of() returns every "acp-" event of the agent.
    ASSERT_FALSE(exited) << "after the exit: " << e.payload.dump();
    if (e.name == "acp-message") {
      EXPECT_EQ(e.payload["message"]["params"]["n"], next++);
    }
  }
  EXPECT_EQ(next, 1000);
}

TEST_F(LocalAgents, FoldersAndProgramsAreCheckedBeforeAnythingRuns) {
  // Expected folders are made canonical because the core answers with resolved paths, and a link
  // anywhere above the home would make equal folders differ as text.
  const auto proj = std::filesystem::canonical(*proj_).string();
  const auto home = std::filesystem::canonical(a_->core.home()).string();
  // An empty folder and "~" both mean the session's own folder if it has one, else the home.
  // Blanks around the text are dropped, and "sub/.." folds back to the project folder.
  struct Case {
    std::string session, cwd, folder;
  } cases[] = {
      {"local-folder", "", proj},         {"local-folder", "~", proj},
      {"local-folder", " . ", proj},      {"local-folder", proj + "/sub/..", proj},
      {"local-plain", "", home},          {"local-plain", "~", home},
      {"local-plain", "~/proj/sub", proj + "/sub"},
  };
  for (const auto& c : cases) {
    std::string folder;
    const auto id = a_->start(c.session, py({"--exit", "0"}), c.cwd, &folder);
    EXPECT_EQ(folder, c.folder) << c.session << " " << c.cwd;
    a_->exit_of(id);
  }
  // Each row is refused by acp_start itself, so no agent id and no exit event are involved. A
  // missing program belongs here only locally; on a host the start succeeds and the exit carries
  // 127.
  struct Refused {
    std::string session;
    std::vector<std::string> argv;
    std::string cwd, error;
  } refused[] = {
      {"local-folder", {}, "", "No agent command"},
      {"local-folder", {"  "}, "", "No agent command"},
      {"nobody", {"x"}, "", "Session is not connected"},
      {"local-folder", py({}), "/nope", "Folder not found: /nope (No such file or directory)"},
      {"local-folder", {"/nope/agent"}, "", "Couldn't start /nope/agent: No such file or directory"},
  };
  for (const auto& c : refused) {
    auto r = a_->call("acp_start", {{"sessionId", c.session}, {"argv", c.argv}, {"cwd", c.cwd}});
    EXPECT_EQ(r.status, 400);
    // Errors come back as JSON strings, so the expected text is dumped to get the same quotes and
    // escapes.
    EXPECT_EQ(r.body, json(c.error).dump());
  }
}
