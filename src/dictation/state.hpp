#pragma once
// The current recording and the running model downloads.
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"

namespace dictation {
struct Recording;  // a running capture
}

struct DictationState {
  shell::Guarded<std::shared_ptr<dictation::Recording>> recording;
  shell::Guarded<std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>>> downloads;
};
