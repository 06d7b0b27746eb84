#pragma once
// Waits for a state, never for a time: true as soon as `pred` holds, false once `limit` passed
// without it. The limit is generous because the suites share a loaded machine.
#include <chrono>
#include <thread>

namespace testsupport {

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace testsupport
