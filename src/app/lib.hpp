#pragma once
// Start-up, the managed states and the orderly shutdown.
#include <expected>
#include <string>
#include <vector>

#include "agents/acp.hpp"
#include "dictation/state.hpp"
#include "registry/state.hpp"
#include "transfers/transfers.hpp"
#include "forward/web_preview.hpp"

namespace shell { class App; }

namespace lib {

inline constexpr std::size_t kStartupStackSize = 8u * 1024 * 1024;

struct Options {
  bool serve = false;  // no window of its own even with a display
};

// What the program's build sets: its version and the updater's trust.
struct BuildSettings {
  std::string version;
  std::string update_endpoint;
  std::string update_pubkey;
};

// Splits our own flags from the launch arguments.
Options parse_options(std::vector<std::string>& args);

// Assembles and runs the application; returns the process's exit code.
int run(int argc, char** argv, const BuildSettings& build);

// The five managed states, new and empty, in their fixed order.
void register_states(shell::App& app);

// Runs at the ready event, after the configured windows exist.
std::expected<void, std::string> setup(shell::App& app);

// Once, at the exit event: stop agents, close sessions, kill what is left, sweep key files.
void shutdown(shell::App& app);

}  // namespace lib
