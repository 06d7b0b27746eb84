#pragma once
// The native window: GTK 3 with a WebKitGTK webview that loads the page from our own origin,
// with the window's bridge token injected before the page's scripts run. The toolkit lives in
// a module of its own (window_module.hpp), loaded by window_system_available(): a headless
// core never maps it.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/config.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_loop.hpp"

namespace shell {

class App;
class WindowModule;

// False without a display, without the window build or when its module cannot be loaded.
bool window_system_available();
std::unique_ptr<MainLoop> make_window_loop();
// The loaded module, for windows the core opens while it runs (previews); null when headless.
WindowModule* window_module();
// Runs on the main thread when the main window is destroyed, before the program ends.
void when_main_window_closes(std::function<void()> fn);
// On the main thread, at the ready event. Fatal when the window cannot be made.
void create_window(App& app, const WindowConfig& config);

// What a page may do to its own window.
enum class WindowOp {
  Close,
  // At once, not through a close request: the window is gone when the call returns.
  Destroy,
  Minimize,
  Unminimize,
  ToggleMaximize,
  StartDragging,
  SetFocus,
  RequestAttention,
  ClearAttention,
  IsMaximized,
  IsMinimized,
};

// On the main thread. The answer is the state asked for by IsMaximized and IsMinimized, false
// otherwise; an
// error when no window of that label is open (always when the core runs headless).
std::expected<bool, std::string> window_op(const std::string& label, WindowOp op);
std::string window_not_open(const std::string& label);
// Window operations by label, on the main thread. Without such a window each does nothing
// (and window_exists answers false), as in headless mode.
bool window_exists(const std::string& label);
void unminimize_window(const std::string& label);
void show_window(const std::string& label);
void focus_window(const std::string& label);
// Empties the desktop's clipboard when it still holds `text`; `done` gets whether it did, or
// the error without a window (a headless core has no clipboard of its own).
void clear_clipboard_if(const std::string& text, std::function<void(std::expected<bool, std::string>)> done);
// A file dialog owned by the request's window, on the main thread; without the window `done`
// gets the error at once.
void show_dialog_in_window(const dialogs::Shown& shown,
                           std::function<void(dialogs::RawAnswer)> done);

// The script run at document start in our own pages only: the shell's marker and IPC object.
std::string bridge_init_script(const std::string& window, const std::string& token,
                               const std::string& origin);

}  // namespace shell
