#pragma once
// A shared cancellation flag with callbacks, taken by every long operation.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace shell {

class CancellationToken {
 public:
  CancellationToken() : s_(std::make_shared<State>()) {}

  void cancel() const {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard lk(s_->m);
      if (s_->cancelled.exchange(true)) return;
      run.swap(s_->callbacks);
    }
    for (auto& f : run) f();
  }
  bool is_cancelled() const { return s_->cancelled.load(); }

  // Runs f at cancellation, or at once when already cancelled.
  void on_cancel(std::function<void()> f) const {
    {
      std::lock_guard lk(s_->m);
      if (!s_->cancelled.load()) {
        s_->callbacks.push_back(std::move(f));
        return;
      }
    }
    f();
  }
  bool same_as(const CancellationToken& o) const { return s_ == o.s_; }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::vector<std::function<void()>> callbacks;
  };
  std::shared_ptr<State> s_;
};

}  // namespace shell
