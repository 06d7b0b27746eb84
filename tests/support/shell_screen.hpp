#pragma once
// For tests of shells over a real sshd: a screen that keeps what a shell channel's pump hands
// over (and the trusting host-key interface they connect with).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "sshclient/shell_channel.hpp"
#include "support/trusting_ui.hpp"

namespace testsupport {

// Output and the exit code as the pump hands them over.
struct Screen {
  std::mutex m;
  std::condition_variable cv;
  std::string text;
  std::optional<uint32_t> code;
  std::string output_at_exit;
  bool wait_for(const std::string& needle, std::chrono::seconds cap = std::chrono::seconds(20)) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, cap, [&] { return text.find(needle) != std::string::npos; });
  }
  bool wait_exit(std::chrono::seconds cap = std::chrono::seconds(20)) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, cap, [&] { return code.has_value(); });
  }
};

// Opens a shell on `c` whose output and exit land on `s`.
inline std::expected<sshclient::session::ShellHandle, std::string> open_on_screen(
    boost::asio::thread_pool& pool, std::shared_ptr<sshclient::connect::Connection> c,
    sshclient::session::ShellOptions o, Screen& s) {
  auto text = [&s](std::string t) {
    std::lock_guard lk(s.m);
    s.text += t;
    s.cv.notify_all();
  };
  auto exit = [&s](uint32_t code) {
    std::lock_guard lk(s.m);
    s.code = code;
    s.output_at_exit = s.text;
    s.cv.notify_all();
  };
  sshclient::session::ShellOutput out;
  out.text = text;
  return boost::asio::co_spawn(pool, sshclient::session::open_shell(c, std::move(o), std::move(out), exit),
                               boost::asio::use_future)
      .get();
}

}  // namespace testsupport
