#pragma once
// A value behind its own mutex with a poison flag: a task that fails (unwinds) while it holds
// the lock marks the value unusable for the rest of the run.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace shell {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : g_(std::exchange(o.g_, nullptr)), depth_(o.depth_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (!g_) return;
      if (std::uncaught_exceptions() > depth_) g_->poisoned_.store(true);
      g_->mutex_.unlock();
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* g) : g_(g), depth_(std::uncaught_exceptions()) {}
    Guarded* g_;
    int depth_;
  };

  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  std::expected<Guard, std::string> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::unexpected(std::string(kPoisonedLock));
    }
    return Guard(this);
  }

  // The lock whether or not a failed task poisoned the value: for state whose every user keeps
  // it whole at each step, so a failure elsewhere must not stop the others (dictation's).
  Guard lock_anyway() {
    mutex_.lock();
    return Guard(this);
  }

  // Runs f on the value under the lock; one map operation, never a wait.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    auto g = lock();
    if (!g) return std::unexpected(g.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(f)(**g);
      return {};
    } else {
      return std::forward<F>(f)(**g);
    }
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace shell
