#pragma once
// A lock that tasks wait for without holding a thread: one token in a channel; taking the lock
// receives it, letting go sends it back, and the next waiter resumes with it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace shell {

class AsyncLock {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  AsyncLock() : tokens_(boost::asio::system_executor(), 1) { tokens_.try_send(boost::system::error_code{}); }

  class Held {
   public:
    Held() = default;
    explicit Held(Channel* c) : c_(c) {}
    Held(Held&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    Held& operator=(Held&& o) noexcept {
      if (this != &o) {
        release();
        c_ = o.c_;
        o.c_ = nullptr;
      }
      return *this;
    }
    ~Held() { release(); }

   private:
    void release() {
      if (c_) c_->try_send(boost::system::error_code{});
      c_ = nullptr;
    }
    Channel* c_ = nullptr;
  };

  boost::asio::awaitable<Held> lock() {
    co_await tokens_.async_receive(boost::asio::use_awaitable);
    co_return Held(&tokens_);
  }

 private:
  Channel tokens_;
};

}  // namespace shell
