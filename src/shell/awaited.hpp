#pragma once
// A dialog's or another callback's answer awaited by a coroutine.
#include <functional>
#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell {

// Waits for a dialog's answer without holding a thread; the answer resumes the task on its own
// executor. `show` gets the function that takes the answer.
template <class Answer>
boost::asio::awaitable<Answer> awaited(std::function<void(std::function<void(Answer)>)> show) {
  auto initiate = [show = std::move(show)](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    show([shared](Answer answer) {
      auto ex = boost::asio::get_associated_executor(*shared);
      boost::asio::post(ex, [shared, answer = std::move(answer)]() mutable {
        std::move (*shared)(std::move(answer));
      });
    });
  };
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Answer)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace shell
