#pragma once
// Pseudo-terminal sessions: start, registry record, input, resize and close.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "registry/conn.hpp"
#include "terminal/output_flow.hpp"
#include "platform/pty.hpp"
#include "terminal/prompt_responder.hpp"
#include "sshclient/x11.hpp"
#include "terminal/terminal_io.hpp"

struct AppState;
namespace shell { class App; class Registrar; }

namespace conn {

// The session's terminal in the fixed order (map 3, map 6, then map 1) handed to `use`; map 1
// stays locked while `use` runs. "Session is not running" when no map holds the id.
std::expected<void, std::string> with_terminal(
    AppState& state, const std::string& session_id,
    const std::function<std::expected<void, std::string>(TerminalBackend&)>& use);

}  // namespace conn

// The value of map 1: a local shell or a System OpenSSH terminal.
struct PtyProcess : conn::TerminalBackend {
  std::shared_ptr<platform::PtyChild> child;  // writer, resize handle and killer
  // Cleared before a deliberate kill, so the exit handling leaves the registry alone.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  // Serializes typed input, raw bytes and prompt answers into the console.
  std::shared_ptr<std::mutex> writer = std::make_shared<std::mutex>();

  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> resize(uint16_t cols, uint16_t rows) override;
  // Clears the alive flag and kills the child; a failure to kill is ignored.
  void terminate() override;
};

// The checked arguments of `create_ssh_session`.
struct SessionRequest {
  std::string session_id;
  std::string host;
  uint16_t port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> key_passphrase;
  std::optional<std::string> default_dir;
  std::optional<std::string> startup_command;
  std::optional<uint16_t> cols;
  std::optional<uint16_t> rows;
  ssh_extras::SshOptions options;  // read once, at the bridge
  std::optional<std::string> backend;  // "openssh" asks for the system client
  std::optional<std::string> persistent_session;  // tmux or screen session kept on the host
  std::optional<sshclient::x11::Target> x11;  // the local X display to forward to
};

struct SessionInfo {
  std::string id;
  std::string host;
  uint16_t port = 22;
  std::string username;
  std::optional<nlohmann::ordered_json> auth_method;
  std::vector<std::string> auth_notes;
};
void to_json(nlohmann::ordered_json& j, const SessionInfo& s);

struct PtyExitPayload {
  std::optional<uint32_t> code;
  uint64_t uptime_ms = 0;
};
void to_json(nlohmann::json& j, const PtyExitPayload& p);

namespace pty {

// What the reader takes from the master before one hand-off: a busy terminal's reads of a few
// KiB each are gathered up to this.
inline constexpr std::size_t kReadChunk = 131072;
inline constexpr uint16_t kDefaultRows = 24;
inline constexpr uint16_t kDefaultCols = 80;
// After the child has exited, output that stays away this long means the end, even when a
// background process still holds the terminal open.
inline constexpr std::chrono::milliseconds kExitIdle{100};

using conn::kNotRunning;

// Event names may hold only ASCII letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

std::optional<std::string> non_empty(const std::optional<std::string>& text);

// Starts the session's output flow, emitting "pty-output-" + id while `alive` is set.
std::expected<output_flow::OutputSink, std::string> output_sink(
    shell::App& app, const std::string& session_id, std::shared_ptr<std::atomic<bool>> alive);

using OutputFn = std::function<void(std::string text)>;
using ExitFn = std::function<void(std::optional<uint32_t> code)>;

// Starts a command in a pseudo-terminal with a reader and a waiter thread. `on_output` runs on
// the reader with every non-empty decoded chunk; `on_exit` once on the waiter, after the
// reader has seen the end of the output.
std::expected<PtyProcess, std::string> spawn_process(const platform::PtySpawn& command,
                                                     std::shared_ptr<std::atomic<bool>> alive,
                                                     terminal_io::TextStream stream,
                                                     OutputFn on_output, ExitFn on_exit);
// As above; the reader also hands every chunk to `responder` and types its answers.
std::expected<PtyProcess, std::string> spawn_process(const platform::PtySpawn& command,
                                                     std::shared_ptr<std::atomic<bool>> alive,
                                                     terminal_io::TextStream stream,
                                                     PromptResponder responder,
                                                     OutputFn on_output, ExitFn on_exit);

std::expected<SessionInfo, std::string> create_pty_session(shell::App& app,
                                                           const SessionRequest& request,
                                                           AppState& state);

// Ends everything that belongs to a session id and removes it from the registry, in a fixed
// order. Never waits for a remote end; a poisoned map is passed over.
void close_session(AppState& state, const std::string& session_id);
// Closes every registered session at application exit; the returned task says the goodbyes of
// the built-in connections among them within their limit (none when there are none).
std::optional<boost::asio::awaitable<void>> close_all_sessions(AppState& state);

// Steps of closing, also taken alone when a new session takes an id over from another back end.
void cancel_pending_connect(AppState& state, const std::string& session_id);
void end_builtin_terminal(AppState& state, const std::string& session_id);
void end_process(AppState& state, const std::string& session_id);
void drop_host_record(AppState& state, const std::string& session_id);

std::expected<void, std::string> send_terminal_input(AppState& state, const std::string& id,
                                                     std::string_view text);
std::expected<void, std::string> execute_agent_script(AppState& state, const std::string& id,
                                                      std::string_view script);
std::expected<void, std::string> resize_pty(AppState& state, const std::string& id,
                                            uint16_t cols, uint16_t rows);

void register_commands(shell::Registrar& r);

}  // namespace pty
