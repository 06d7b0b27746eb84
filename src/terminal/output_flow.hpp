#pragma once
// The output flow of one terminal session: a text buffer and a thread of its own that turns
// many small pushes into few large batches. The first output goes out at once; after that a
// batch leaves when the interval has passed or a full batch waits; batches are cut back to a
// character boundary. Blocking producers wait while the buffer is at its cap; the page may
// pause the flow for a renewable lease. Then-callbacks run after everything pushed before them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class Registrar;
}

namespace output_flow {

using TimePoint = std::chrono::steady_clock::time_point;

// The flow's time source. The steady clock in the product; tests drive their own.
class FlowClock {
 public:
  virtual ~FlowClock() = default;
  virtual TimePoint now() = 0;
  // Waits on cv until woken or `deadline` (none: no limit) has passed on this clock.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                    std::optional<TimePoint> deadline) = 0;
};
std::shared_ptr<FlowClock> steady_clock();

struct FlowSettings {
  std::size_t batch_size;
  std::size_t buffer_cap;
  std::chrono::milliseconds batch_interval;
  std::chrono::milliseconds pause_lease;
  std::shared_ptr<FlowClock> clock = steady_clock();
};

inline constexpr std::size_t kTerminalBatchSize = 131072;   // 128 KiB
inline constexpr std::size_t kTerminalBufferCap = 524288;   // 512 KiB
inline constexpr std::chrono::milliseconds kTerminalBatchInterval{8};
inline constexpr std::chrono::milliseconds kTerminalPauseLease{2000};
// Blocked producers recheck this often, so a missed wake-up costs little.
inline constexpr std::chrono::milliseconds kRoomRecheck{100};

FlowSettings terminal_settings();

using EmitFn = std::function<void(std::string batch)>;

struct State {
  std::string buffer;  // whole UTF-8 characters
  std::vector<std::function<void()>> thens;
  std::optional<TimePoint> last_batch;
  std::optional<TimePoint> paused_until;
  bool closed = false;
  bool finished = false;
  bool emitting = false;  // a batch is out with the emitter; the next waits for it
};

struct Shared {
  Shared(FlowSettings s, EmitFn e) : settings(std::move(s)), emit(std::move(e)) {}
  std::mutex m;
  State st;
  const FlowSettings settings;
  const EmitFn emit;
  std::condition_variable wake;
  std::condition_variable room;
};

// Closes the flow when the last handle that shares it is gone.
struct CloseGuard {
  explicit CloseGuard(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  ~CloseGuard();
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;
  std::shared_ptr<Shared> shared;
};

class OutputSink {
 public:
  OutputSink(std::shared_ptr<Shared> s, std::shared_ptr<CloseGuard> g)
      : shared_(std::move(s)), guard_(std::move(g)) {}
  void push(std::string text);  // never waits
  // Waits while the buffer is at its cap. Into an idle flow it hands the text to the emitter
  // itself, on the caller's thread: a keystroke's echo skips the flow thread's wake-up.
  void push_blocking(std::string text);
  bool has_room() const;
  // Runs `fn` exactly once, after everything pushed before it was handed to the emitter.
  void then(std::function<void()> fn);

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<CloseGuard> guard_;
};

// Starts a flow registered under the session id; fails only when its thread cannot start.
std::expected<OutputSink, std::string> start_with(const std::string& session_id,
                                                  FlowSettings settings, EmitFn emit);

// The session's flow no longer answers to its id (the session closed); it drains on its own.
void forget(const std::string& session_id);

// Body of `set_terminal_output_paused`: never fails.
void set_terminal_output_paused(const std::string& session_id, bool paused);
void register_commands(shell::Registrar& r);  // output_flow_commands.cpp

// Where a batch of at most `limit` bytes of `text` must end: a character boundary.
std::size_t cut_point(const std::string& text, std::size_t limit);

// One pass of the flow thread, as a pure decision on the state at `now` (after an expired
// lease was cleared with expire_lease).
struct Action {
  enum class Kind { Emit, RunThens, Wait, End } kind;
  std::optional<TimePoint> until;  // Wait: the deadline, none for no limit
};
void expire_lease(State& st, TimePoint now);
Action decide(const State& st, const FlowSettings& settings, TimePoint now);
// Whether a push that took the buffer from `before` to `after` bytes can change what the flow
// thread decides: only a first byte or a batch filled. Other pushes leave it asleep until its
// own deadline, which costs a busy terminal one wake-up per batch instead of one per read.
bool wakes(std::size_t before, std::size_t after, const FlowSettings& settings);
// Takes the next batch out of the buffer and notes the time.
std::string take_batch(State& st, const FlowSettings& settings, TimePoint now);

}  // namespace output_flow
