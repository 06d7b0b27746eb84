#pragma once
// A one-shot hand-over from any thread to one waiting coroutine, with a time limit and a
// cancellation token. The first value sent wins; later sends are ignored.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/cancel.hpp"

namespace sshclient {

template <class T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
 public:
  explicit OneShot(boost::asio::any_io_executor ex) : timer_(ex) {}

  void send(T v) {
    {
      std::lock_guard lk(m_);
      if (value_ || closed_) return;
      value_ = std::move(v);
    }
    wake();
  }
  // The sender is gone without a value.
  void close() {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    wake();
  }

  // The value, or nothing when the time ran out, the sender closed or the token fired.
  boost::asio::awaitable<std::optional<T>> receive(std::chrono::steady_clock::duration limit,
                                                   shell::CancellationToken cancel) {
    auto self = this->shared_from_this();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    timer_.expires_at(deadline);
    cancel.on_cancel([weak = std::weak_ptr<OneShot>(self)] {
      if (auto s = weak.lock()) s->close();
    });
    for (;;) {
      {
        std::lock_guard lk(m_);
        if (value_) co_return value_;
        if (closed_) co_return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

 private:
  void wake() {
    auto self = this->shared_from_this();
    boost::asio::post(timer_.get_executor(), [self] { self->timer_.cancel(); });
  }
  std::mutex m_;
  std::optional<T> value_;
  bool closed_ = false;
  boost::asio::steady_timer timer_;
};

}  // namespace sshclient
