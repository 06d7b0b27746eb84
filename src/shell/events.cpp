/*
 * Fans events and terminal output out to the subscribed sinks. Emitting builds the frame once as a
 * shared string, copies the sink list under m_, and sends after the lock is released. Producers of
 * output can pause in wait_for_room, which watches a change counter under a second mutex, room_m_;
 * notify_room raises that counter.
 */
#include "shell/events.hpp"

#include <algorithm>
#include <chrono>

namespace shell {

void EventHub::subscribe(std::shared_ptr<EventSink> sink) {
  std::lock_guard lk(m_);
  sinks_.push_back(std::move(sink));
}

void EventHub::unsubscribe(const EventSink* sink) {
  {
    std::lock_guard lk(m_);
    std::erase_if(sinks_, [&](const auto& s) { return s.get() == sink; });
  }
  // The sink that left may have been the last one with room or the last one over its limit, so
  // waiting producers must test again.
  notify_room();
}

// Every listener, not any: one that does not read must not hold up the others; it is closed by
// its own socket's limits instead.
bool EventHub::any_over_limit() const {
  std::lock_guard lk(m_);
  // all_of is true for an empty list; without the first test a producer would wait although nobody
  // listens.
  return !sinks_.empty() && std::all_of(sinks_.begin(), sinks_.end(), [](const auto& s) { return s->over_limit(); });
}

void EventHub::wait_for_room(const std::function<bool()>& given_up) {
  // A change of room is counted after it is visible, so one that comes between the test and
  // the wait is not missed. `given_up` has no notifier: it is looked at this often.
  constexpr auto kRecheck = std::chrono::milliseconds(100);
  for (;;) {
    std::unique_lock lk(room_m_);
    // Read before the limits are tested. If room appears right after the test, the counter already
    // differs from seen and the wait below returns at once.
    const auto seen = room_changes_;
    // Released so that room_m_ is not held while m_ is taken or given_up, which is the caller's
    // code, runs.
    lk.unlock();
    if (!any_over_limit() || given_up()) return;
    lk.lock();
    room_.wait_for(lk, kRecheck, [&] { return room_changes_ != seen; });
  }
}

void EventHub::notify_room() {
  {
    std::lock_guard lk(room_m_);
    ++room_changes_;
  }
  room_.notify_all();
}

std::size_t EventHub::listeners() const {
  std::lock_guard lk(m_);
  return sinks_.size();
}

std::string EventHub::frame(std::string_view name, const nlohmann::json& payload) {
  nlohmann::json f = {{"event", name}, {"payload", payload}};
  return f.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string output_frame(std::string_view session_id, std::string_view bytes) {
  // Two bytes hold at most 65535, so a longer id is cut to fit. An id of 300 bytes is written as
  // 1, 44, since 1 * 256 + 44 = 300.
  const std::size_t n = std::min<std::size_t>(session_id.size(), 0xFFFF);
  std::string f;
  f.reserve(2 + n + bytes.size());
  f.push_back(static_cast<char>(n >> 8));
  f.push_back(static_cast<char>(n & 0xFF));
  f.append(session_id.substr(0, n));
  f.append(bytes);
  return f;
}

void EventHub::emit_output(std::string_view session_id, std::string text) {
  std::vector<std::shared_ptr<EventSink>> targets;
  {
    std::lock_guard lk(m_);
    // The copied pointers keep the sinks alive while sending without the lock. A sink unsubscribed
    // in the meantime can still get this frame.
    targets = sinks_;
  }
  // Built on first use and then shared by the sinks of that kind.
  std::shared_ptr<const std::string> binary, event;
  for (auto& s : targets) {
    if (s->takes_binary_output()) {
      if (!binary) binary = std::make_shared<const std::string>(output_frame(session_id, text));
      s->send_binary(binary);
    } else {
      if (!event)
        event = std::make_shared<const std::string>(
            frame("pty-output-" + std::string(session_id), nlohmann::json(text)));
      s->send(event);
    }
  }
}

void EventHub::emit(std::string_view name, const nlohmann::json& payload) {
  deliver(std::nullopt, std::make_shared<const std::string>(frame(name, payload)));
}

namespace {

std::shared_ptr<const std::string> ordered_frame(std::string_view name,
                                                 const nlohmann::ordered_json& payload) {
  // The outer object must be ordered too: a plain json would sort the payload's keys.
  nlohmann::ordered_json f = {{"event", name}, {"payload", payload}};
  return std::make_shared<const std::string>(
      f.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

void EventHub::emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
  deliver(std::nullopt, ordered_frame(name, payload));
}

void EventHub::emit_ordered_to(std::string_view window, std::string_view name,
                               const nlohmann::ordered_json& payload) {
  deliver(window, ordered_frame(name, payload));
}

void EventHub::emit_to(std::string_view window, std::string_view name,
                       const nlohmann::json& payload) {
  deliver(window, std::make_shared<const std::string>(frame(name, payload)));
}

// No window means all sinks; otherwise the sink's window name must be equal, with no patterns.
void EventHub::deliver(const std::optional<std::string_view>& window, std::shared_ptr<const std::string> f) {
  std::vector<std::shared_ptr<EventSink>> targets;
  {
    std::lock_guard lk(m_);
    targets = sinks_;
  }
  for (auto& s : targets)
    if (!window || s->window() == *window) s->send(f);
}

}  // namespace shell
