#pragma once
// The two halves of a folder sync that are not copies: the comparison of a folder on this
// computer with one of a session's side (by size and time, optionally by SHA-256), and the
// deletion of the items a mirror removes. The copies themselves are transfer jobs.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "sshclient/sftp.hpp"

namespace shell {
class App;
class Registrar;
}  // namespace shell

namespace folder_sync {

enum class CompareState { Same, LocalOnly, RemoteOnly, LocalNewer, RemoteNewer, Different, Conflict };
std::string_view state_text(CompareState s);

struct SideInfo {
  bool is_directory = false;
  uint64_t size = 0;
  std::optional<uint64_t> mtime;
};

struct CompareEntry {
  std::string rel;
  std::optional<SideInfo> local, remote;
  CompareState state = CompareState::Same;
};

struct CompareResult {
  std::string local_root, remote_root;
  std::vector<CompareEntry> entries;
  std::optional<std::string> checksum_note;
  // What each side's walk could not read or did not follow.
  std::vector<std::string> missed_local, missed_remote;
};

struct DeleteSummary {
  uint64_t deleted = 0;
  std::vector<std::string> errors;
};

// The page reads these records with their keys in this order.
void to_json(nlohmann::ordered_json& j, const SideInfo& s);
void to_json(nlohmann::ordered_json& j, const CompareEntry& e);
void to_json(nlohmann::ordered_json& j, const CompareResult& r);
void to_json(nlohmann::ordered_json& j, const DeleteSummary& d);

using Digests = std::map<std::string, std::string>;  // relative path -> 64 lower-case hex digits

// Both walks merged into one entry per relative path, in bytewise order, each with its state.
std::vector<CompareEntry> compare_entries(const std::vector<sshclient::sftp::WalkEntry>& local,
                                          const std::vector<sshclient::sftp::WalkEntry>& remote);
// Entries at or below what either walk left out, and one-sided folders holding such a path,
// become conflicts: nothing there is copied over it or deleted on a partial view.
void mark_missed(std::vector<CompareEntry>& entries, const std::vector<std::string>& local_missed,
                 const std::vector<std::string>& remote_missed);
// Revises the states of same-size file pairs by their digests; the count of pairs where a side
// has no digest.
uint64_t apply_hashes(std::vector<CompareEntry>& entries, const Digests& local, const Digests& remote);
std::optional<std::string> checksum_note(uint64_t unread);
// The lines of `sha256sum` or `shasum -a 256` that name a file plainly.
Digests parse_hash_output(std::string_view out);
// The SHA-256 of a local file, or none when it cannot be opened or read.
std::optional<std::string> hash_local_file(const std::string& path);
Digests hash_local_all(const std::string& root, const std::vector<std::string>& rels);
// Sorted, without duplicates and without anything inside a kept folder.
std::vector<std::string> outermost(std::vector<std::string> rels);

// Run on the built-in engine's exec channel: $1 the root, then the relative paths.
extern const std::string_view kChecksumScript;
inline constexpr size_t kHashBatch = 100;

boost::asio::awaitable<std::expected<CompareResult, std::string>> compare(shell::App& app, std::string session_id,
                                                                          std::string local_root,
                                                                          std::string remote_root, bool checksum);
boost::asio::awaitable<std::expected<DeleteSummary, std::string>> delete_items(shell::App& app,
                                                                               std::string session_id,
                                                                               std::string side, std::string root,
                                                                               std::vector<std::string> rels);

void register_commands(shell::Registrar& r);

}  // namespace folder_sync
