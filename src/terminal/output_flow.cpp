/*
 * Gathers a session's output text into batches and hands them to an emit callback at a limited
 * rate. Text enters through an OutputSink into a buffer guarded by the flow's mutex, and a thread
 * per flow repeatedly asks what to do next: wait, emit, run callbacks or end. A blocking push may
 * emit directly when the flow is idle, and a flag in the shared state keeps the two emitters
 * apart. Pausing is a lease that runs out by itself, and dropping the close guard lets the flow
 * drain before it ends.
 */
#include "terminal/output_flow.hpp"

#include <system_error>
#include <thread>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "base/fatal.hpp"
#include "base/guarded.hpp"

namespace output_flow {

namespace {

class SteadyClock final : public FlowClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  // Waits without a predicate, so it may return early; the flow's loop makes its decision afresh
  // after each wait.
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
            std::optional<TimePoint> deadline) override {
    if (deadline) cv.wait_until(lk, *deadline);
    else cv.wait(lk);
  }
};

using FlowMap = std::unordered_map<std::string, std::weak_ptr<Shared>>;
// Allocated once and not destroyed, so detached flow threads can still use it while the program
// exits. The weak pointers keep the registry from holding a finished flow alive.
shell::Guarded<FlowMap>& flows() {
  static auto* map = new shell::Guarded<FlowMap>();
  return *map;
}

void run(const std::shared_ptr<Shared>& sh) {
  const auto& cfg = sh->settings;
  auto& clock = *cfg.clock;
  std::unique_lock lk(sh->m);
  auto& st = sh->st;
  for (;;) {
    const TimePoint now = clock.now();
    // Has to precede decide(), which can't change the state and takes a set `paused_until` as
    // still paused.
    expire_lease(st, now);
    const Action a = decide(st, cfg, now);
    switch (a.kind) {
      case Action::Kind::End:
        return;
      case Action::Kind::Wait:
        clock.wait(sh->wake, lk, a.until);
        break;
      case Action::Kind::RunThens: {
        // Taken out before the lock is released, so a callback may push or call then() without
        // deadlock. Callbacks added meanwhile wait for a later round.
        auto run_now = std::move(st.thens);
        st.thens.clear();
        lk.unlock();
        for (auto& fn : run_now) fn();
        lk.lock();
        break;
      }
      case Action::Kind::Emit: {
        std::string batch = take_batch(st, cfg, now);
        // Set before unlocking, so that no other thread emits during the callback and batches keep
        // their order.
        st.emitting = true;
        lk.unlock();
        sh->room.notify_all();
        sh->emit(std::move(batch));
        lk.lock();
        st.emitting = false;
        break;
      }
    }
  }
}

// Marks the flow finished, which releases blocked pushers and makes later pushes drop their text,
// then runs the callbacks still waiting.
void finish(const std::shared_ptr<Shared>& sh, const std::string& session_id) {
  std::vector<std::function<void()>> late;
  {
    std::lock_guard lk(sh->m);
    sh->st.finished = true;
    late.swap(sh->st.thens);
  }
  sh->room.notify_all();
  for (auto& fn : late) fn();
  (void)flows().with([&](FlowMap& m) {
    auto it = m.find(session_id);
    // The id may already belong to a newer flow, whose entry must stay.
    if (it != m.end() && it->second.lock() == sh) m.erase(it);
  });
}

}  // namespace

std::shared_ptr<FlowClock> steady_clock() {
  static auto clock = std::make_shared<SteadyClock>();
  return clock;
}

FlowSettings terminal_settings() {
  return {kTerminalBatchSize, kTerminalBufferCap, kTerminalBatchInterval, kTerminalPauseLease,
          steady_clock()};
}

// Moves the cut back to the start of a UTF-8 character. With limit 4, "abc€d" has a continuation
// byte at index 4, so the cut falls at 3. The minimum of 4 ensures that valid UTF-8 yields at
// least one whole character.
std::size_t cut_point(const std::string& text, std::size_t limit) {
  std::size_t pos = limit < 4 ? 4 : limit;
  if (pos >= text.size()) return text.size();
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

void expire_lease(State& st, TimePoint now) {
  if (st.paused_until && *st.paused_until <= now) st.paused_until.reset();
}

Action decide(const State& st, const FlowSettings& cfg, TimePoint now) {
  using K = Action::Kind;
  if (st.emitting) return {K::Wait, {}};  // its emitter wakes the flow when done
  const bool paused = st.paused_until.has_value();
  // A close or a waiting callback overrides both the pause and the batch interval, so the buffer
  // is emptied without delay.
  const bool urgent = st.closed || !st.thens.empty();
  // Callbacks run only once the buffer is empty, after the text pushed before them, and the flow
  // ends only when none are left.
  if (st.buffer.empty()) {
    if (!st.thens.empty()) return {K::RunThens, {}};
    if (st.closed) return {K::End, {}};
    return {K::Wait, st.paused_until};
  }
  const bool may_emit = !paused || urgent;
  // The first batch has no predecessor and need not wait for the interval.
  if (!st.last_batch || now >= *st.last_batch + cfg.batch_interval)
    return may_emit ? Action{K::Emit, {}} : Action{K::Wait, st.paused_until};
  if (urgent) return {K::Emit, {}};
  if (paused) return {K::Wait, st.paused_until};
  if (st.buffer.size() >= cfg.batch_size) return {K::Emit, {}};
  return {K::Wait, *st.last_batch + cfg.batch_interval};
}

// Tells whether a push must wake the flow. With a batch size of 100, 0 to 10 and 50 to 120 do; 10
// to 50 does not, since the flow already has its deadline.
bool wakes(std::size_t before, std::size_t after, const FlowSettings& cfg) {
  return before == 0 || (before < cfg.batch_size && after >= cfg.batch_size);
}

std::string take_batch(State& st, const FlowSettings& cfg, TimePoint now) {
  std::string batch;
  if (st.buffer.size() > cfg.batch_size) {
    const std::size_t cut = cut_point(st.buffer, cfg.batch_size);
    batch.assign(st.buffer, 0, cut);
    st.buffer.erase(0, cut);
  } else {
    batch.swap(st.buffer);  // the whole buffer leaves without a copy
  }
  st.last_batch = now;
  return batch;
}

// Closing only sets a flag; the flow thread still emits what is buffered before it ends.
CloseGuard::~CloseGuard() {
  {
    std::lock_guard lk(shared->m);
    shared->st.closed = true;
  }
  shared->wake.notify_all();
}

// Does not wait for room, so the buffer can grow past its cap this way.
void OutputSink::push(std::string text) {
  if (text.empty()) return;
  bool wake;
  {
    std::lock_guard lk(shared_->m);
    if (shared_->st.finished) return;
    const std::size_t before = shared_->st.buffer.size();
    shared_->st.buffer.append(text);
    wake = wakes(before, shared_->st.buffer.size(), shared_->settings);
  }
  if (wake) shared_->wake.notify_all();
}

void OutputSink::push_blocking(std::string text) {
  if (text.empty()) return;
  std::unique_lock lk(shared_->m);
  for (;;) {
    if (shared_->st.finished) return;
    const std::size_t before = shared_->st.buffer.size();
    // Tests the size before appending, so one push may take the buffer over the cap; the next one
    // then waits.
    if (before < shared_->settings.buffer_cap) {
      if (before == 0) shared_->st.buffer = std::move(text);
      else shared_->st.buffer.append(text);
      auto& st = shared_->st;
      const auto& cfg = shared_->settings;
      const TimePoint now = cfg.clock->now();
      expire_lease(st, now);
      // Emits on the caller's thread only if nothing was buffered, being emitted or waiting as a
      // callback, so no earlier text is overtaken.
      if (before == 0 && !st.emitting && st.thens.empty() &&
          decide(st, cfg, now).kind == Action::Kind::Emit) {
        std::string batch = take_batch(st, cfg, now);
        st.emitting = true;
        lk.unlock();
        shared_->emit(std::move(batch));
        lk.lock();
        st.emitting = false;
        lk.unlock();
        shared_->wake.notify_all();  // what came meanwhile, then-callbacks, a close
        shared_->room.notify_all();
        return;
      }
      const bool wake = wakes(before, st.buffer.size(), cfg);
      lk.unlock();
      if (wake) shared_->wake.notify_all();
      return;
    }
    // The timeout limits how long a missed notification could hold the caller up.
    shared_->room.wait_for(lk, kRoomRecheck);
  }
}

bool OutputSink::has_room() const {
  std::lock_guard lk(shared_->m);
  // A finished flow reports room, so a caller doesn't wait for space that would no longer matter.
  return shared_->st.finished || shared_->st.buffer.size() < shared_->settings.buffer_cap;
}

void OutputSink::then(std::function<void()> fn) {
  {
    std::lock_guard lk(shared_->m);
    if (!shared_->st.finished) {
      shared_->st.thens.push_back(std::move(fn));
      // A moved-from function may still test as set, so it is cleared explicitly. Below, a set
      // `fn` means that the flow had finished and the callback runs on this thread.
      fn = nullptr;
    }
  }
  if (fn) fn();
  else shared_->wake.notify_all();
}

std::expected<OutputSink, std::string> start_with(const std::string& session_id,
                                                  FlowSettings settings, EmitFn emit) {
  auto sh = std::make_shared<Shared>(std::move(settings), std::move(emit));
  (void)flows().with([&](FlowMap& m) { m.insert_or_assign(session_id, sh); });
  try {
    std::thread([sh, session_id] {
      // Exceptions are caught here so that finish() still runs and blocked pushers are let go.
      std::string failed = shell::catch_panic([&] { run(sh); });
      if (!failed.empty()) spdlog::warn("output_flow: flow of {} failed", session_id);
      finish(sh, session_id);
    }).detach();
  } catch (const std::system_error& e) {
    (void)flows().with([&](FlowMap& m) {
      auto it = m.find(session_id);
      if (it != m.end() && it->second.lock() == sh) m.erase(it);
    });
    return std::unexpected(std::string("Failed to start the output thread: ") + e.what());
  }
  return OutputSink(sh, std::make_shared<CloseGuard>(sh));
}

// Removes only the registry entry; the flow itself keeps running, but can't be paused by its id
// any more.
void forget(const std::string& session_id) {
  (void)flows().with([&](FlowMap& m) { m.erase(session_id); });
}

void set_terminal_output_paused(const std::string& session_id, bool paused) {
  auto found = flows().with([&](FlowMap& m) -> std::shared_ptr<Shared> {
    auto it = m.find(session_id);
    return it == m.end() ? nullptr : it->second.lock();
  });
  if (!found || !*found) return;
  auto& sh = **found;
  {
    std::lock_guard lk(sh.m);
    // Each call to pause starts a new lease, so a caller that wants a longer pause must repeat it
    // before the lease runs out.
    if (paused) sh.st.paused_until = sh.settings.clock->now() + sh.settings.pause_lease;
    else sh.st.paused_until.reset();
  }
  // Needed after either change, since the thread may be waiting on a deadline computed from the
  // old state.
  sh.wake.notify_all();
}

}  // namespace output_flow
