#pragma once
// Events from the core to the pages: every listener, or only the pages of one window.
#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // A listener that takes terminal output as binary frames (output_frame) instead of the
  // "pty-output-<id>" event; the frame goes to send_binary.
  virtual bool takes_binary_output() const { return false; }
  virtual void send_binary(std::shared_ptr<const std::string> frame) { (void)frame; }
};

// A binary frame of terminal output: the session id's length (2 bytes, big-endian), the id,
// then the output's bytes. No JSON on either side.
std::string output_frame(std::string_view session_id, std::string_view bytes);

class EventHub {
 public:
  void subscribe(std::shared_ptr<EventSink> sink);
  void unsubscribe(const EventSink* sink);
  void emit(std::string_view name, const nlohmann::json& payload);
  // For payloads whose key order is part of their form.
  void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload);
  void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload);
  void emit_ordered_to(std::string_view window, std::string_view name,
                       const nlohmann::ordered_json& payload);
  std::size_t listeners() const;
  // A session's terminal output: a binary frame to the listeners that take one, the
  // "pty-output-<id>" event with the text to the others. Each kind is built once, when needed.
  void emit_output(std::string_view session_id, std::string text);

  // Blocks the calling producer (a thread of its own, never the main loop or the runtime that
  // drains and closes the sockets) while a listener is over its queue limit, or until
  // `given_up` says the producer no longer needs to deliver (its session ended). A listener
  // over its limit is drained or closed by the server in the end, so the wait ends.
  void wait_for_room(const std::function<bool()>& given_up);
  // A listener went back under its limit, or went away. Call after the change is visible.
  void notify_room();

  static std::string frame(std::string_view name, const nlohmann::json& payload);

 private:
  void deliver(const std::optional<std::string_view>& window, std::shared_ptr<const std::string> frame);
  bool any_over_limit() const;
  mutable std::mutex m_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
  std::mutex room_m_;
  std::condition_variable room_;
  std::uint64_t room_changes_ = 0;
};

}  // namespace shell
