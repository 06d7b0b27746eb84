/*
 * Holds the table of modules that provide commands and registers them all with the app's
 * dispatcher. Each row pairs an owner name with a function that adds that module's commands.
 * Registration walks the table once, giving every module a registrar that carries its own name, so
 * the dispatcher can tell who offers a command. A new module needs its header included here and a
 * row in the table.
 */
#include "app/commands.hpp"

#include "agents/acp.hpp"
#include "agents/agent_scan.hpp"
#include "agents/ai_detect.hpp"
#include "agents/alerts.hpp"
#include "agents/workflows.hpp"
#include "ssh/auth_prompt.hpp"
#include "tools/cloud.hpp"
#include "tools/containers.hpp"
#include "dictation/commands.hpp"
#include "app/folder_picker.hpp"
#include "transfers/folder_sync.hpp"
#include "tools/health.hpp"
#include "hosts/host_sources.hpp"
#include "ssh/hostkey.hpp"
#include "app/launch.hpp"
#include "shell/links.hpp"
#include "files/local_fs.hpp"
#include "terminal/local_shells.hpp"
#include "terminal/output_flow.hpp"
#include "forward/port_forward.hpp"
#include "terminal/pty.hpp"
#include "files/remote_fs.hpp"
#include "terminal/serial.hpp"
#include "terminal/session_log.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "hosts/ssh_extras.hpp"
#include "ssh/ssh_keys.hpp"
#include "ssh/ssh_security.hpp"
#include "state/state_backup.hpp"
#include "app/system.hpp"
#include "terminal/telnet.hpp"
#include "terminal/term_encoding.hpp"
#include "terminal/terminal_io.hpp"
#include "terminal/tmux.hpp"
#include "transfers/transfers.hpp"
#include "state/vault_keyring.hpp"
#include "forward/web_preview.hpp"

namespace lib {

namespace {

// Each module under its own name: the dispatcher takes from it only the commands it owns.
constexpr CommandModule kModules[] = {
    {"acp", acp::register_commands},
    {"agent_alerts", agent_alerts::register_commands},
    {"agent_scan", agent_scan::register_commands},
    {"ai_detect", ai_detect::register_commands},
    {"auth_prompt", auth_prompt::register_commands},
    {"cloud", cloud::register_commands},
    {"containers", containers::register_commands},
    {"dictation", dictation::register_commands},
    {"folder_picker", folder_picker::register_commands},
    {"folder_sync", folder_sync::register_commands},
    {"health", health::register_commands},
    {"host_import", host_import::register_commands},
    {"hostkey", hostkey::register_commands},
    {"launch", launch::register_commands},
    {"links", links::register_commands},
    {"local_fs", local_fs::register_commands},
    {"local_shells", local_shells::register_commands},
    {"output_flow", output_flow::register_commands},
    {"port_forward", port_forward::register_commands},
    {"pty", pty::register_commands},
    {"remote_fs", remote_fs::register_commands},
    {"serial", serial::register_commands},
    {"session_log", session_log::register_commands},
    {"ssh_extras",
     [](shell::Registrar& r) {
       // The row holds a single function pointer, so this lambda joins two registration functions
       // under one owner name. It captures nothing, which is what lets it convert to that pointer;
       // a capturing lambda would not compile here.
       ssh_extras::register_commands(r);
       ssh_extras::register_key_commands(r);
     }},
    {"ssh_security", ssh_extras::register_security_commands},
    {"state_backup", state_backup::register_commands},
    {"system", sys::register_commands},
    {"telnet", telnet::register_commands},
    {"term_encoding", term_encoding::register_commands},
    {"terminal_io", terminal_io::register_commands},
    {"tmux", tmux::register_commands},
    {"transfers", transfers::register_commands},
    {"vault_keyring", vault_keyring::register_commands},
    {"web_preview", web_preview::register_commands},
    {"workflows", workflows::register_commands},
};

}  // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const CommandModule> command_modules() { return kModules; }

void register_commands(shell::App& app) {
  for (const auto& m : kModules) {
    // The name in the row is what counts for ownership, not the C++ namespace: "ssh_security" is
    // registered by a function in ssh_extras, and "system" by one in sys. Moving a command to
    // another module therefore means its owner name must change to match. The registrar lives for
    // one pass of the loop, so a module must not keep a reference to it.
    shell::Registrar r(app.dispatcher(), std::string(m.name));
    m.add(r);
  }
}

}  // namespace lib
