#pragma once
// The contract of the command bridge: every core command the page calls by its bare name, with
// where it runs and the module that owns it. Only the owner registers a command; a row whose
// module is not built yet is simply not registered, and a call to it is not taken.
#include <span>
#include <string_view>

namespace shell {

enum class CommandKind { Sync, Async };

struct CoreCommand {
  std::string_view name;
  CommandKind kind;
  // The module (src/<module>*.cpp) that implements and registers the command.
  std::string_view owner;
};

// The 123 core commands, sorted by name.
std::span<const CoreCommand> core_commands();
const CoreCommand* find_core_command(std::string_view name);
// True for a module that owns rows of the table: it registers those and nothing else.
bool is_core_module(std::string_view module);
// Synchronous commands whose work is safe on any thread, which a caller's thread may run
// itself instead of handing them to the main loop: the keystroke path.
bool runs_off_main_loop(std::string_view name);

}  // namespace shell
