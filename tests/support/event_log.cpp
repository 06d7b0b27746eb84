#include "support/event_log.hpp"

#include "shell/app.hpp"
#include "shell/events.hpp"

namespace testsupport {

void EventLog::add(Event e) {
  {
    std::lock_guard lk(m_);
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void EventLog::add_frame(const std::string& frame) {
  auto j = nlohmann::json::parse(frame, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  add({j.value("event", ""), j.contains("payload") ? j["payload"] : nlohmann::json()});
}

bool EventLog::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                        std::chrono::seconds limit) {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return pred(events_); });
}

std::vector<Event> EventLog::snapshot() const {
  std::lock_guard lk(m_);
  return events_;
}

namespace {
std::string output_in(const std::vector<Event>& events, const std::string& id) {
  std::string out;
  const std::string name = "pty-output-" + id;
  for (const auto& e : events)
    if (e.name == name && e.payload.is_string()) out += e.payload.get<std::string>();
  return out;
}
}  // namespace

std::string EventLog::output_of(const std::string& id) const {
  std::lock_guard lk(m_);
  return output_in(events_, id);
}

std::optional<nlohmann::json> EventLog::exit_of(const std::string& id) const {
  std::lock_guard lk(m_);
  for (const auto& e : events_)
    if (e.name == "pty-exit-" + id) return e.payload;
  return std::nullopt;
}

bool EventLog::wait_output(const std::string& id, const std::string& needle,
                           std::chrono::seconds limit) {
  return wait_for([&](const auto& ev) { return output_in(ev, id).find(needle) != std::string::npos; },
                  limit);
}

bool EventLog::wait_exit(const std::string& id, std::chrono::seconds limit) {
  return wait_for(
      [&](const auto& ev) {
        for (const auto& e : ev)
          if (e.name == "pty-exit-" + id) return true;
        return false;
      },
      limit);
}

namespace {
class CaptureSink final : public shell::EventSink {
 public:
  explicit CaptureSink(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
  const std::string& window() const override { return window_; }
  void send(std::shared_ptr<const std::string> frame) override { log_->add_frame(*frame); }

 private:
  std::shared_ptr<EventLog> log_;
  std::string window_ = "main";
};
}  // namespace

void capture_events(shell::App& app, std::shared_ptr<EventLog> log) {
  app.events().subscribe(std::make_shared<CaptureSink>(std::move(log)));
}

}  // namespace testsupport
