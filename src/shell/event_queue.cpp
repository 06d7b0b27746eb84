/*
 * Orders one socket's frames by giving each session a lane and taking turns between the lanes.
 * Output frames get rising numbers, and an event remembers the last number given before it, which
 * is its fence.
 */
#include "shell/event_queue.hpp"

namespace shell {

void EventQueue::push(Frame f) {
  bytes_ += f.data->size();
  if (!f.session) {
    // After outputs 1 and 2 an event gets 2; with no output before it, 0, so it is due at once.
    events_.push_back({std::move(f), next_seq_ - 1});
    return;
  }
  auto& lane = lanes_[*f.session];
  if (lane.empty()) turns_.push_back(*f.session);
  lane.push_back({std::move(f), next_seq_++});
}

bool EventQueue::event_due() const {
  if (events_.empty()) return false;
  const auto fence = events_.front().seq;
  // Numbers rise within a lane, so looking at its front is enough.
  for (const auto& s : turns_)
    if (lanes_.at(s).front().seq <= fence) return false;
  return true;
}

EventQueue::Frame EventQueue::pop() {
  Frame out;
  if (turns_.empty() || event_due()) {
    out = std::move(events_.front().frame);
    events_.pop_front();
  } else {
    const std::string session = std::move(turns_.front());
    turns_.pop_front();
    auto lane = lanes_.find(session);
    out = std::move(lane->second.front().frame);
    lane->second.pop_front();
    if (lane->second.empty()) lanes_.erase(lane);
    else turns_.push_back(session);
  }
  bytes_ -= out.data->size();
  return out;
}

std::optional<std::size_t> EventQueue::next_event_size() const {
  if (events_.empty() || !(turns_.empty() || event_due())) return std::nullopt;
  return events_.front().frame.data->size();
}

void EventQueue::clear() {
  lanes_.clear();
  turns_.clear();
  events_.clear();
  bytes_ = 0;
}

}  // namespace shell
