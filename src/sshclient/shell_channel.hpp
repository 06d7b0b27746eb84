#pragma once
// The interactive shell of a connection: one session channel with a pseudo-terminal, its
// environment and the shell (or a command), and the pump that owns the channel afterwards:
// the channel's bytes to the terminal layer, typed input and size changes from a handle, and
// the exit code after the last output.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sshclient/connect.hpp"
#include "sshclient/io.hpp"
#include "sshclient/login_script.hpp"
#include "sshclient/oneshot.hpp"
#include "sshclient/x11.hpp"

namespace sshclient::session {

inline constexpr const char* kTerminalType = "xterm-256color";
inline constexpr uint32_t kNoExitStatus = 255;
inline constexpr auto kReplyLimit = std::chrono::seconds(20);
inline constexpr size_t kPumpReadChunk = 65536;
// libssh may already hold unprocessed packets (the channel's close among them) that the socket
// will never signal again: the pump looks again after this long without a wake-up.
inline constexpr std::chrono::milliseconds kPumpRecheck{100};
// While the output side has no room, the pump asks again this often.
inline constexpr std::chrono::milliseconds kRoomTick{5};

// Shown, not failed, when the server turns X11 forwarding down.
inline constexpr const char* kX11RefusedNotice =
    "\x1b[33mThe server refused X11 forwarding (X11Forwarding may be off in its sshd_config, or xauth "
    "isn't installed).\x1b[0m\r\n";

struct ShellOptions {
  uint32_t columns = 80, rows = 24;
  std::optional<std::string> remote_command;
  // The local X display that the shell's X clients reach; needs `inbound` to route them.
  std::optional<x11::Target> x11;
  std::shared_ptr<forward::Inbound> inbound;
  std::vector<std::pair<std::string, std::string>> environment;
  bool agent_forwarding = false;
  // Waits for texts in the output and types the answers (the host's login script).
  std::vector<login_script::ScriptStep> login_script;
};

// The terminal layer's side of a shell: decoding, the raw switch and the output flow are its
// business; the pump hands over the channel's bytes as they came and shows the text it gets
// back. All run on the pump, one at a time.
struct ShellOutput {
  // The text for one chunk of the channel's bytes (what a login script reads); without one,
  // the bytes as they are.
  std::function<std::string(std::string_view bytes)> decode{};
  // Shows a text: decoded output, a refusal notice, a login script's stop report.
  std::function<void(std::string text)> text{};
  // The bytes that type a login script's text, in the terminal's encoding; without one, as is.
  std::function<std::string(std::string_view text)> encode{};
  // True while the terminal takes more output; without one, always.
  std::function<bool()> room{};
};

// Fired once the pump has written the bytes (or tried to); closed when it ends without them.
using WriteAck = OneShot<bool>;

struct ShellData { std::string bytes; };
struct ShellDataAcked {
  std::string bytes;
  std::shared_ptr<WriteAck> ack;
};
struct ShellResize { uint32_t columns, rows; };
using ShellInput = std::variant<ShellData, ShellDataAcked, ShellResize>;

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
  // The acknowledgement's waits run on `ex`.
  std::expected<std::shared_ptr<WriteAck>, std::string> write_acked(std::string bytes,
                                                                    boost::asio::any_io_executor ex);
  std::expected<void, std::string> resize(uint32_t columns, uint32_t rows);

 private:
  std::expected<void, std::string> push(ShellInput in);
  std::shared_ptr<InputQueue> q_;
};

using ExitFn = std::function<void(uint32_t code)>;

inline constexpr const char* kConnectionClosed = "The SSH connection is closed";

// The text of a failed channel operation: the server's refusal with its reason, the closed
// connection, or libssh's own words.
std::string channel_error(std::string_view what, ssh_session s);

// Repeats a want-reply request until the server answers: true for yes, false for no, or the
// closed or timed-out message. 20 s at most, counted afresh whenever the server sends
// anything else; what it sends meanwhile stays in libssh's channel buffers, in order, for the
// caller's next reads.
boost::asio::awaitable<std::expected<bool, std::string>> wait_reply(connect::Hop& hop,
                                                                     connect::StopSignal& stop,
                                                                     std::function<int()> request,
                                                                     std::optional<connect::TimePoint> limit = std::nullopt);

// Opens the channel on the connection's strand and starts the pump; a failure is a sentence.
boost::asio::awaitable<std::expected<ShellHandle, std::string>> open_shell(
    std::shared_ptr<connect::Connection> conn, ShellOptions options, ShellOutput output, ExitFn on_exit);

}  // namespace sshclient::session
