#pragma once
// Runs a blocking step of an asynchronous command on the runtime's blocking pool and resumes
// the command with its value. A fatal error in the step reaches the command's task as a
// Panic, which the dispatcher answers with "Task failed: " + its description.
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/app.hpp"

namespace shell {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(App& app, F step) {
  using T = std::invoke_result_t<F>;
  co_return co_await boost::asio::co_spawn(
      app.runtime().blocking(),
      [step = std::move(step)]() mutable -> boost::asio::awaitable<T> {
        if constexpr (std::is_void_v<T>) {
          step();
          co_return;
        } else {
          co_return step();
        }
      },
      boost::asio::use_awaitable);
}

}  // namespace shell
