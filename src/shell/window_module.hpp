#pragma once
// The window's own shared module (quenvel-window.so, GTK and WebKitGTK), loaded with dlopen
// only when a window is made, so the headless core never maps the toolkit. The two sides meet
// through these two interfaces alone: the module sees no App, no logger, no core library.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A preview window: a toolbar view with our page over a page view with the previewed site.
// The callbacks run on the main thread.
struct PreviewSpec {
  std::string label;  // the window's; its views add "-bar" and "-page"
  std::string title;
  int page_width = 0, page_height = 0;  // logical pixels
  std::string origin;                   // our own: the only one the toolbar may show
  std::string toolbar_script;           // at document start in the toolbar view
  std::string page_url;
  std::function<bool(const std::string& url)> allowed;  // may the page view show it?
  std::function<void(const std::string& url, bool loading)> on_load;
  std::function<void(const std::string& url)> on_new_window;
  std::function<void()> on_destroyed;
};

// A picture of a page view's visible part, as PNG (8-bit RGBA).
struct PreviewShot {
  std::string png;
  int width = 0, height = 0;  // physical pixels
};

// Back and Forward go through the page view's own history list and fail when it has no page
// that way, or when the view did not start going there.
enum class PreviewAct { Load, Reload, Back, Forward };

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
  virtual std::vector<std::string> labels() = 0;
  // Empties the desktop's clipboard when it still holds `text` (a secret copied earlier);
  // `done` gets whether it did, on the main thread.
  virtual void clear_clipboard_if(const std::string& text, std::function<void(bool)> done) = 0;

  virtual std::expected<void, std::string> open_preview(PreviewSpec spec) = 0;
  virtual bool has_page_view(const std::string& label) = 0;
  // The page view's address; none when it has none (or no page view).
  virtual std::optional<std::string> page_uri(const std::string& label) = 0;
  // Whether the page view is on its way to a page (also one asked for and not yet begun).
  virtual bool page_loading(const std::string& label) = 0;
  virtual std::expected<void, std::string> page_act(const std::string& label, PreviewAct act,
                                                    const std::string& arg) = 0;
  // Out of the maximised state, then the page area at this logical size.
  virtual std::expected<void, std::string> set_page_size(const std::string& label, int width,
                                                         int height) = 0;
  // `done` gets the picture or the error text, on the main thread.
  virtual void snapshot_page(const std::string& label,
                             std::function<void(std::expected<PreviewShot, std::string>)> done) = 0;
};

// The module's one exported entry; the host outlives the module.
inline constexpr const char* kWindowModuleEntry = "quenvel_window_module";
inline constexpr const char* kWindowModuleFile = "quenvel-window.so";
using WindowModuleEntry = WindowModule* (*)(WindowHost* host);

}  // namespace shell
