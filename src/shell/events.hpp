#pragma once
// Events from the core to the pages: every listener, or only the pages of one window.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual const std::string& window() const = 0;
  // One text frame; must not block.
  virtual void send(std::shared_ptr<const std::string> frame) = 0;
  // Whether more is queued for this listener than it should hold; terminal output waits then.
  virtual bool over_limit() const { return false; }
};

class EventHub {
 public:
  void subscribe(std::shared_ptr<EventSink> sink);
  void unsubscribe(const EventSink* sink);
  void emit(std::string_view name, const nlohmann::json& payload);
  void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload);
  std::size_t listeners() const;

  // Blocks the calling producer (never the main loop) while a listener is over its queue
  // limit. Such a listener is either drained or closed in the end, so the wait ends.
  void wait_for_room();
  // A listener went back under its limit, or went away.
  void notify_room();

  static std::string frame(std::string_view name, const nlohmann::json& payload);

 private:
  void deliver(const std::optional<std::string_view>& window, std::string_view name,
               const nlohmann::json& payload);
  bool any_over_limit() const;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
  std::mutex room_m_;
  std::condition_variable room_;
};

}  // namespace shell
