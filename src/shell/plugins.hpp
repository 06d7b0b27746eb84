#pragma once
// The shell's own commands, keyed "plugin:<plugin>|<command>": app identity, events from the
// page, process restart, and the page's own window. Listening for events is not a call: the
// page's event socket is opened under the "plugin:event|listen" grant (server.cpp).
// The updater's commands ("plugin:updater|...") are registered by the setup step from
// src/update/, which also carries out the restart after an install.
namespace shell {
class App;
void register_shell_commands(App& app);
void register_window_commands(App& app);  // plugins_window.cpp
}  // namespace shell
