/*
 * Holds the fixed list of core commands and answers questions about it: which row a name has,
 * whether a module owns rows, and whether a command may skip the main loop. The rows are constants
 * with static storage, so the functions share no changing state and their results stay valid for
 * the whole run. Lookup by name is a binary search and depends on the row order; lookup by owner
 * walks the rows. The off-loop answer is a separate rule that does not consult the table, so a
 * renamed command has to be changed in both places.
 */
#include "shell/command_table.hpp"

#include <algorithm>

namespace shell {

namespace {

// Marks a row that occupies the main loop while it runs, so a command that has to wait for a
// network, a disk or a user's answer does not belong under it.
constexpr CommandKind S = CommandKind::Sync;
// Marks a row that runs as a task. The choice is made per command, not per module: in "acp",
// acp_start is asynchronous while acp_send and acp_stop are not.
constexpr CommandKind A = CommandKind::Async;

// 58 synchronous and 65 asynchronous commands. Synchronous ones run on the main loop: the
// typing path and quick lookups. Everything that waits runs as a task.
constexpr CoreCommand kCoreCommands[] = {
    {"acp_detect", A, "acp"},
    {"acp_send", S, "acp"},
    {"acp_start", A, "acp"},
    {"acp_stop", S, "acp"},
    {"agent_alert_post", A, "agent_alerts"},
    {"check_private_key", A, "ssh_extras"},
    {"close_terminal_session", S, "pty"},
    {"cloud_list_instances", A, "cloud"},
    {"create_serial_session", A, "serial"},
    {"create_ssh_session", A, "pty"},
    {"create_telnet_session", A, "telnet"},
    {"delete_vault_device_key", A, "vault_keyring"},
    {"detect_project_ai_systems", S, "ai_detect"},
    {"dictation_cancel", S, "dictation"},
    {"dictation_devices", S, "dictation"},
    {"dictation_model_cancel", S, "dictation"},
    {"dictation_model_delete", S, "dictation"},
    {"dictation_model_download", A, "dictation"},
    {"dictation_models", S, "dictation"},
    {"dictation_release", S, "dictation"},
    {"dictation_start", A, "dictation"},
    {"dictation_transcribe", A, "dictation"},
    {"discovery_list_containers", A, "containers"},
    {"execute_agent_script", S, "pty"},
    {"find_mobaxterm_ini", S, "host_import"},
    {"generate_ssh_key", A, "ssh_extras"},
    {"get_connection_security", S, "ssh_security"},
    {"get_vault_device_key", A, "vault_keyring"},
    {"health_kill", A, "health"},
    {"health_processes", A, "health"},
    {"health_sample", A, "health"},
    {"install_public_key", A, "ssh_extras"},
    {"list_local_shells", A, "local_shells"},
    {"list_port_forwards", S, "port_forward"},
    {"list_putty_sessions", A, "host_import"},
    {"list_remote_directory", A, "remote_fs"},
    {"list_serial_ports", S, "serial"},
    {"list_state_backups", S, "state_backup"},
    {"list_tmux_sessions", A, "tmux"},
    {"load_app_state", S, "system"},
    {"local_copy", A, "local_fs"},
    {"local_delete", A, "local_fs"},
    {"local_drives", S, "local_fs"},
    {"local_home_dir", S, "local_fs"},
    {"local_list_directory", A, "local_fs"},
    {"local_mkdir", A, "local_fs"},
    {"local_open_path", S, "local_fs"},
    {"local_open_temp_cleanup", A, "local_fs"},
    {"local_open_temp_dir", A, "local_fs"},
    {"local_rename", A, "local_fs"},
    {"local_stat", A, "local_fs"},
    {"open_external_url", S, "links"},
    {"pick_local_dir", A, "local_fs"},
    {"pick_local_files", A, "local_fs"},
    {"pick_local_folder", A, "folder_picker"},
    {"pick_save_path", A, "local_fs"},
    {"read_private_key_file", S, "ssh_extras"},
    {"read_remote_file", A, "remote_fs"},
    {"read_ssh_config", S, "ssh_extras"},
    {"read_state_backup", S, "state_backup"},
    {"remote_chmod", A, "remote_fs"},
    {"remote_copy", A, "remote_fs"},
    {"remote_delete", A, "remote_fs"},
    {"remote_mkdir", A, "remote_fs"},
    {"remote_rename", A, "remote_fs"},
    {"remote_stat", A, "remote_fs"},
    {"resize_pty", S, "pty"},
    {"respond_auth_prompt", S, "auth_prompt"},
    {"respond_host_key", S, "hostkey"},
    {"reveal_local_path", S, "links"},
    {"save_app_state", S, "system"},
    {"save_remote_file", A, "remote_fs"},
    {"save_state_backup", S, "state_backup"},
    {"save_text_file", A, "host_import"},
    {"scan_agent_work", A, "agent_scan"},
    {"send_terminal_binary", A, "terminal_io"},
    {"send_terminal_input", S, "pty"},
    {"session_log_append_line", S, "session_log"},
    {"session_log_default_dir", S, "session_log"},
    {"session_log_delete", S, "session_log"},
    {"session_log_list", S, "session_log"},
    {"session_log_open_folder", S, "session_log"},
    {"session_log_read", S, "session_log"},
    {"session_log_search", A, "session_log"},
    {"session_log_start", S, "session_log"},
    {"session_log_stop", S, "session_log"},
    {"session_log_write", S, "session_log"},
    {"set_ssh_link_handler", S, "launch"},
    {"set_terminal_encoding", S, "term_encoding"},
    {"set_terminal_output_paused", S, "output_flow"},
    {"set_terminal_raw_output", S, "terminal_io"},
    {"ssh_link_state", S, "launch"},
    {"start_port_forward", A, "port_forward"},
    {"stop_port_forward", S, "port_forward"},
    {"sync_compare", A, "folder_sync"},
    {"sync_delete", A, "folder_sync"},
    {"take_launch_args", S, "launch"},
    {"term_save_begin", A, "terminal_io"},
    {"term_save_end", A, "terminal_io"},
    {"term_save_exists", S, "terminal_io"},
    {"term_save_mkdir", A, "terminal_io"},
    {"term_save_write", A, "terminal_io"},
    {"transfer_cancel", S, "transfers"},
    {"transfer_chunk_abort", A, "transfers"},
    {"transfer_chunk_begin", A, "transfers"},
    {"transfer_chunk_end", A, "transfers"},
    {"transfer_chunk_write", A, "transfers"},
    {"transfer_download", A, "transfers"},
    {"transfer_forget", S, "transfers"},
    {"transfer_pause", S, "transfers"},
    {"transfer_sync", A, "transfers"},
    {"transfer_upload", A, "transfers"},
    {"web_preview_free_port", S, "web_preview"},
    {"web_preview_history", S, "web_preview"},
    {"web_preview_navigate", S, "web_preview"},
    {"web_preview_open", A, "web_preview"},
    {"web_preview_open_external", S, "web_preview"},
    {"web_preview_read_image", S, "web_preview"},
    {"web_preview_screenshot", A, "web_preview"},
    {"web_preview_set_size", S, "web_preview"},
    {"web_preview_state", S, "web_preview"},
    {"workflow_exec", A, "workflows"},
    {"write_remote_bytes", A, "remote_fs"},
};

}  // namespace

// The span views the constant array directly, in name order. Callers may keep it, or pointers to
// its rows, without copying.
std::span<const CoreCommand> core_commands() { return kCoreCommands; }

// Matches the exact, case-sensitive name and returns null for anything else. The pointer refers to
// the table row itself, so the caller must not free it.
const CoreCommand* find_core_command(std::string_view name) {
  // The comparison is by character code, in which '_' comes before the lowercase letters. That is
  // why dictation_model_delete stands before dictation_models. A new row put in the wrong place
  // can make the search miss it or its neighbours, and nothing here checks the order.
  auto it = std::lower_bound(std::begin(kCoreCommands), std::end(kCoreCommands), name,
                             [](const CoreCommand& c, std::string_view n) { return c.name < n; });
  // The search stops at the first name not less than the wanted one. "pick_local" stops at
  // pick_local_dir, which differs, so the answer is null; a name after write_remote_bytes reaches
  // the end, which must be tested first because it cannot be dereferenced.
  if (it == std::end(kCoreCommands) || it->name != name) return nullptr;
  return &*it;
}

// Compares whole owner names, so "local_fs" is a core module and "local" is not. A module counts
// from its first row on and stops counting when its last row is removed.
bool is_core_module(std::string_view module) {
  // A binary search would not work here, since the rows are sorted by name and one owner's rows
  // are scattered: "pty" owns close_terminal_session near the top and send_terminal_input far
  // below.
  return std::any_of(std::begin(kCoreCommands), std::end(kCoreCommands),
                     [&](const CoreCommand& c) { return c.owner == module; });
}

// Being synchronous is not enough to qualify: resize_pty is synchronous too, yet gives false and
// stays on the main loop, as does an unknown name. Before adding a name, make sure its handler
// touches no state that relies on the main loop for ordering or exclusion.
bool runs_off_main_loop(std::string_view name) {
  // Writing to a session's terminal takes the session maps' own locks and the writer's.
  return name == "send_terminal_input";
}

}  // namespace shell
