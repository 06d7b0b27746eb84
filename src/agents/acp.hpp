#pragma once
// Agent-protocol adapters run as child processes, on this computer or on a session's host over
// an exec channel: JSON lines from the page to the process's input, its output lines back as
// events, and its end. The protocol's methods are the page's business.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "agents/acp_frame.hpp"
#include "base/cancel.hpp"
#include "base/guarded.hpp"

namespace shell { class App; class Registrar; class Responder; }
namespace sshclient { class SshSession; }

namespace acp {

inline constexpr const char* kNoCommand = "No agent command";
inline constexpr const char* kNotRunning = "The agent is not running";
inline constexpr const char* kNotObject = "An ACP message must be a JSON object";
inline constexpr const char* kStopped = "Stopped";
inline constexpr const char* kConnectionClosed = "The SSH connection closed";
// Where adapters are installed besides the host's PATH: put in front of PATH at launch, and
// searched after it by detection.
inline constexpr const char* kExtraFolders =
    "$HOME/.local/bin:$HOME/.npm-global/bin:$HOME/.bun/bin:$HOME/.volta/bin:/usr/local/bin";

// Complete lines (each with its line feed) on their way to the agent.
struct InputQueue {
  std::mutex m;
  std::deque<std::string> lines;
  bool sender_gone = false;    // the AgentProcess went: no more lines will come
  bool receiver_gone = false;  // the agent's task ended: lines are refused
  std::function<void()> wake;  // set by the task
};

class AgentProcess {
 public:
  AgentProcess();
  ~AgentProcess();  // closes the input channel
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // A JSON object only, written compact with its keys in ascending byte order, plus LF.
  std::expected<void, std::string> send(const nlohmann::json& message);
  void stop() const { stop_.cancel(); }

  const shell::CancellationToken& stop_token() const { return stop_; }
  const std::shared_ptr<InputQueue>& input() const { return q_; }
  // The reading tasks begin once the agent is registered, so that its exit always finds the
  // entry it removes. Runs the starter once.
  void set_starter(std::function<void()> f) { starter_ = std::move(f); }
  void start();

 private:
  std::shared_ptr<InputQueue> q_;
  shell::CancellationToken stop_;
  std::function<void()> starter_;
};

struct AgentMessage {
  nlohmann::json message;
};
struct AgentLog {
  std::string line;
};
struct AgentExit {
  std::optional<uint32_t> code;
  std::string message;
};
using AgentEvent = std::variant<AgentMessage, AgentLog, AgentExit>;
using Sink = std::shared_ptr<const std::function<void(AgentEvent)>>;

// Frames to the sink: from standard error a message becomes a log line of its compact text.
void deliver(const Sink& sink, std::vector<Frame> frames, bool from_stderr);
void deliver(const Sink& sink, std::optional<Frame> frame, bool from_stderr);

// "acp-message" and "acp-log"; the exit removes the entry first, then "acp-exit".
Sink app_sink(shell::App& app, std::string id);

// The local adapter as a child of its own session with three pipes. Its tasks run on `ex`
// once started.
std::expected<std::shared_ptr<AgentProcess>, std::string> spawn_local(const std::vector<std::string>& argv,
                                                                       const std::string& cwd, Sink sink,
                                                                       boost::asio::any_io_executor ex);

// The adapter on the host, over an exec channel of the session's connection; the command line
// is run as it is.
boost::asio::awaitable<std::expected<std::shared_ptr<AgentProcess>, std::string>> spawn_ssh(
    std::shared_ptr<sshclient::SshSession> session, std::string command_line, Sink sink);

std::string launch_script();
std::string not_supported();
// A leading \\?\ removed (a Windows verbatim prefix); nothing to remove on this system.
std::string strip_verbatim(std::string path);

// The folder check run on the host before an agent starts there.
inline constexpr const char* kFolderCheckScript =
    "p=$(expand \"$1\"); cd -- \"$p\" 2>/dev/null || { echo \"Folder not found: $p\" >&2; exit 3; }; pwd -P";

// Tells every agent process to stop; returns at once, the entries stay.
void shutdown(shell::App& app);

// A record whose key order is part of its form, answered as written.
std::expected<nlohmann::ordered_json, nlohmann::ordered_json> answer_ordered(shell::Responder& r, const nlohmann::ordered_json& j);

void register_commands(shell::Registrar& r);
void register_detect_commands(shell::Registrar& r);

}  // namespace acp

// Agent processes by agent id: the owning session id (recorded only) and the process.
struct AcpState {
  shell::Guarded<std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<acp::AgentProcess>>>>
      agents;
};
