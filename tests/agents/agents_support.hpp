#pragma once
// What the agent tests share: the stand-in adapter, a served core with its event socket, and
// waits on the "acp-" events of one agent.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/event_log.hpp"
#include "support/process.hpp"
#include "test_paths.hpp"

namespace agenttest {

using nlohmann::json;

inline std::filesystem::path stand_in() {
  // Steps from the fixtures folder to its sibling "agents". A trailing slash on the constant would
  // make parent_path() drop only the slash.
  return std::filesystem::path(QUENVEL_TEST_FIXTURES).parent_path() / "agents" / "stand_in_agent.py";
}

struct Agents {
  // Members are built in the order they are declared, so core must stay above events, which needs
  // its address and token.
  explicit Agents(const std::string& name) : core(name), events(core.origin(), core.token()) {}
  testsupport::ServedCore core;
  testsupport::EventsClient events;

  testsupport::HttpReply call(const std::string& command, const json& args, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return core.call(command, args.dump(), limit);
  }
  // The agent id, or "" with the failure recorded.
  std::string start(const std::string& session, const std::vector<std::string>& argv, const std::string& cwd,
                    std::string* folder = nullptr) {
    auto r = call("acp_start", {{"sessionId", session}, {"argv", argv}, {"cwd", cwd}});
    EXPECT_EQ(r.status, 200) << r.body;
    // Expectations do not end a function that returns a value, so callers must check for the empty
    // id. On this path *folder is left untouched.
    if (r.status != 200) return "";
    EXPECT_EQ(r.body.find("{\"id\":"), 0u) << r.body;  // the record's own key order
    auto j = json::parse(r.body);
    if (folder) *folder = j["cwd"];
    return j["id"];
  }
  testsupport::HttpReply send(const std::string& id, const json& message) {
    return call("acp_send", {{"id", id}, {"message", message}});
  }
  std::vector<testsupport::Event> of(const std::string& id) {
    std::vector<testsupport::Event> out;
    for (auto& e : events.log().snapshot())
      if (e.name.starts_with("acp-") && e.payload.value("id", "") == id) out.push_back(e);
    return out;
  }
  bool wait(const std::string& id, const std::function<bool(const testsupport::Event&)>& pred,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    return events.log().wait_for(
        [&](const std::vector<testsupport::Event>& all) {
          for (auto& e : all)
            if (e.name.starts_with("acp-") && e.payload.value("id", "") == id && pred(e)) return true;
          return false;
        },
        limit);
  }
  // The exit payload once it came.
  json exit_of(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Stays null if the time runs out. No failure is recorded here, so the caller's own checks
    // have to show it.
    json out;
    wait(id, [&](const testsupport::Event& e) {
      if (e.name != "acp-exit") return false;
      out = e.payload;
      return true;
    }, limit);
    return out;
  }
  json message_with(const std::string& id, const std::string& key) {
    json out;
    EXPECT_TRUE(wait(id, [&](const testsupport::Event& e) {
      if (e.name != "acp-message" || !e.payload["message"].contains(key)) return false;
      out = e.payload["message"];
      return true;
    })) << "no message with " << key;
    return out;
  }
  bool logged(const std::string& id, const std::string& line) {
    return wait(id, [&](const testsupport::Event& e) { return e.name == "acp-log" && e.payload["line"] == line; });
  }
};

// Whether a process is gone (a zombie counts: it runs nothing).
inline bool process_gone(int pid) {
  // Signal 0 delivers nothing and only asks about the pid.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  // In "812 (sh) Z 1" the state is 2 past the last ")". An unreadable file gives an empty line and
  // so false.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

inline bool wait_gone(int pid) {
  // Polls for up to 1500 × 20 ms = 30 s.
  for (int i = 0; i < 1500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The lines of a stand-in's log that start with `word `, without it.
inline std::vector<std::string> noted(const std::filesystem::path& log, const std::string& word) {
  // A missing file gives an empty list, so callers can poll before the log exists. A bare word
  // such as "eof" adds "", which still counts as noted, and the space after the word keeps "read"
  // from matching "ready".
  std::vector<std::string> out;
  std::ifstream f(log);
  for (std::string line; std::getline(f, line);)
    if (line == word) out.push_back("");
    else if (line.starts_with(word + " ")) out.push_back(line.substr(word.size() + 1));
  return out;
}

}  // namespace agenttest
