/*
 * Runs posted jobs one by one on the thread that calls run(), without a window. post, quit and
 * close change the shared state under m_ and wake the loop; run takes one job at a time and calls
 * it with the lock released, so a job may itself post or quit.
 */
#include "shell/main_loop.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/fatal.hpp"

namespace shell {

namespace {

class HeadlessLoop final : public MainLoop {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lk(m_);
      if (closed_) return;  // fn is freed on the way out, outside the lock
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

  int run() override {
    main_id_ = std::this_thread::get_id();
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !queue_.empty() || exit_code_; });
        // The exit code counts only once the queue is empty, so jobs posted before quit() still
        // run.
        if (queue_.empty()) return *exit_code_;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // A fatal error in one job ends that job only.
      catch_panic(fn);
    }
  }

  void quit(int code) override {
    {
      std::lock_guard lk(m_);
      // The first code wins; later calls change nothing.
      if (!exit_code_) exit_code_ = code;
    }
    cv_.notify_one();
  }

  void close() override {
    // Destroyed after the lock is released, since freeing a job may run code that posts again and
    // would deadlock on m_.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lk(m_);
      closed_ = true;
      if (!exit_code_) exit_code_ = 0;
      dropped.swap(queue_);
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<MainLoop> make_headless_loop() { return std::make_unique<HeadlessLoop>(); }

}  // namespace shell
