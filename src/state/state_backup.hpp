#pragma once
// Timestamped copies of the page's state in the data folder's "backups": written when they
// differ from the newest one, pruned to the newest few plus one a day, listed and read back.
// They never hold a host's password, private key or key passphrase.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class Registrar;
}

namespace state_backup {

inline constexpr std::string_view kFolderName = "backups";
inline constexpr std::string_view kFormat = "quenvel-state-backup";
inline constexpr std::size_t kNameLength = 35;
inline constexpr std::size_t kMaxSourceLength = 24;
inline constexpr std::size_t kKeepNewest = 30;
inline constexpr int64_t kKeepDays = 14;
inline constexpr int64_t kDayMs = 86'400'000;
inline constexpr std::size_t kListedHostNames = 6;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
struct Civil {
  int64_t year;
  unsigned month, day;
};
Civil civil_from_days(int64_t days);

// "state-" + YYYY-MM-DDTHH-MM-SS-mmm (UTC) + "Z.json".
std::string backup_name(int64_t ms);
// The time of a valid backup name: one that writes back to exactly the same text.
std::optional<int64_t> parse_backup_name(std::string_view name);

struct BackupInfo {
  std::string name;
  int64_t saved_at;
  std::string source;
  uint64_t host_count;
  std::vector<std::string> host_names;
};

// The new backup's name, or nothing when the state equals the newest backup's.
std::expected<std::optional<std::string>, std::string> save_state_backup(const std::filesystem::path& data_dir,
                                                                         std::string_view state_json,
                                                                         std::string_view source, int64_t now_ms);
void prune(const std::filesystem::path& folder, int64_t now_ms);
// Newest first.
std::vector<BackupInfo> list_state_backups(const std::filesystem::path& folder);
std::expected<std::string, std::string> read_state_backup(const std::filesystem::path& data_dir, std::string_view name);

void register_commands(shell::Registrar& r);

}  // namespace state_backup
