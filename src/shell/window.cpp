#include "shell/window.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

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

#ifndef QUENVEL_WINDOW
std::expected<bool, std::string> window_op(const std::string& label, WindowOp) {
  return std::unexpected(window_not_open(label));
}
bool window_system_available() { return false; }
std::unique_ptr<MainLoop> make_window_loop() { return make_headless_loop(); }
void create_window(App&, const WindowConfig&) {}
bool window_exists(const std::string&) { return false; }
void unminimize_window(const std::string&) {}
void show_window(const std::string&) {}
void focus_window(const std::string&) {}
void* native_window(const std::string&) { return nullptr; }
#endif

}  // namespace shell
