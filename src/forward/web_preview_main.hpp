#pragma once
// What the preview commands share: the window module's page views and work on the main loop.
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/blocking.hpp"
#include "shell/app.hpp"

namespace shell {
class Registrar;
class WindowModule;
}  // namespace shell

namespace web_preview {

inline constexpr std::string_view kPreviewClosed = "This preview window is closed";
inline constexpr std::string_view kOpenFailed = "Couldn't open the preview window: ";
// How long a step waits for the main loop (and the toolkit's answer) before giving up.
inline constexpr auto kMainLoopLimit = std::chrono::seconds(20);

// The loaded window module; null in a core without a display.
shell::WindowModule* module();
// "Unknown preview" for a label that is not one, "This preview window is closed" without its
// page view.
std::expected<void, std::string> page_webview(const std::string& label);

// Runs `fn` on the main loop from another thread and waits for its answer. `fn` gets a
// function that it (or a callback it hands on) calls once with the answer.
template <class T, class F>
std::expected<T, std::string> answer_from_main_loop(shell::App& app, F fn) {
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto answer = promise->get_future();
  auto once = std::make_shared<std::once_flag>();
  app.main_loop().post([promise, once, fn = std::move(fn)]() mutable {
    fn([promise, once](std::expected<T, std::string> v) {
      std::call_once(*once, [&] { promise->set_value(std::move(v)); });
    });
  });
  if (answer.wait_for(kMainLoopLimit) != std::future_status::ready)
    return std::unexpected(std::string("the window system did not answer in time"));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the window system dropped the request"));
  }
}

// The same for a step that answers at once.
template <class T, class F>
std::expected<T, std::string> on_main_loop(shell::App& app, F fn) {
  return answer_from_main_loop<T>(app, [fn = std::move(fn)](auto reply) mutable { reply(fn()); });
}

// The wait above, on the blocking pool.
template <class T, class F>
boost::asio::awaitable<std::expected<T, std::string>> on_main_loop_awaitable(shell::App& app,
                                                                             F fn) {
  shell::App* a = &app;
  return shell::run_blocking(a->runtime().blocking(),
                             [a, fn = std::move(fn)]() mutable { return on_main_loop<T>(*a, fn); });
}

void register_screenshot_commands(shell::Registrar& r);

}  // namespace web_preview
