/*
 * Carries input from the registry to the worker of a raw terminal and events back to the page.
 * RawTerminal, held by the map, turns writes and resizes into queue items; the worker takes them
 * through its RawSession and reports through SessionEvents. Each side marks the queue when it is
 * destroyed, so the worker sees the end of input and a late write fails. The shared alive flag
 * decides whether an end is still reported.
 */
#include "terminal/rawterm.hpp"

#include "shell/app.hpp"
#include "registry/state.hpp"

namespace rawterm {

bool InputChannel::send(RawInput in) {
  std::unique_lock lk(m_);
  if (receiver_gone_) return false;
  queue_.push_back(std::move(in));
  wake(lk);
  return true;
}

// Takes over the caller's lock and returns with it released, so callers must not touch the queue
// afterwards. The callback runs unlocked and may therefore call try_receive without deadlock; the
// copied pointer keeps it alive if it is replaced meanwhile.
void InputChannel::wake(std::unique_lock<std::mutex>& lk) {
  auto w = wake_;
  lk.unlock();
  cv_.notify_all();
  if (w && *w) (*w)();
}

std::optional<RawInput> InputChannel::receive() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return !queue_.empty() || senders_gone_; });
  // Reached with an empty queue only when the senders are gone: input queued before that is still
  // delivered first.
  if (queue_.empty()) return std::nullopt;
  RawInput in = std::move(queue_.front());
  queue_.pop_front();
  return in;
}

InputChannel::Poll InputChannel::try_receive(RawInput& out) {
  std::lock_guard lk(m_);
  if (queue_.empty()) return senders_gone_ ? Poll::Ended : Poll::Empty;
  out = std::move(queue_.front());
  queue_.pop_front();
  return Poll::Item;
}

// Does not fire for input that is already queued, so a worker must also drain the queue once after
// setting it.
void InputChannel::on_wake(std::function<void()> wake) {
  std::lock_guard lk(m_);
  wake_ = std::make_shared<std::function<void()>>(std::move(wake));
}

void InputChannel::senders_gone() {
  std::unique_lock lk(m_);
  senders_gone_ = true;
  wake(lk);
}

void InputChannel::receiver_gone() {
  std::lock_guard lk(m_);
  receiver_gone_ = true;
  // Input that nobody will read is dropped, and the callback is released with whatever it
  // captured.
  queue_.clear();
  wake_.reset();
}

RawTerminal::~RawTerminal() { input_->senders_gone(); }

std::expected<void, std::string> RawTerminal::write(std::string_view bytes) {
  if (!input_->send({RawInput::Kind::Data, std::string(bytes), 0, 0}))
    return std::unexpected(std::string(conn::kNotRunning));
  return {};
}

std::expected<void, std::string> RawTerminal::resize(uint16_t cols, uint16_t rows) {
  if (!input_->send({RawInput::Kind::Resize, {}, cols, rows}))
    return std::unexpected(std::string(conn::kNotRunning));
  return {};
}

void RawTerminal::terminate() {
  // Cleared before the cancel, so a worker that reacts at once by calling exit finds the flag down
  // and reports nothing.
  alive_->store(false);
  token_.cancel();
}

// The event names are checked once, as the id does not change. An id with a space silences both
// events, yet exit still removes the registry entry.
SessionEvents::SessionEvents(shell::App* app, AppState* state, std::string session_id, Alive alive)
    : app_(app),
      state_(state),
      id_(std::move(session_id)),
      alive_(std::move(alive)),
      started_(std::chrono::steady_clock::now()),
      can_emit_output_(pty::valid_event_name("pty-output-" + id_)),
      can_emit_exit_(pty::valid_event_name("pty-exit-" + id_)) {}

void SessionEvents::output(const std::string& text) const {
  if (text.empty() || !can_emit_output_ || !alive_->load()) return;
  app_->emit("pty-output-" + id_, nlohmann::json(text));
}

void SessionEvents::exit(uint32_t code) const {
  if (!alive_->exchange(false)) return;  // closed, replaced or already ended
  std::shared_ptr<RawTerminal> mine;
  (void)state_->raw_terminals.with([&](auto& m) {
    auto it = m.find(id_);
    if (it != m.end() && it->second && it->second->alive() == alive_) {
      mine = std::move(it->second);
      m.erase(it);
    }
  });
  mine.reset();  // the registry's share of the sender: the worker's channel can end
  if (!can_emit_exit_) return;
  const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        started_);
  app_->emit("pty-exit-" + id_, ExitPayload{code, static_cast<uint64_t>(up.count())});
}

RawSession::~RawSession() {
  // A moved-from session has a null channel; only the one that still owns it may mark the receiver
  // as gone.
  if (input_) input_->receiver_gone();
}

std::expected<RawSession, std::string> register_terminal(shell::App& app, AppState& state,
                                                         const std::string& id) {
  auto input = std::make_shared<InputChannel>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  shell::CancellationToken token;
  auto terminal = std::make_shared<RawTerminal>(input, alive, token);
  auto replaced = state.raw_terminals.with([&](auto& m) {
    std::shared_ptr<RawTerminal> old;
    auto [it, inserted] = m.try_emplace(id, terminal);
    // The old terminal is handed out of the callback and ended outside it. With the map already
    // naming the new one, its exit can no longer remove anything.
    if (!inserted) old = std::exchange(it->second, terminal);
    return old;
  });
  if (!replaced) return std::unexpected(replaced.error());
  if (*replaced) (*replaced)->terminate();
  SessionEvents events(&app, &state, id, alive);
  return RawSession(std::move(events), std::move(input), std::move(token));
}

// Null stands both for an unknown id and for a map that could not be read.
std::shared_ptr<RawTerminal> get(AppState& state, const std::string& id) {
  auto found = state.raw_terminals.with([&](auto& m) -> std::shared_ptr<RawTerminal> {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
  });
  return found ? *found : nullptr;
}

void close(AppState& state, const std::string& id) {
  // An unreadable map, an unknown id and a null entry all end in doing nothing. The entry leaves
  // the map before the terminal is ended, so no later lookup finds a terminal that is closing.
  if (auto t = take_entry(state.raw_terminals, id).value_or(std::nullopt); t && *t) (*t)->terminate();
}

}  // namespace rawterm
