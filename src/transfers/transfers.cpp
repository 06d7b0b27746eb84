// The registry of transfer jobs and the page's control commands for them.
#include "transfers/transfers.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/dispatcher.hpp"

namespace asio = boost::asio;

namespace transfers {

// One suspended coroutine, resumed at most once by whichever wakeup fires first. A wakeup that
// fires while the waiter is still being registered elsewhere only marks it: the coroutine is
// resumed when the registration is complete, since until then the registering code still reads
// the coroutine's frame.
struct Wakeup::Waiter {
  std::mutex m;
  // fired admits a single wakeup, armed says registration is over, and pending says the wakeup
  // came before that. All three change under m, so exactly one side resumes: fire() when it finds
  // armed set, or arm() when it finds pending set.
  bool fired = false, armed = false, pending = false;
  std::function<void()> resume;
  bool done() {
    std::lock_guard lk(m);
    return fired;
  }
  void fire() {
    {
      std::lock_guard lk(m);
      if (fired) return;
      fired = true;
      if (!armed) {
        pending = true;
        return;
      }
    }
    resume();
  }
  void arm() {
    {
      std::lock_guard lk(m);
      armed = true;
      if (!pending) return;
    }
    resume();
  }
};

uint64_t Wakeup::version() {
  std::lock_guard lk(m_);
  return version_;
}

void Wakeup::notify() {
  // The list is swapped out under the lock and fired after it is released, so no waiter is resumed
  // while m_ is held.
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lk(m_);
    ++version_;
    woken.swap(waiters_);
  }
  for (auto& w : woken) w->fire();
}

asio::awaitable<void> Wakeup::any(std::vector<std::pair<Wakeup*, uint64_t>> seen) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&seen](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto w = std::make_shared<Waiter>();
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // Posting keeps the coroutine from running inside notify(), so a caller may hold its own
        // locks there. The handler is moved out, which is sound because resume runs at most once.
        w->resume = [h, ex] { asio::post(ex, std::move(*h)); };
        for (auto [wake, version] : seen) {
          std::unique_lock lk(wake->m_);
          // With version 3 seen and 4 found here, fire() only sets pending, the loop stops, and
          // arm() below posts the resumption.
          if (wake->version_ != version) {
            lk.unlock();
            w->fire();
            break;
          }
          // Waiters that another wakeup already resumed are dropped here, so the list stays short.
          std::erase_if(wake->waiters_, [](const auto& o) { return o->done(); });
          // notify() advances the version and takes the list under this same lock, so it either
          // shows in the check above or finds w here.
          wake->waiters_.push_back(w);
        }
        w->arm();
      },
      asio::use_awaitable);
}

bool coin() {
  // One generator per thread, seeded on first use, needs no lock.
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1u) != 0;
}

void JobCtl::cancel() {
  // Only the first call gets past the exchange, so the hooks run once.
  if (cancelled_.exchange(true)) return;
  cancel_wake_.notify();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(hooks_m_);
    hooks.swap(hooks_);
  }
  for (auto& h : hooks) h();
}

void JobCtl::on_cancel(std::function<void()> fn) {
  {
    std::lock_guard lk(hooks_m_);
    // cancel() sets the flag before it takes hooks_m_, so a hook stored while the flag reads false
    // is still in the list when cancel() swaps it out. Otherwise fn runs below, outside the lock.
    if (!cancelled()) {
      hooks_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void JobCtl::set_paused(bool paused) {
  {
    std::lock_guard lk(pause_m_);
    paused_ = paused;
  }
  // The flag is stored before the notification, so a woken checkpoint() reads the new value.
  pause_wake_.notify();
}

bool JobCtl::paused() {
  std::lock_guard lk(pause_m_);
  return paused_;
}

asio::awaitable<std::expected<void, Fail>> JobCtl::checkpoint() {
  if (cancelled()) co_return std::unexpected(Fail::cancelled());
  for (;;) {
    const uint64_t seen_pause = pause_wake_.version(), seen_cancel = cancel_wake_.version();
    if (!paused()) co_return std::expected<void, Fail>{};
    std::vector<std::pair<Wakeup*, uint64_t>> seen{{&pause_wake_, seen_pause}, {&cancel_wake_, seen_cancel}};
    auto waking = Wakeup::any(std::move(seen));
    co_await std::move(waking);
    const bool stop = cancelled();
    const bool changed = pause_wake_.version() != seen_pause;
    if (stop && (!changed || coin())) co_return std::unexpected(Fail::cancelled());
  }
}

JobGuard::~JobGuard() {
  // A moved-from guard has no state and must leave the entry to the guard that took over.
  if (!state_) return;
  auto jobs = lock(state_->jobs);
  jobs->erase(id_);
}

}  // namespace transfers

std::expected<std::pair<std::shared_ptr<transfers::JobCtl>, transfers::JobGuard>, std::string>
TransferState::register_job(const std::string& id) {
  auto held = transfers::lock(jobs);
  // Without this test emplace would keep the old control, and the new guard would later erase the
  // running job's entry.
  if (held->contains(id)) return std::unexpected(std::string(transfers::kAlreadyRunning));
  auto ctl = transfers::JobCtl::make();
  held->emplace(id, ctl);
  // The temporary guard is emptied by the move into the pair; otherwise its destructor would lock
  // jobs again while held still owns that mutex.
  return std::pair{ctl, transfers::JobGuard(*this, id)};
}

namespace transfers {

namespace {

struct IdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{shell::arg("id", &IdArgs::id)}; }
};
struct PauseArgs {
  std::string id;
  bool paused = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &PauseArgs::id), shell::arg("paused", &PauseArgs::paused)};
  }
};

TransferState& transfer_state(shell::CommandCall& c) { return c.app.state<TransferState>(); }

}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<PauseArgs>("transfer_pause", [](shell::CommandCall& c, PauseArgs& a) -> shell::CommandResult {
    auto jobs = lock(transfer_state(c).jobs);
    // An id with no running job is ignored and answered like a success.
    if (auto it = jobs->find(a.id); it != jobs->end()) it->second->set_paused(a.paused);
    return nullptr;
  });
  r.sync<IdArgs>("transfer_cancel", [](shell::CommandCall& c, IdArgs& a) -> shell::CommandResult {
    auto& st = transfer_state(c);
    {
      auto jobs = lock(st.jobs);
      // The hooks run inside cancel() with the jobs mutex held, so a hook must not lock jobs
      // itself.
      if (auto it = jobs->find(a.id); it != jobs->end()) it->second->cancel();
    }
    // This runs even when no job has the id, so cancelling a transfer that already stopped drops
    // its resume point too. The jobs lock is released by then, so the two mutexes are not nested.
    lock(st.resume_points)->erase(a.id);
    return nullptr;
  });
  r.sync<IdArgs>("transfer_forget", [](shell::CommandCall& c, IdArgs& a) -> shell::CommandResult {
    lock(transfer_state(c).resume_points)->erase(a.id);
    return nullptr;
  });
  register_chunk_commands(r);
  register_job_commands(r);
}

}  // namespace transfers
