#pragma once
// The frame shared by serial and telnet terminals: the registry entry through which the session
// commands queue input and size changes (map 6), and the worker's side with its input channel,
// cancellation token and events. Output goes out as one event per decoded piece, without the
// output flow, so a pause of the page does not hold it back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "registry/conn.hpp"
#include "terminal/pty.hpp"

struct AppState;
namespace shell { class App; }

namespace rawterm {

struct RawInput {
  enum class Kind { Data, Resize };
  Kind kind = Kind::Data;
  std::string data;        // Data: bytes already encoded by the caller
  uint16_t cols = 0, rows = 0;  // Resize
};

// Unbounded, many senders and one receiver. It ends for the receiver once every sender is gone
// and the queue is empty; a send fails once the receiver is gone.
class InputChannel {
 public:
  enum class Poll { Item, Empty, Ended };

  bool send(RawInput in);
  // Blocks until an item arrives or the channel ends (nothing).
  std::optional<RawInput> receive();
  Poll try_receive(RawInput& out);
  // Runs after every send and at the channel's end, on the sender's thread.
  void on_wake(std::function<void()> wake);

  void senders_gone();
  void receiver_gone();

 private:
  void wake(std::unique_lock<std::mutex>& lk);
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<RawInput> queue_;
  bool senders_gone_ = false, receiver_gone_ = false;
  std::shared_ptr<std::function<void()>> wake_;
};

using Alive = std::shared_ptr<std::atomic<bool>>;

// The value of map 6. Dropping the last share ends the channel for the worker.
class RawTerminal : public conn::TerminalBackend {
 public:
  RawTerminal(std::shared_ptr<InputChannel> input, Alive alive, shell::CancellationToken token)
      : input_(std::move(input)), alive_(std::move(alive)), token_(std::move(token)) {}
  ~RawTerminal() override;

  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> resize(uint16_t cols, uint16_t rows) override;
  // Ends the session without its exit event: clears the alive flag and cancels the token.
  void terminate() override;

  const Alive& alive() const { return alive_; }

 private:
  std::shared_ptr<InputChannel> input_;
  Alive alive_;
  shell::CancellationToken token_;
};

// The payload of "pty-exit-" + id: {"code", "uptimeMs"}, as for every terminal.
using ExitPayload = PtyExitPayload;

// Emits a session's events; clones share the alive flag and may be used from several threads.
class SessionEvents {
 public:
  SessionEvents(shell::App* app, AppState* state, std::string session_id, Alive alive);

  // "pty-output-" + id, only for non-empty text while the session is alive.
  void output(const std::string& text) const;
  // Ends the session once: removes its own entry and emits "pty-exit-" + id.
  void exit(uint32_t code) const;
  bool is_alive() const { return alive_->load(); }
  const std::string& session_id() const { return id_; }

 private:
  shell::App* app_;
  AppState* state_;
  std::string id_;
  Alive alive_;
  std::chrono::steady_clock::time_point started_;
  bool can_emit_output_, can_emit_exit_;
};

// What registration hands to the worker. Dropping it ends the receiving side of the channel.
class RawSession {
 public:
  RawSession(SessionEvents events, std::shared_ptr<InputChannel> input, shell::CancellationToken token)
      : events_(std::move(events)), input_(std::move(input)), token_(std::move(token)) {}
  ~RawSession();
  RawSession(RawSession&&) = default;
  RawSession& operator=(RawSession&&) = default;

  SessionEvents events() const { return events_; }
  void output(const std::string& text) const { events_.output(text); }
  void exit(uint32_t code) const { events_.exit(code); }
  InputChannel& input() { return *input_; }
  const shell::CancellationToken& token() const { return token_; }

 private:
  SessionEvents events_;
  std::shared_ptr<InputChannel> input_;
  shell::CancellationToken token_;
};

std::expected<RawSession, std::string> register_terminal(shell::App& app, AppState& state,
                                                         const std::string& session_id);
std::shared_ptr<RawTerminal> get(AppState& state, const std::string& session_id);
// Removes and stops the session's terminal; no event.
void close(AppState& state, const std::string& session_id);

}  // namespace rawterm
