#pragma once
// A page's event socket, as a test sees it: connects to a running core's /events with its
// token and collects the events it receives.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class EventSocket {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  // `origin` is http://127.0.0.1:<port>. Throws when the socket cannot be opened.
  EventSocket(const std::string& origin, const std::string& token);
  ~EventSocket();
  // The first not yet taken event with that name, waiting at most `limit`.
  std::optional<Event> wait_for(const std::string& name, std::chrono::milliseconds limit);
  // Every event received so far with that name.
  std::size_t count(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::thread reader_;
};

}  // namespace testsupport
