#pragma once
// Events as the page receives them, in arrival order, with waits on what has arrived. Fed by
// an in-process sink on the event hub or by a WebSocket client of a served core.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell { class App; }

namespace testsupport {

struct Event {
  std::string name;
  nlohmann::json payload;
};

class EventLog {
 public:
  void add(Event e);
  void add_frame(const std::string& frame);  // {"event": ..., "payload": ...}
  // Waits until `pred` holds for the events so far; false after `limit` (a hang guard only).
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::seconds limit = std::chrono::seconds(60));
  std::vector<Event> snapshot() const;

  // The concatenated "pty-output-" payloads of a session.
  std::string output_of(const std::string& id) const;
  std::optional<nlohmann::json> exit_of(const std::string& id) const;
  bool wait_output(const std::string& id, const std::string& needle,
                   std::chrono::seconds limit = std::chrono::seconds(60));
  bool wait_exit(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  // Each session's output so far, kept as it arrives: a wait for a marker at the end of many
  // megabytes must not rebuild and search all of it at every event, under the lock the
  // producer needs.
  std::unordered_map<std::string, std::string> outputs_;  // by event name
};

// Subscribes a sink to the app's event hub that records into `log`.
void capture_events(shell::App& app, std::shared_ptr<EventLog> log);

// A WebSocket on a served core's /events, recording into its log until destroyed.
class EventsClient {
 public:
  EventsClient(const std::string& origin, const std::string& token);
  ~EventsClient();
  EventLog& log() { return *log_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<EventLog> log_;
};

}  // namespace testsupport
