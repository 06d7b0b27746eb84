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
  notify_room();
}

bool EventHub::any_over_limit() const {
  std::lock_guard lk(m_);
  return std::any_of(sinks_.begin(), sinks_.end(), [](const auto& s) { return s->over_limit(); });
}

void EventHub::wait_for_room() {
  // The recheck bounds what a wake-up missed between the test and the wait costs.
  constexpr auto kRecheck = std::chrono::milliseconds(50);
  // The server closes a listener that stays over its limit well before this; the bound only
  // keeps a producer from waiting on a hub that is going away.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (any_over_limit() && std::chrono::steady_clock::now() < give_up) {
    std::unique_lock lk(room_m_);
    room_.wait_for(lk, kRecheck);
  }
}

void EventHub::notify_room() {
  { std::lock_guard lk(room_m_); }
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

void EventHub::emit(std::string_view name, const nlohmann::json& payload) {
  deliver(std::nullopt, name, payload);
}

void EventHub::emit_to(std::string_view window, std::string_view name,
                       const nlohmann::json& payload) {
  deliver(window, name, payload);
}

void EventHub::deliver(const std::optional<std::string_view>& window, std::string_view name,
                       const nlohmann::json& payload) {
  auto f = std::make_shared<const std::string>(frame(name, payload));
  std::vector<std::shared_ptr<EventSink>> targets;
  {
    std::lock_guard lk(m_);
    targets = sinks_;
  }
  for (auto& s : targets)
    if (!window || s->window() == *window) s->send(f);
}

}  // namespace shell
