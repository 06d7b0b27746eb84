#pragma once
// The window's own shared module (quenvel-window.so, GTK and WebKitGTK), loaded with dlopen
// only when a window is made, so the headless core never maps the toolkit. The two sides meet
// through these two interfaces alone: the module sees no App, no logger, no core library.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/config.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"

namespace shell {

// What the module asks of the core.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void log(bool warning, const std::string& text) = 0;
  virtual bool debug_logging() = 0;
  // Runs a main-loop job the way every job runs: a fatal error ends that job only.
  virtual void run_job(std::function<void()>& job) = 0;
  // A window was destroyed (the last window closing ends the program).
  virtual void window_closed(const std::string& label) = 0;
};

// What the core asks of the module; every call but make_loop on the main thread.
class WindowModule {
 public:
  virtual ~WindowModule() = default;
  virtual bool display_available() = 0;
  virtual std::unique_ptr<MainLoop> make_loop() = 0;
  // `script` runs at document start in pages of `origin` only.
  virtual void create(const WindowConfig& config, const std::string& origin,
                      const std::string& script) = 0;
  // Nothing when no window of that label is open.
  virtual std::optional<bool> op(const std::string& label, WindowOp op) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual void show(const std::string& label) = 0;
  // `done` gets the picks as the file system's bytes (the URI of a pick that is no local
  // file), none when cancelled.
  virtual void show_dialog(const dialogs::Shown& shown,
                           std::function<void(dialogs::RawAnswer)> done) = 0;
};

// The module's one exported entry; the host outlives the module.
inline constexpr const char* kWindowModuleEntry = "quenvel_window_module";
inline constexpr const char* kWindowModuleFile = "quenvel-window.so";
using WindowModuleEntry = WindowModule* (*)(WindowHost* host);

}  // namespace shell
