/*
 * Collects command-line arguments for the page to fetch. Startup and second-instance arguments
 * pass the same filter and wait in one guarded queue until take_launch_args() empties it.
 */
#include "app/launch.hpp"

#include <spdlog/spdlog.h>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/window.hpp"
#include "base/text.hpp"

namespace launch {

namespace {

shell::Guarded<std::vector<ArgList>>& pending() {
  static shell::Guarded<std::vector<ArgList>> lists;  // launch::PENDING
  return lists;
}

bool passes(const std::string& arg) {
  return !arg.empty() && arg.size() <= kMaxArgBytes && !text::has_control(arg);
}

}  // namespace

ArgList clean_args(std::span<const std::string> argv) {
  ArgList out;
  if (argv.empty()) return out;
  // Skips the program name. The limit counts arguments before filtering, so rejected ones still
  // use up places. The empty check above keeps the subtraction from wrapping.
  const auto looked = argv.subspan(1, std::min(kMaxArgs, argv.size() - 1));
  for (const auto& a : looked)
    if (passes(a)) out.push_back(a);
  return out;
}

void queue(ArgList list) {
  if (list.empty()) return;
  (void)pending().with([&](std::vector<ArgList>& q) {
    // When the queue is full the new list is dropped and the older ones stay.
    if (q.size() < kMaxPendingLists) q.push_back(std::move(list));
  });
}

std::vector<ArgList> take_launch_args() {
  // Taking and clearing happen under one guard, so no list is handed out twice.
  auto taken = pending().with([](std::vector<ArgList>& q) { return std::exchange(q, {}); });
  return taken ? std::move(*taken) : std::vector<ArgList>{};
}

void queue_startup_args(std::span<const std::string> argv) {
  // Arguments are bytes here; anything that is not UTF-8 is read with replacement characters,
  // as a second start's arguments are.
  std::vector<std::string> as_text;
  as_text.reserve(std::min(argv.size(), kMaxArgs + 1));
  // Decodes at most the program name plus kMaxArgs arguments, which is as far as clean_args()
  // looks.
  for (std::size_t i = 0; i < argv.size() && i <= kMaxArgs; ++i)
    as_text.push_back(text::lossy_utf8(argv[i]));
  queue(clean_args(as_text));
}

void second_instance(shell::App& app, std::span<const std::string> argv, const std::string&) {
  // Each step is best effort; a failing one does not stop the next.
  if (shell::window_exists("main")) {
    shell::unminimize_window("main");
    shell::show_window("main");
    shell::focus_window("main");
  }
  ArgList list = clean_args(argv);
  if (list.empty()) return;
  // Queued before the event goes out, so a page that reacts at once finds the list.
  queue(std::move(list));
  try {
    app.emit("launch-args", nullptr);
  } catch (const std::exception& e) {
    spdlog::debug("launch-args not sent: {}", e.what());
  }
}

}  // namespace launch
