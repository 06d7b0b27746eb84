#pragma once
// A host's login script: steps that wait for a text in a built-in terminal's output and then
// type a text. The automaton is pure: the shell pump feeds it output and the time, writes what
// it asks to send and shows its stop report. It belongs to one pump and needs no lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sshclient::login_script {

// A step without a limit (or with 0) waits this long; larger limits are capped.
inline constexpr uint32_t kDefaultStepSecs = 10;
inline constexpr uint32_t kMaxStepSecs = 600;
// Output that never matches grows the buffer to this bound, then only its tail is kept.
inline constexpr std::size_t kSeenLimit = 8192;
inline constexpr std::size_t kSeenKeep = 4096;
// An escape sequence cut off at a chunk's end waits for the next chunk up to this length.
inline constexpr std::size_t kHeldEscapeLimit = 256;

struct ScriptStep {
  std::string expect, send;
  std::optional<uint32_t> timeout_secs;
};

// The step's wait in whole seconds.
uint32_t step_limit_secs(const ScriptStep& step);

struct ScriptEvent {
  enum class Kind { send, stopped };
  Kind kind = Kind::send;
  std::string text;  // what to type (its carriage return included), or the stop message

  static ScriptEvent send_text(std::string t) { return {Kind::send, std::move(t)}; }
  static ScriptEvent stopped(std::string m) { return {Kind::stopped, std::move(m)}; }
  bool operator==(const ScriptEvent&) const = default;
};

// How the pump shows a stop report in the terminal: yellow, on a line of its own.
std::string stop_notice(std::string_view message);

class LoginScript {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  explicit LoginScript(std::vector<ScriptStep> steps);

  // Runs as far as the script can without output (steps with nothing to expect).
  std::vector<ScriptEvent> start(TimePoint now);
  // A chunk of decoded terminal text.
  std::vector<ScriptEvent> feed(std::string_view chunk, TimePoint now);
  // Empty, or one stop report once the current step's deadline has passed.
  std::vector<ScriptEvent> check_timeout(TimePoint now);
  void advance(TimePoint now, std::vector<ScriptEvent>& events);

  bool done() const { return current_ >= steps_.size(); }
  bool failed() const { return failed_; }
  // When the pump should call check_timeout next; none while nothing is awaited.
  std::optional<TimePoint> deadline() const { return deadline_; }
  const std::vector<ScriptStep>& steps() const { return steps_; }
  const std::string& seen() const { return seen_; }

 private:
  std::vector<ScriptStep> steps_;
  std::size_t current_ = 0;
  std::string seen_;
  std::string held_;  // the start of an escape sequence that the last chunk cut off
  std::optional<TimePoint> deadline_;
  bool failed_ = false;
};

}  // namespace sshclient::login_script
