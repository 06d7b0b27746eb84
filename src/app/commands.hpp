#pragma once
// The modules that provide core commands, and their registration at start-up.
#include <span>
#include <string_view>

namespace shell {
class App;
class Registrar;
}

namespace lib {

struct CommandModule {
  std::string_view name;  // as the owner column of shell/command_table.cpp names it
  void (*add)(shell::Registrar&);
};

std::span<const CommandModule> command_modules();

// Every module's commands; a command taken from a module that does not own it ends the start.
void register_commands(shell::App& app);

}  // namespace lib
