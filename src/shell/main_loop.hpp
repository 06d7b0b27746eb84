#pragma once
// The main thread's loop: GTK's when a window is shown, our own when headless. Synchronous
// commands and the run events happen here, one at a time, in arrival order.
#include <functional>
#include <memory>
#include <thread>

namespace shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Safe from any thread; runs fn on the main thread after what was posted before it.
  virtual void post(std::function<void()> fn) = 0;
  // Runs on the calling thread until quit(); returns the code given to quit().
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // Ends the loop for good, for its owner's teardown: the jobs still waiting are freed here, and
  // a job posted later is freed at once, never run. Called while what the jobs hold (sockets of
  // the runtime, say) can still be freed; left to the loop's destructor, they would outlive it.
  virtual void close() = 0;
  bool on_main_thread() const { return std::this_thread::get_id() == main_id_; }

 protected:
  std::thread::id main_id_ = std::this_thread::get_id();
};

std::unique_ptr<MainLoop> make_headless_loop();

}  // namespace shell
