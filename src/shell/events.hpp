#pragma once
// Events from the core to the pages: every listener, or only the pages of one window.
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
};

class EventHub {
 public:
  void subscribe(std::shared_ptr<EventSink> sink);
  void unsubscribe(const EventSink* sink);
  void emit(std::string_view name, const nlohmann::json& payload);
  void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload);
  std::size_t listeners() const;

  static std::string frame(std::string_view name, const nlohmann::json& payload);

 private:
  void deliver(const std::optional<std::string_view>& window, std::string_view name,
               const nlohmann::json& payload);
  mutable std::mutex m_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace shell
