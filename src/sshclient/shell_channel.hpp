#pragma once
#include <chrono>
// The interactive shell of a connection: one session channel with a pseudo-terminal, its
// environment and the shell (or a command), and the pump that owns the channel afterwards:
// output through the decoder to a callback, typed input and size changes from a handle, and
// the exit code after the last output.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sshclient/connect.hpp"

namespace sshclient::session {

inline constexpr const char* kTerminalType = "xterm-256color";
inline constexpr uint32_t kNoExitStatus = 255;
inline constexpr auto kReplyLimit = std::chrono::seconds(20);
inline constexpr size_t kPumpReadChunk = 65536;
// libssh may already hold unprocessed packets (the channel's close among them) that the socket
// will never signal again: the pump looks again after this long without a wake-up.
inline constexpr std::chrono::milliseconds kPumpRecheck{100};

struct ShellOptions {
  uint32_t columns = 80, rows = 24;
  std::optional<std::string> remote_command;
  std::vector<std::pair<std::string, std::string>> environment;
  bool agent_forwarding = false;
  std::optional<std::string> decoder_session_id;
};

struct ShellData { std::string bytes; };
struct ShellResize { uint32_t columns, rows; };
using ShellInput = std::variant<ShellData, ShellResize>;

// The queue between any thread and the pump.
struct InputQueue {
  std::mutex m;
  std::deque<ShellInput> items;
  bool sender_gone = false, pump_gone = false;
  std::function<void()> wake;  // set by the pump; posts to its strand
};

// The sending end; dropping the last copy asks the pump to close the channel.
class ShellHandle {
 public:
  ShellHandle() = default;  // not connected to any pump
  explicit ShellHandle(std::shared_ptr<InputQueue> q);
  ~ShellHandle();
  ShellHandle(ShellHandle&&) = default;
  ShellHandle& operator=(ShellHandle&&) = default;
  std::expected<void, std::string> write(std::string bytes);
  std::expected<void, std::string> resize(uint32_t columns, uint32_t rows);

 private:
  std::expected<void, std::string> push(ShellInput in);
  std::shared_ptr<InputQueue> q_;
};

using OutputFn = std::function<void(std::string text)>;
using ExitFn = std::function<void(uint32_t code)>;

// Opens the channel on the connection's strand and starts the pump; a failure is a sentence.
boost::asio::awaitable<std::expected<ShellHandle, std::string>> open_shell(
    std::shared_ptr<connect::Connection> conn, ShellOptions options, OutputFn on_output, ExitFn on_exit);

}  // namespace sshclient::session
