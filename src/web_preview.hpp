#pragma once
// Web preview windows by label.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"

struct PreviewPage;  // what a preview window shows

struct WebPreviewState {
  shell::Guarded<std::unordered_map<std::string, std::shared_ptr<PreviewPage>>> pages;
  std::atomic<uint32_t> window_counter{0};
  std::atomic<bool> main_hook_installed{false};
};
