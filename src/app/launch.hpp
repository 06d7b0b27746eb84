#pragma once
// Launch arguments: filtered at start and on every second start, kept in a small process-wide
// queue until the page drains it with `take_launch_args`. The core never interprets them.
// Also the ssh:// link handler commands (launch_links.cpp).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"

namespace shell { class App; class Registrar; class SchemeStore; }

namespace launch {

inline constexpr std::size_t kMaxArgs = 8;          // looked at after the program path
inline constexpr std::size_t kMaxArgBytes = 2048;
inline constexpr std::size_t kMaxPendingLists = 8;

using ArgList = std::vector<std::string>;

// Skips the program path, looks at no more than the next 8 and keeps those of 1..2048 bytes
// without control characters, in order.
ArgList clean_args(std::span<const std::string> argv);

// Appends a non-empty list unless 8 lists already wait (then the new one is lost).
void queue(ArgList list);
// Everything waiting, oldest first; the queue is left empty.
std::vector<ArgList> take_launch_args();

// Start-up, before the shell exists: `argv` is the program path and our launch arguments.
void queue_startup_args(std::span<const std::string> argv);

// A second start reached us (main thread): bring "main" forward, queue, tell the page.
void second_instance(shell::App& app, std::span<const std::string> argv, const std::string& cwd);

// take_launch_args, ssh_link_state, set_ssh_link_handler.
void register_commands(shell::Registrar& r);

// ---- ssh:// link handler -------------------------------------------------------------------

struct SshLinkState {
  bool supported = true;
  bool registered = false;
  std::optional<std::string> other_handler;
  std::optional<std::string> windows_choice;
  nlohmann::ordered_json to_json() const;
};

SshLinkState state_of(shell::SchemeStore& store);
// The state after the change, or the error text.
std::expected<SshLinkState, std::string> set_ssh_link_handler(shell::SchemeStore& store,
                                                              bool enabled);

// Keeps the handler we are about to replace, when the user had one of their own.
void remember_previous(shell::SchemeStore& store);
// Hands the links back to the remembered handler, or removes our registration entirely.
std::expected<void, std::string> unregister(shell::SchemeStore& store);

}  // namespace launch
