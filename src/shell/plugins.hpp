#pragma once
// The shell's own commands, keyed "plugin:<plugin>|<command>": app identity, events from the
// page, process restart, and the page's own window. Listening for events is not a call: the
// page's event socket is opened under the "plugin:event|listen" grant (server.cpp).
// The updater's commands are granted but not served until the updater lands: such a call
// answers "Command plugin:updater|check not found".
namespace shell {
class App;
void register_shell_commands(App& app);
void register_window_commands(App& app);  // plugins_window.cpp
}  // namespace shell
