#pragma once
// The frames waiting for one page socket. Terminal output is queued per session and sent in
// turns, one frame of each session with output waiting, so a session that prints a little (a
// typed key's echo) never waits behind another's backlog. Other events keep their order among
// themselves and go only after every output frame queued before them.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace shell {

class EventQueue {
 public:
  struct Frame {
    std::shared_ptr<const std::string> data;
    bool binary = false;
    std::optional<std::string> session;  // set for a session's terminal output
  };
  void push(Frame f);
  bool empty() const { return events_.empty() && turns_.empty(); }
  std::size_t bytes() const { return bytes_; }
  // The next frame to write, out of the queue; the queue must not be empty.
  Frame pop();
  // The size of the frame pop() gives next when that is an event (not a session's output),
  // else none: the events a socket may send together in one frame.
  std::optional<std::size_t> next_event_size() const;
  void clear();

 private:
  struct Entry {
    Frame frame;
    std::uint64_t seq;  // output: its number; an event: the last output number before it
  };
  bool event_due() const;
  std::unordered_map<std::string, std::deque<Entry>> lanes_;
  std::deque<std::string> turns_;  // sessions with output waiting, the next one first
  std::deque<Entry> events_;
  std::uint64_t next_seq_ = 1;
  std::size_t bytes_ = 0;
};

}  // namespace shell
