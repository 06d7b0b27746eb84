#pragma once
// The current recording and the running model downloads. Both maps are locked with
// `lock_anyway`: a task that failed while holding one must not stop dictation for the rest of
// the run. They are never held together.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"

namespace dictation {
class Recording;  // a running capture (capture.hpp)
}

struct DictationState {
  shell::Guarded<std::shared_ptr<dictation::Recording>> recording;
  // Moved on by every start, transcription, cancel and release: a level thread whose value is
  // no longer current ends.
  std::atomic<std::uint64_t> generation{0};
  shell::Guarded<std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>>> downloads;
};
