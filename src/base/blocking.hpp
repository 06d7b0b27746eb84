#pragma once
// Runs a blocking step of an asynchronous command on the runtime's blocking pool and resumes
// the command with its value. A fatal error in the step reaches the command's task as a
// Panic, which the dispatcher answers with "Task failed: " + its description.
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell {

namespace detail {
// The step waits on the heap and only a pointer to it enters a coroutine frame: g++ 12 copies
// a closure passed as a coroutine parameter wrongly, leaving its strings pointing into the
// caller's frame.
template <class T, class F>
boost::asio::awaitable<T> blocking_body(std::shared_ptr<F> step) {
  if constexpr (std::is_void_v<T>) {
    (*step)();
    co_return;
  } else {
    co_return (*step)();
  }
}
}  // namespace detail

// Not a coroutine itself, for the same reason.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(boost::asio::thread_pool& pool, F step) {
  using T = std::invoke_result_t<F>;
  return boost::asio::co_spawn(pool,
                               detail::blocking_body<T>(std::make_shared<F>(std::move(step))),
                               boost::asio::use_awaitable);
}

}  // namespace shell
