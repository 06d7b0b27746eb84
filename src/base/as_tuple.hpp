#pragma once
// The completion token of a coroutine that takes an operation's error as a value instead of an
// exception: `auto [ec, n] = co_await op(..., tuple_awaitable);`.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace shell {
inline constexpr auto tuple_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);
}  // namespace shell
