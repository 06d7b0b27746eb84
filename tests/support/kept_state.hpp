#pragma once
// A fresh AppState for one test, kept until the process ends: a session's reader threads may
// still reach it after the test has returned. Reachable from a global, so not a leak.
#include <memory>
#include <mutex>
#include <vector>

#include "registry/state.hpp"

namespace testsupport {

inline AppState& kept_state() {
  static std::mutex m;
  static auto* kept = new std::vector<std::unique_ptr<AppState>>();
  std::lock_guard lk(m);
  return *kept->emplace_back(std::make_unique<AppState>());
}

}  // namespace testsupport
