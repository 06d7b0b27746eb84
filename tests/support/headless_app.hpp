#pragma once
// One application of the test process without a bridge: the runtime, the managed AppState and
// the command bodies, for tests that call the commands' work directly. Kept until exit.
#include <memory>

#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "registry/state.hpp"

namespace testsupport {

inline shell::App& headless_app() {
  static shell::App* app = [] {
    auto* made = new shell::App(shell::make_headless_loop());
    made->manage(std::make_shared<AppState>());
    return made;
  }();
  return *app;
}

}  // namespace testsupport
