/*
 * Collects events from any thread and lets tests block until a wanted one has arrived. Frames from
 * the in-process sink are parsed and passed to the same entry point that takes ready events. It
 * stores them under one mutex and then wakes the waiters, which test their condition again under
 * that mutex. Terminal output is also joined per session, so a wait for text searches only what is
 * new.
 */
#include "support/event_log.hpp"

#include "shell/app.hpp"
#include "shell/events.hpp"

namespace testsupport {

void EventLog::add(Event e) {
  {
    // The lock ends with this block, so a woken waiter does not run straight into it.
    std::lock_guard lk(m_);
    if (e.name.starts_with("pty-output-") && e.payload.is_string())
      outputs_[e.name] += e.payload.get_ref<const std::string&>();
    // Has to come last, since the move empties the event that the output text was read from.
    events_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void EventLog::add_frame(const std::string& frame) {
  // With exceptions off, malformed text gives a discarded value and the frame is dropped.
  auto j = nlohmann::json::parse(frame, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  add({j.value("event", ""), j.contains("payload") ? j["payload"] : nlohmann::json()});
}

// `pred` runs with the mutex held, so it must not call back into this log: the mutex is not
// recursive.
bool EventLog::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                        std::chrono::seconds limit) {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] { return pred(events_); });
}

std::vector<Event> EventLog::snapshot() const {
  std::lock_guard lk(m_);
  return events_;
}

// Empty both for an unknown session and for one that has printed nothing yet.
std::string EventLog::output_of(const std::string& id) const {
  std::lock_guard lk(m_);
  auto it = outputs_.find("pty-output-" + id);
  return it == outputs_.end() ? std::string() : it->second;
}

std::optional<nlohmann::json> EventLog::exit_of(const std::string& id) const {
  std::lock_guard lk(m_);
  for (const auto& e : events_)
    if (e.name == "pty-exit-" + id) return e.payload;
  return std::nullopt;
}

bool EventLog::wait_output(const std::string& id, const std::string& needle,
                           std::chrono::seconds limit) {
  const std::string name = "pty-output-" + id;
  std::size_t from = 0;  // what was searched before cannot hold the needle whole
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, limit, [&] {
    auto it = outputs_.find(name);
    if (it == outputs_.end()) return false;
    const std::string& out = it->second;
    if (out.find(needle, from) != std::string::npos) return true;
    // Keeps one byte less than the needle, which may be its beginning: after 100 bytes without a
    // 5-byte needle the next search starts at 96.
    from = out.size() >= needle.size() ? out.size() - needle.size() + 1 : 0;
    return false;
  });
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

// The sink shares ownership of the log, so events that come after the test has let go of it still
// have a place to land.
void capture_events(shell::App& app, std::shared_ptr<EventLog> log) {
  app.events().subscribe(std::make_shared<CaptureSink>(std::move(log)));
}

}  // namespace testsupport
