/*
 * Checks how terminal output is collected into batches, paced, paused and handed to an emitter.
 * The first tests call the decision functions directly on a hand-made State and pass in the time,
 * so they need no threads or sleeps. The later ones start real flows: bytes go in through push or
 * push_blocking, wait in the flow's buffer and come out at a Sink, on which the test waits. A
 * then-callback marks the point where everything pushed before it has been emitted. Pausing goes
 * by id, so each test uses an id of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "terminal/output_flow.hpp"

using namespace output_flow;
using namespace std::chrono_literals;
using Act = Action::Kind;

namespace {

FlowSettings settings() { return terminal_settings(); }
// A fixed instant to which the cases add offsets, so that no expected deadline depends on the real
// clock.
const TimePoint t0 = TimePoint(std::chrono::hours(1));

// Batches handed to the emitter, in order.
struct Sink {
  // Guards batches and bytes, because the emitter may run on the flow's thread or on a producer's
  // while the test reads them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> batches;
  std::size_t bytes = 0;
  // The returned function keeps a pointer to this Sink, so the Sink must outlive the flow. The
  // tests declare it before the flow, which destroys it afterwards.
  EmitFn fn() {
    return [this](std::string b) {
      std::lock_guard lk(m);
      // The size is read before the move, since a moved-from string has no dependable length.
      bytes += b.size();
      batches.push_back(std::move(b));
      cv.notify_all();
    };
  }
  template <class P>
  bool wait(P pred) {
    std::unique_lock lk(m);
    // The predicate runs with m held, so it may read batches and bytes directly but must not lock
    // m itself. The result is false if it still fails after 30 seconds.
    return cv.wait_for(lk, 30s, pred);
  }
};

}  // namespace

// Each row gives a state, a time and the expected action. A waiting row also names the moment to
// wake, or none when only new input can change things. With the last batch at t0, the interval
// ends at t0 + 8ms: at 3 ms the answer is to wait until then, at exactly 8 ms it is to emit.
TEST(OutputFlow, DecisionsFollowTheIntervalThePauseAndUrgency) {
  const auto cfg = settings();
  struct Case {
    const char* what;
    State st;
    TimePoint now;
    Act kind;
    std::optional<TimePoint> until;
  };
  auto with = [](std::string buf, std::optional<TimePoint> last, std::optional<TimePoint> pause,
                 bool closed = false, int thens = 0) {
    State s;
    s.buffer = std::move(buf);
    s.last_batch = last;
    s.paused_until = pause;
    s.closed = closed;
    // The callbacks do nothing, because these rows check how their presence changes the decision
    // and never run them.
    for (int i = 0; i < thens; ++i) s.thens.push_back([] {});
    return s;
  };
  // Exactly one batch size already counts as full, which is why that row emits 1 ms after the last
  // batch instead of at 8 ms.
  const std::string full(kTerminalBatchSize, 'x');
  Case cases[] = {
      {"first output at once", with("0123456789", {}, {}), t0, Act::Emit, {}},
      {"inside the interval waits for its end", with("ab", t0, {}), t0 + 3ms, Act::Wait, t0 + 8ms},
      {"interval passed", with("ab", t0, {}), t0 + 8ms, Act::Emit, {}},
      {"a full batch does not wait", with(full, t0, {}), t0 + 1ms, Act::Emit, {}},
      {"paused holds a full batch", with(full, t0, t0 + 2s), t0 + 1ms, Act::Wait, t0 + 2s},
      {"paused holds the first output", with("a", {}, t0 + 2s), t0, Act::Wait, t0 + 2s},
      {"paused but closed drains", with("a", t0, t0 + 2s, true), t0 + 1ms, Act::Emit, {}},
      {"paused but a then-callback waits", with("a", t0, t0 + 2s, false, 1), t0 + 1ms, Act::Emit, {}},
      {"empty with callbacks runs them", with("", t0, t0 + 2s, false, 1), t0, Act::RunThens, {}},
      {"empty and closed ends", with("", t0, {}, true), t0, Act::End, {}},
      {"empty waits without a limit", with("", t0, {}), t0, Act::Wait, {}},
      {"empty and paused waits for the lease", with("", t0, t0 + 2s), t0, Act::Wait, t0 + 2s},
  };
  for (auto& c : cases) {
    // Expiry is a step of its own that edits the state, so it comes before the decision. In these
    // rows a pause ends at t0 + 2s and the time is at most t0 + 8ms, so no lease runs out here.
    expire_lease(c.st, c.now);
    auto a = decide(c.st, cfg, c.now);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.until, c.until) << c.what;
  }
}

TEST(OutputFlow, LeaseRunsOutByItselfAndRenewalExtendsIt) {
  const auto cfg = settings();
  State st;
  st.buffer = "held";
  st.last_batch = t0;
  st.paused_until = t0 + cfg.pause_lease;  // paused at t0
  // The lease lasts two seconds, so one millisecond before its end the buffer is still held,
  // although the batch interval is long over.
  expire_lease(st, t0 + 1999ms);
  EXPECT_EQ(decide(st, cfg, t0 + 1999ms).kind, Act::Wait);
  // The renewal moves the end from t0 + 2s to t0 + 3s, so the check at the old end must still
  // wait.
  st.paused_until = t0 + 1s + cfg.pause_lease;  // renewed a second later
  expire_lease(st, t0 + 2s);
  EXPECT_EQ(decide(st, cfg, t0 + 2s).kind, Act::Wait);
  // The end itself counts as expired: at exactly t0 + 3s the pause is cleared and the held text
  // may go.
  expire_lease(st, t0 + 3s);
  EXPECT_FALSE(st.paused_until);
  EXPECT_EQ(decide(st, cfg, t0 + 3s).kind, Act::Emit);
}

TEST(OutputFlow, BatchesAreCutAtCharacterBoundaries) {
  const auto cfg = settings();
  State st;
  // 300 KiB is 307,200 bytes: two batches of 131,072 leave 45,056 for the third. The loop ends
  // because take_batch removes what it returns from the buffer.
  st.buffer.assign(300 * 1024, 'a');
  std::vector<std::size_t> sizes;
  while (!st.buffer.empty()) sizes.push_back(take_batch(st, cfg, t0).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{131072, 131072, 45056}));

  // A full batch of 131,072 bytes would take the first byte of the three-byte character, so the
  // cut moves back to 131,071 and the character stays whole at the front of the buffer.
  st.buffer.assign(131071, 'b');
  st.buffer += "\xE2\x82\xAC";  // a 3-byte character starting at 131,071
  st.buffer += "tail";
  EXPECT_EQ(take_batch(st, cfg, t0).size(), 131071u);
  EXPECT_TRUE(st.buffer.starts_with("\xE2\x82\xAC"));
  // take_batch also records the time it was given, and the next interval is counted from there.
  EXPECT_EQ(st.last_batch, t0);
  // A limit of 4 falls inside the second character, which covers bytes 3 to 5, so the cut goes
  // back to 3.
  EXPECT_EQ(cut_point("\xE2\x82\xAC\xE2\x82\xAC", 4), 3u);
}

TEST(OutputFlow, DeliversEverythingInOrderThenRunsCallbacks) {
  Sink sink;
  auto out = start_with("flow-order", settings(), sink.fn());
  ASSERT_TRUE(out);
  out->push("0123456789");
  // Waiting here keeps the first batch apart from the pieces below, so its content can be compared
  // exactly.
  ASSERT_TRUE(sink.wait([&] { return sink.batches.size() == 1; }));
  EXPECT_EQ(sink.batches[0], "0123456789");

  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    // Each piece holds a two-byte character, so a batch cut in the wrong place or a lost byte
    // would show in the comparison.
    std::string piece = std::to_string(i) + "\xC3\xA9,";
    expected += piece;
    out->push_blocking(piece);
  }
  std::atomic<std::size_t> seen_at_then{0};
  // The callback notes how many bytes had been emitted when it ran: the 10 digits of the first
  // push plus all the pieces.
  out->then([&] {
    std::lock_guard lk(sink.m);
    seen_at_then = sink.bytes;
  });
  ASSERT_TRUE(sink.wait([&] { return seen_at_then.load() != 0; }));
  EXPECT_EQ(seen_at_then.load(), 10 + expected.size());
  std::string got;
  // Batch 0 is the digits checked above. The rest are joined before comparing, because where the
  // batches split depends on timing.
  for (std::size_t i = 1; i < sink.batches.size(); ++i) got += sink.batches[i];
  EXPECT_EQ(got, expected);
}

TEST(OutputFlow, ThenWhilePausedDrainsTheBufferWithoutWaitingForTheLease) {
  Sink sink;
  auto out = start_with("flow-paused-then", settings(), sink.fn());
  ASSERT_TRUE(out);
  // The pause is set before the push, so it is the callback that lets the buffer drain before the
  // lease is over.
  set_terminal_output_paused("flow-paused-then", true);
  const std::string mib(1024 * 1024, 'p');
  out->push(mib);
  std::atomic<bool> ran{false};
  std::size_t at_then = 0;
  out->then([&] {
    std::lock_guard lk(sink.m);
    at_then = sink.bytes;
    // Set last: at_then is a plain variable, and seeing this atomic flag is what makes its value
    // ready for the test to read.
    ran = true;
  });
  ASSERT_TRUE(sink.wait([&] { return ran.load(); }));
  EXPECT_EQ(at_then, mib.size());
  for (const auto& b : sink.batches) EXPECT_LE(b.size(), kTerminalBatchSize);
}

TEST(OutputFlow, BlockingProducerStopsAtTheCapWhilePaused) {
  Sink sink;
  auto out = start_with("flow-cap", settings(), sink.fn());
  ASSERT_TRUE(out);
  // This byte is sent and waited for before the pause, so the buffer is empty when the producer
  // starts and the count of accepted chunks is exact.
  out->push("x");
  ASSERT_TRUE(sink.wait([&] { return sink.batches.size() == 1; }));
  set_terminal_output_paused("flow-cap", true);
  // Forty chunks are 2.5 MiB, five times the cap, so the producer cannot finish while the output
  // is held.
  constexpr std::size_t kChunk = 64 * 1024, kChunks = 40;
  std::atomic<std::size_t> pushed{0};
  std::thread producer([&] {
    for (std::size_t i = 0; i < kChunks; ++i) {
      out->push_blocking(std::string(kChunk, 'z'));
      // Counted after push_blocking returns, so the chunk that is still waiting for room is not
      // included.
      ++pushed;
    }
  });
  // Eight chunks fill the 512 KiB cap; the ninth waits for room.
  while (pushed.load() < kTerminalBufferCap / kChunk) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);  // room for a faulty producer to run ahead
  EXPECT_EQ(pushed.load(), kTerminalBufferCap / kChunk);
  EXPECT_FALSE(out->has_room());
  // Resuming must come before the join, which waits until all forty chunks have been accepted.
  set_terminal_output_paused("flow-cap", false);
  producer.join();
  ASSERT_TRUE(sink.wait([&] { return sink.bytes == 1 + kChunk * kChunks; }));
}

TEST(OutputFlow, PauseReachesTheNewestFlowOfAnId) {
  Sink a, b;
  std::optional<OutputSink> first;
  // The handle is copied into an optional and f ends with this statement, so the reset below can
  // drop the first flow while the second lives on.
  if (auto f = start_with("flow-twice", settings(), a.fn())) first.emplace(*f);
  auto second = start_with("flow-twice", settings(), b.fn());
  ASSERT_TRUE(first && second);
  second->push("1");
  ASSERT_TRUE(b.wait([&] { return b.batches.size() == 1; }));
  set_terminal_output_paused("flow-twice", true);
  // Both flows share the id, but the pause goes to the one started last, so this text still
  // arrives.
  first->push("first is not paused");
  ASSERT_TRUE(a.wait([&] { return a.batches.size() == 1; }));
  first.reset();  // the first flow ends; the second stays registered
  set_terminal_output_paused("no-such-flow", true);  // unknown ids change nothing
  second->push("2");
  std::atomic<bool> held_until_then{false};
  second->then([&] { held_until_then = true; });
  ASSERT_TRUE(b.wait([&] { return held_until_then.load(); }));
  // One byte from before the pause and one from the drain that the callback asked for.
  EXPECT_EQ(b.bytes, 2u);
}

TEST(OutputFlow, IdleBlockingPushEmitsOnTheCallersThreadAndKeepsOrder) {
  Sink sink;
  std::mutex m;
  std::vector<std::thread::id> threads;
  EmitFn inner = sink.fn();
  // Notes the emitting thread before passing the batch on. The lock on m is released first, so it
  // is never held together with the sink's own.
  auto out = start_with("flow-direct", settings(), [&](std::string b) {
    {
      std::lock_guard lk(m);
      threads.push_back(std::this_thread::get_id());
    }
    inner(std::move(b));
  });
  ASSERT_TRUE(out);
  out->push_blocking("first");
  ASSERT_TRUE(sink.wait([&] { return sink.batches.size() == 1; }));
  {
    std::lock_guard lk(m);
    // With nothing buffered, push_blocking calls the emitter itself instead of leaving the batch
    // to the flow's thread.
    EXPECT_EQ(threads[0], std::this_thread::get_id());
  }
  // Two producers racing the flow thread: every byte arrives once, each producer's in order.
  std::string a, b;
  auto produce = [&](char tag, std::string& all) {
    for (int i = 0; i < 3000; ++i) {
      // The tag and the closing semicolon, as in "a17;", let the mixed stream be taken apart again
      // by producer.
      std::string piece = std::string(1, tag) + std::to_string(i) + ";";
      all += piece;
      out->push_blocking(piece);
    }
  };
  std::thread ta(produce, 'a', std::ref(a)), tb(produce, 'b', std::ref(b));
  ta.join();
  tb.join();
  // The 5 is the length of "first".
  ASSERT_TRUE(sink.wait([&] { return sink.bytes == 5 + a.size() + b.size(); }));
  std::string got, only_a, only_b;
  for (std::size_t i = 1; i < sink.batches.size(); ++i) got += sink.batches[i];
  for (std::size_t i = 0; i < got.size();) {
    // One past the semicolon, so the piece keeps its end mark and the next one starts at its tag.
    const auto end = got.find(';', i) + 1;
    (got[i] == 'a' ? only_a : only_b) += got.substr(i, end - i);
    i = end;
  }
  EXPECT_EQ(only_a, a);
  EXPECT_EQ(only_b, b);
}
