#pragma once
// One application of the test process without a bridge: the runtime, the managed AppState and
// the command bodies, for tests that call the commands' work directly. Kept until exit.
#include <memory>

#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "registry/state.hpp"
#include "support/event_log.hpp"

namespace testsupport {

inline shell::App& headless_app() {
  static shell::App* app = [] {
    auto* made = new shell::App(shell::make_headless_loop());
    made->manage(std::make_shared<AppState>());
    return made;
  }();
  return *app;
}

// An application whose events are kept, without a managed state: one for the whole run, since
// session threads may outlive a test.
struct CapturingApp {
  shell::App* app;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  CapturingApp() : app(new shell::App(shell::make_headless_loop())) { capture_events(*app, log); }
};
inline CapturingApp& capturing_app() {
  static auto* one = new CapturingApp();
  return *one;
}

}  // namespace testsupport
