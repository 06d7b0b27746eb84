#include "shell/window.hpp"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "base/fatal.hpp"
#include "shell/app.hpp"
#include "shell/window_module.hpp"

namespace shell {

std::string bridge_init_script(const std::string& window, const std::string& token,
                               const std::string& origin) {
  nlohmann::json ipc = {{"token", token}, {"window", window}};
  return "if (location.origin === " + nlohmann::json(origin).dump() + ") {\n"
         "  Object.defineProperty(window, '__QUENVEL_SHELL__', {value: true});\n"
         "  Object.defineProperty(window, '__QUENVEL_IPC__', {value: Object.freeze(" +
         ipc.dump() + ")});\n}\n";
}

std::string window_not_open(const std::string& label) {
  return "Window " + label + " is not open";
}

namespace {

// The app whose windows the module reports on; set when the first window is made.
App* window_app = nullptr;
std::vector<std::function<void()>> main_closed_hooks;

class CoreHost final : public WindowHost {
 public:
  void log(bool warning, const std::string& text) override {
    if (warning) spdlog::warn("{}", text);
    else spdlog::debug("{}", text);
  }
  bool debug_logging() override { return spdlog::get_level() <= spdlog::level::debug; }
  void run_job(std::function<void()>& job) override { catch_panic(job); }
  void window_closed(const std::string& label) override {
    if (!window_app) return;
    window_app->tokens().forget(label);
    if (label != "main") return;
    for (auto& hook : main_closed_hooks) catch_panic(hook);
    window_app->exit(0);  // the main window closed: exit is never prevented
  }
};

// Next to the executable (the build tree, `make run`), in the installed library folder, or
// where this build put it (test programs live in folders of their own).
std::vector<std::filesystem::path> module_candidates() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    out.push_back(exe.parent_path() / kWindowModuleFile);
    out.push_back(exe.parent_path().parent_path() / "lib" / "quenvel" / kWindowModuleFile);
  }
#ifdef QUENVEL_WINDOW_MODULE_BUILT
  out.emplace_back(QUENVEL_WINDOW_MODULE_BUILT);
#endif
  return out;
}

WindowModule* load_module() {
  static WindowModule* module = [] () -> WindowModule* {
    static CoreHost host;
    std::string why = "not found";
    for (const auto& path : module_candidates()) {
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) continue;
      // Never closed: the main loop and its jobs live in it until the process ends.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        why = dlerror();
        continue;
      }
      auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(handle, kWindowModuleEntry));
      if (entry) return entry(&host);
      why = path.string() + " has no entry";
    }
    spdlog::warn("the window module could not be loaded ({}): running headless", why);
    return nullptr;
  }();
  return module;
}

// Loaded only once a window was asked for: before that no window can exist.
WindowModule* loaded = nullptr;

bool can_connect(const std::string& path, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t off = abstract ? 1 : 0;
  if (path.size() + off >= sizeof addr.sun_path) return false;
  std::copy(path.begin(), path.end(), addr.sun_path + off);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

// Whether a display answers at all, asked without the toolkit: a core whose display is gone
// never maps it. A display on another host is left to the toolkit to try.
bool display_answers() {
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
    if (*w == '/') return can_connect(w, false);
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && can_connect(std::string(run) + "/" + w, false)) return true;
  }
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  const std::string display(d);
  const auto colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return can_connect(socket, true) || can_connect(socket, false);
}

}  // namespace

bool window_system_available() {
#ifndef QUENVEL_WINDOW
  return false;
#endif
  // Without a display there is no window to make, and nothing to load.
  if (!display_answers()) return false;
  WindowModule* m = load_module();
  if (!m || !m->display_available()) return false;
  loaded = m;
  return true;
}

WindowModule* window_module() { return loaded; }

void when_main_window_closes(std::function<void()> fn) {
  main_closed_hooks.push_back(std::move(fn));
}

std::unique_ptr<MainLoop> make_window_loop() {
  if (!loaded) return make_headless_loop();
  return loaded->make_loop();
}

void create_window(App& app, const WindowConfig& config) {
  if (!loaded) return;
  window_app = &app;
  const std::string origin = app.origin();
  loaded->create(config, origin,
                 bridge_init_script(config.label, app.tokens().token_for(config.label), origin));
}

std::expected<bool, std::string> window_op(const std::string& label, WindowOp op) {
  if (auto r = loaded ? loaded->op(label, op) : std::nullopt) return *r;
  return std::unexpected(window_not_open(label));
}

bool window_exists(const std::string& label) { return loaded && loaded->exists(label); }

void unminimize_window(const std::string& label) { (void)window_op(label, WindowOp::Unminimize); }

void show_window(const std::string& label) {
  if (loaded) loaded->show(label);
}

void focus_window(const std::string& label) { (void)window_op(label, WindowOp::SetFocus); }

void clear_clipboard_if(const std::string& text, std::function<void(std::expected<bool, std::string>)> done) {
  if (!loaded) return done(std::unexpected(std::string("The clipboard can be cleared only in the desktop window")));
  loaded->clear_clipboard_if(text, [done = std::move(done)](bool cleared) { done(cleared); });
}

void show_dialog_in_window(const dialogs::Shown& shown,
                           std::function<void(dialogs::RawAnswer)> done) {
  if (!loaded)
    return done(std::unexpected(std::string(shown.kind == dialogs::Kind::Folder
                                                ? dialogs::kNeedsWindow
                                                : dialogs::kFileDialogsNeedWindow)));
  loaded->show_dialog(shown, std::move(done));
}

}  // namespace shell
