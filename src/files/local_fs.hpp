#pragma once
// Files of this computer for the page, outside any terminal session: the tree operations that
// the file commands, the copy of a local session and the transfers share, the local places,
// the dialogs, the private folders for opened copies and opening with the default application.
// Every operation here blocks on the disk unless noted; callers run them on the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialogs.hpp"
#include "sshclient/sftp.hpp"

namespace shell {
class Registrar;
}

namespace local_fs {

using sshclient::sftp::Walk;
using sshclient::sftp::WalkEntry;
using Done = std::expected<void, std::string>;

// The user's home folder: HOME with invalid UTF-8 replaced, or "." when it is unset or empty.
std::string local_home_dir();

// The absolute path with every link resolved, or none when it does not exist.
std::optional<std::string> canonical(const std::string& path);
// The path when it names an existing folder (links followed), else none.
std::optional<std::string> existing_dir(const std::optional<std::string>& path);
// A path picked in a dialog as text; a URL that is no local file fails.
inline std::expected<std::string, std::string> into_string(const std::string& picked) {
  return shell::dialogs::picked_text(picked);
}

// Every entry below `root` in bytewise order of `rel`. Links are followed once and only to
// files; links to folders are never entered, so loops end. FIFOs, sockets and devices (and
// links to them), dangling links and names that are not UTF-8 are left out and counted.
std::expected<Walk, std::string> walk_local(const std::string& root);
std::expected<std::vector<std::string>, std::string> rel_parts(std::string_view rel);
std::expected<std::string, std::string> rel_to_local(const std::string& root, std::string_view rel);
std::expected<std::string, std::string> rel_to_remote(std::string_view root, std::string_view rel);
// A regular file only, into a new file; the target gets the source's modification time and
// permission bits.
Done copy_one_local(const std::string& from, const std::string& to);
inline constexpr const char* kSourceItself = "The target is the source itself";
// The target, or its nearest existing parent, is the source by device and inode (links
// followed): the same file, a hard link of it, or a place inside the source folder.
std::optional<std::string> self_target_error(const std::string& from, const std::string& to);
std::optional<std::string> local_target_error(const std::string& from, const std::string& to);
Done copy_local(const std::string& from, const std::string& to);
// One rename that never replaces what is at `to`.
Done move_local(const std::string& from, const std::string& to);
// A file or link itself, or a folder with everything in it; links are never followed.
Done delete_local(const std::string& path);

// Removes `path` itself: a folder (not a link) with everything in it, anything else as an
// entry. Never follows a link. The errno of the first failure.
std::expected<void, int> remove_entry(const std::string& path);
std::expected<void, int> remove_entry_at(int dirfd, const std::string& name);
// Renames without replacing: EEXIST when something is at `to`; the errno of another failure.
std::expected<void, int> rename_noreplace(const std::string& from, const std::string& to);

// The folders for opened copies: "quenvel-open" in the private temp root.
std::expected<std::filesystem::path, std::string> open_temp_root();
void sweep_open_temp(const std::filesystem::path& root);
bool is_open_temp_dir(const std::filesystem::path& root, const std::string& dir);
std::expected<std::string, std::string> make_open_temp_dir();
Done cleanup_open_temp_dir(const std::string& dir);

// Opens a file or folder with its desktop application, without waiting; programs and scripts
// are refused.
Done local_open_path(const std::string& path);

void register_commands(shell::Registrar& r);

}  // namespace local_fs
