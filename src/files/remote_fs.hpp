#pragma once
// The file commands of a terminal session over its three back ends: the built-in engine's SFTP
// channel, one POSIX shell script per command through the OpenSSH engine's batch `ssh`, and the
// local disk for a session of this computer. Every back end answers with the same records,
// whose JSON keys are snake_case and whose absent values are null, never left out.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "registry/conn.hpp"

namespace shell {
class App;
class Registrar;
}  // namespace shell
namespace sshclient {
class SshSession;
}

namespace remote_fs {

struct RemoteFileItem {
  std::string name;
  std::string path;
  bool is_directory = false;
  uint64_t size = 0;
  std::string permissions;
  std::string modified;
  std::optional<uint64_t> mtime;
  std::string owner;
  std::optional<std::string> extension;
  bool operator==(const RemoteFileItem&) const = default;
};

struct DirectoryListing {
  std::string path;
  std::optional<std::string> parent;
  std::vector<RemoteFileItem> items;
};

struct PathInfo {
  std::string path;
  bool is_directory = false;
  uint64_t size = 0;
  std::optional<uint64_t> mtime;
  std::optional<uint32_t> mode;
  bool operator==(const PathInfo&) const = default;
};

void to_json(nlohmann::ordered_json& j, const RemoteFileItem& v);
void to_json(nlohmann::ordered_json& j, const DirectoryListing& v);
void to_json(nlohmann::ordered_json& j, const PathInfo& v);

// Listing order: folders first, then by the full Unicode lower case of the name, bytewise;
// stable.
void sort_items(std::vector<RemoteFileItem>& items);
// "YYYY-MM-DD HH:MM" in UTC.
std::string format_unix_time(uint64_t seconds);
std::optional<std::string> extension_of(std::string_view name);
std::string join_remote(std::string_view folder, std::string_view name);
std::optional<std::string> parent_of_remote(std::string_view path);

inline constexpr uint64_t kEditLimit = 5242880;
std::string too_large(uint64_t size);
// The editor's text, or why the bytes can't be edited.
std::expected<std::string, std::string> check_text(std::string_view bytes);

// The OpenSSH engine's scripts; each reads its arguments as "$1", "$2".
extern const std::string_view kListScript, kStatScript, kReadScript, kWriteScript;
extern const std::string_view kPartWriteScript, kCommitScript;
extern const std::string_view kChmodScript, kRenameScript, kDeleteScript, kMkdirScript, kCopyScript;

std::expected<DirectoryListing, std::string> parse_listing(std::string_view output);
std::optional<RemoteFileItem> parse_ls_line(std::string_view line, std::string_view folder);
// The stat script's output; none when nothing is at the path.
std::optional<PathInfo> read_stat_output(std::string_view output, std::string_view path);
std::expected<std::optional<PathInfo>, std::string> openssh_stat(const HostConnectionInfo& info,
                                                                 const std::string& path);
// None when the copy script never ran (no marker line); else the new path or the failure.
std::optional<std::expected<std::string, std::string>> copy_script_result(std::optional<uint32_t> status,
                                                                          std::string_view out,
                                                                          std::string_view err);

// The local disk. Paths use "/" only; the home folder is HOME ("." when unset or empty).
std::string home_dir();
std::string resolve_local(std::string_view path, std::optional<std::string_view> fallback = std::nullopt);
// The folder above a local path; none at the root and for an empty path.
std::optional<std::string> local_parent(std::string_view path);
std::expected<DirectoryListing, std::string> list_local(std::string_view folder,
                                                        std::optional<std::string_view> fallback);
std::expected<std::string, std::string> read_local(std::string_view path);
std::expected<uint64_t, std::string> save_local(std::string_view path, std::string_view content);
std::expected<std::string, std::string> write_local_bytes(std::string_view path, std::string_view bytes,
                                                          bool overwrite, std::optional<std::string_view> fallback);
std::optional<PathInfo> local_path_info(const std::string& path);
std::expected<void, std::string> set_local_mode(const std::string& path);
bool is_protected_local(std::string_view path);

// The four commands' work, whatever the back end: what the page's calls run.
boost::asio::awaitable<std::expected<DirectoryListing, std::string>> list_directory(shell::App& app,
                                                                                   std::string session_id,
                                                                                   std::string dir_path);
boost::asio::awaitable<std::expected<std::string, std::string>> read_file(shell::App& app, std::string session_id,
                                                                         std::string file_path);
boost::asio::awaitable<std::expected<uint64_t, std::string>> save_file(shell::App& app, std::string session_id,
                                                                      std::string file_path, std::string content);
boost::asio::awaitable<std::expected<std::string, std::string>> write_bytes(shell::App& app,
                                                                           std::string session_id,
                                                                           std::string remote_path,
                                                                           std::string data_base64,
                                                                           bool overwrite);

// The copy script's time limit on the built-in engine's exec channel.
inline constexpr std::chrono::seconds kCopyLimit{3600};
boost::asio::awaitable<std::expected<std::optional<PathInfo>, std::string>> stat_path(shell::App& app,
                                                                                     std::string session_id,
                                                                                     std::string path);
boost::asio::awaitable<std::expected<bool, std::string>> chmod_path(shell::App& app, std::string session_id,
                                                                   std::string path, uint32_t mode);
boost::asio::awaitable<std::expected<std::string, std::string>> rename_path(shell::App& app, std::string session_id,
                                                                           std::string from, std::string to);
boost::asio::awaitable<std::expected<bool, std::string>> delete_remote(shell::App& app, std::string session_id,
                                                                      std::string path);
boost::asio::awaitable<std::expected<bool, std::string>> mkdir_path(shell::App& app, std::string session_id,
                                                                   std::string path);
boost::asio::awaitable<std::expected<std::string, std::string>> copy_remote(shell::App& app, std::string session_id,
                                                                           std::string from, std::string to);

void register_commands(shell::Registrar& r);

}  // namespace remote_fs
