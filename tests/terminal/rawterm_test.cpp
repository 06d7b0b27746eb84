// The raw-terminal frame of serial and telnet sessions, in process: registration, the one end
// of a session, and the session commands routed into its input channel.
#include <gtest/gtest.h>

#include "terminal/pty.hpp"
#include "terminal/rawterm.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "registry/state.hpp"
#include "support/event_log.hpp"
#include "support/kept_state.hpp"
#include "support/headless_app.hpp"

using testsupport::EventLog;
using rawterm::RawInput;

namespace {

using testsupport::capturing_app;

std::string next_id() {
  static int n = 0;
  return "raw-" + std::to_string(++n);
}

int count(const std::string& name) {
  int n = 0;
  for (const auto& e : capturing_app().log->snapshot()) n += e.name == name;
  return n;
}

rawterm::RawSession must_register(AppState& st, const std::string& id) {
  auto s = rawterm::register_terminal(*capturing_app().app, st, id);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

}  // namespace

TEST(RawTerm, EachWayOfEndingReportsOnceAtMost) {
  AppState& st = testsupport::kept_state();
  const std::string id = next_id();
  // Replaced: the old worker is cancelled, its exit emits nothing and leaves the new entry.
  auto first = must_register(st, id);
  auto second = must_register(st, id);
  EXPECT_TRUE(first.token().is_cancelled());
  EXPECT_FALSE(first.events().is_alive());
  first.exit(255);
  EXPECT_EQ(count("pty-exit-" + id), 0);
  ASSERT_NE(rawterm::get(st, id), nullptr);

  // Exit twice: one event, with both keys in order, and the entry gone.
  second.output("");
  second.output("hello");
  second.exit(0);
  second.exit(255);
  second.output("late");
  EXPECT_EQ(count("pty-exit-" + id), 1);
  EXPECT_EQ(capturing_app().log->output_of(id), "hello");
  auto payload = capturing_app().log->exit_of(id);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["code"], 0);
  EXPECT_TRUE((*payload)["uptimeMs"].is_number_unsigned());
  EXPECT_EQ(payload->dump().find("\"code\""), 1u);
  EXPECT_EQ(rawterm::get(st, id), nullptr);

  // Closed: no event, also when the worker then reports its end.
  const std::string closed = next_id();
  auto third = must_register(st, closed);
  rawterm::close(st, closed);
  rawterm::close(st, closed);
  EXPECT_TRUE(third.token().is_cancelled());
  third.output("after close");
  third.exit(255);
  EXPECT_EQ(count("pty-exit-" + closed), 0);
  EXPECT_EQ(capturing_app().log->output_of(closed), "");

  // An id that is no valid event name: the session runs and emits nothing.
  const std::string odd = "raw id";
  auto fourth = must_register(st, odd);
  fourth.output("x");
  fourth.exit(0);
  EXPECT_EQ(count("pty-output-" + odd) + count("pty-exit-" + odd), 0);
}

TEST(RawTerm, TheChannelEndsWithTheLastShareAndRefusesAfterTheWorker) {
  AppState& st = testsupport::kept_state();
  const std::string id = next_id();
  std::optional<rawterm::RawSession> worker = must_register(st, id);
  auto held = rawterm::get(st, id);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->write("ab"));
  ASSERT_TRUE(held->resize(100, 30));
  worker->exit(0);  // the registry lets go; the caller's share still sends
  ASSERT_TRUE(held->write("c"));
  std::vector<std::string> got;
  RawInput in;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(worker->input().try_receive(in), rawterm::InputChannel::Poll::Item);
    got.push_back(in.kind == RawInput::Kind::Data ? in.data
                                                  : std::to_string(in.cols) + "x" + std::to_string(in.rows));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "100x30", "c"}));
  EXPECT_EQ(worker->input().try_receive(in), rawterm::InputChannel::Poll::Empty);
  held.reset();
  EXPECT_FALSE(worker->input().receive().has_value());

  // Once the worker has dropped its side, a write through the registry fails.
  const std::string gone = next_id();
  worker = must_register(st, gone);
  worker.reset();
  EXPECT_EQ(rawterm::get(st, gone)->write("x").error(), "Session is not running");
  rawterm::close(st, gone);
}

TEST(RawTerm, SessionCommandsReachMapSixAndClosingCancels) {
  AppState& st = testsupport::kept_state();
  const std::string id = next_id();
  auto worker = must_register(st, id);
  ASSERT_TRUE(pty::send_terminal_input(st, id, "ls\n"));
  ASSERT_TRUE(pty::execute_agent_script(st, id, "pwd"));
  ASSERT_FALSE(pty::resize_pty(st, id, 0, 10));  // nothing reaches the worker
  ASSERT_TRUE(pty::resize_pty(st, id, 120, 40));
  RawInput in;
  ASSERT_EQ(worker.input().try_receive(in), rawterm::InputChannel::Poll::Item);
  EXPECT_EQ(in.data, "ls\n");
  ASSERT_EQ(worker.input().try_receive(in), rawterm::InputChannel::Poll::Item);
  EXPECT_EQ(in.data, "pwd\r");
  ASSERT_EQ(worker.input().try_receive(in), rawterm::InputChannel::Poll::Item);
  EXPECT_EQ(in.kind, RawInput::Kind::Resize);
  EXPECT_EQ(in.cols, 120);
  EXPECT_EQ(in.rows, 40);

  pty::close_session(st, id);
  EXPECT_TRUE(worker.token().is_cancelled());
  EXPECT_FALSE(worker.input().receive().has_value());
  worker.exit(255);
  EXPECT_EQ(count("pty-exit-" + id), 0);
  EXPECT_EQ(pty::send_terminal_input(st, id, "x").error(), "Session is not running");

  // At shutdown every raw terminal is stopped the same way.
  auto last = must_register(st, next_id());
  EXPECT_FALSE(pty::close_all_sessions(st).has_value());
  EXPECT_TRUE(last.token().is_cancelled());
}
