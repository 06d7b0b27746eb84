// The order in which one page socket's frames go out: sessions' output in turns, events after
// the output queued before them.
#include <gtest/gtest.h>

#include "shell/event_queue.hpp"

namespace {

using shell::EventQueue;

EventQueue::Frame output(const std::string& session, const std::string& text) {
  return {std::make_shared<const std::string>(text), true, session};
}
EventQueue::Frame event(const std::string& text) { return {std::make_shared<const std::string>(text), false, {}}; }

std::vector<std::string> drain(EventQueue& q) {
  std::vector<std::string> out;
  while (!q.empty()) out.push_back(*q.pop().data);
  return out;
}

}  // namespace

TEST(EventQueue, AQuietSessionGoesOutWithinOneTurnOfTheFloodingOnes) {
  EventQueue q;
  const std::string batch(128 * 1024, 'y');
  for (int i = 0; i < 40; ++i)
    for (const char* s : {"a", "b", "c", "d", "e"}) q.push(output(s, batch));
  q.push(output("typed", "k"));
  EXPECT_EQ(q.bytes(), 200 * batch.size() + 1);
  // At most one frame of each flooding session before the echo.
  int before = 0;
  while (*q.pop().data != "k") ++before;
  EXPECT_LE(before, 5);
  EXPECT_EQ(q.bytes(), 195 * batch.size());
}

TEST(EventQueue, EachSessionKeepsItsOrderAndEventsWaitForTheOutputBeforeThem) {
  EventQueue q;
  q.push(output("a", "a1"));
  q.push(output("a", "a2"));
  q.push(output("b", "b1"));
  q.push(event("e1"));  // after a1, a2, b1
  q.push(output("a", "a3"));
  q.push(event("e2"));  // after a3 as well
  q.push(output("b", "b2"));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"a1", "b1", "a2", "e1", "b2", "a3", "e2"}));
  EXPECT_EQ(q.bytes(), 0u);

  q.push(event("only"));
  q.push(output("c", "c1"));
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(EventQueue, OnlyEventsThatAreDueCanBeSentTogether) {
  EventQueue q;
  EXPECT_FALSE(q.next_event_size());
  q.push(output("a", "a1"));
  q.push(event("e1"));
  q.push(event("e22"));
  q.push(output("a", "a2"));
  q.push(event("e333"));
  // e1 and e22 wait for a1; e333 waits for a2 as well.
  EXPECT_FALSE(q.next_event_size());
  EXPECT_EQ(*q.pop().data, "a1");
  EXPECT_EQ(q.next_event_size(), 2u);
  EXPECT_EQ(*q.pop().data, "e1");
  EXPECT_EQ(q.next_event_size(), 3u);
  EXPECT_EQ(*q.pop().data, "e22");
  EXPECT_FALSE(q.next_event_size());
  EXPECT_EQ(*q.pop().data, "a2");
  EXPECT_EQ(q.next_event_size(), 4u);
}
