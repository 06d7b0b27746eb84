#pragma once
// The shell's own commands, keyed "plugin:<plugin>|<command>".
namespace shell {
class App;
void register_shell_commands(App& app);
}  // namespace shell
