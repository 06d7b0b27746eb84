#include "shell/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <optional>

#include "base/fatal.hpp"

namespace shell {

namespace {
unsigned worker_count(unsigned requested) {
  if (requested) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned threads) : blocking_(std::max(4u, worker_count(threads))) {
  auto guard = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      io_.get_executor());
  for (unsigned i = 0, n = worker_count(threads); i < n; ++i) {
    threads_.emplace_back([this, guard] {
      // A fatal error inside one handler ends that handler; the worker goes on.
      for (;;) {
        catch_panic([&] { io_.run(); });
        if (io_.stopped()) return;
      }
    });
  }
  // The guard lives in the threads' lambdas; stop() ends the loop.
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

Runtime::~Runtime() { stop(); }

}  // namespace shell
