#pragma once
// The files of session logging in one folder: plain text logs, JSON-lines logs and asciicast
// recordings. The page decides what goes in; this module makes free names, appends, keeps the
// table of logs being written, and lists, reads, searches and deletes the files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell { class Registrar; }

namespace session_log {

inline constexpr uint64_t kReadLimit = 33'554'432;       // the end of a file a read returns
inline constexpr uint64_t kSearchBudget = 268'435'456;   // bytes one search reads at most
inline constexpr unsigned kMaxResults = 500;
inline constexpr unsigned kFileMatches = 100;
inline constexpr std::size_t kCutChars = 240;            // longest line text a match returns
inline constexpr std::size_t kCutLead = 80;              // characters kept before the match
inline constexpr std::size_t kStemChars = 120;
inline constexpr int kLastSuffix = 9'999;
inline constexpr const char* kLogsFolder = "logs";
inline constexpr const char* kStateUnavailable = "Log state is unavailable";

template <class T>
using Result = std::expected<T, std::string>;

struct LogFileInfo {
  std::string name;
  std::string path;
  uint64_t size = 0;
  uint64_t modified = 0;
  std::string kind;
  bool active = false;
};

struct StartedLog {
  uint64_t id = 0;
  std::string path;
  std::string name;
};

// The end of a file as read: at most kReadLimit bytes, from the first whole line when cut.
struct LogTail {
  std::string bytes;  // as on disk, not yet checked as UTF-8
  bool truncated = false;
};

struct LogSearchMatch {
  uint64_t line = 0;
  std::string text;
};

struct LogSearchFile {
  std::string name;
  std::string kind;
  uint64_t modified = 0;
  std::vector<LogSearchMatch> matches;
  bool more = false;
};

struct LogSearchResult {
  std::vector<LogSearchFile> files;
  uint64_t filesSearched = 0;
  bool truncated = false;
};

// `folder` trimmed when given and not blank, else `default_folder`.
std::filesystem::path resolve_dir(const std::optional<std::string>& folder,
                                  const std::filesystem::path& default_folder);
// "log", "jsonl" or "cast" for a name with that extension (ASCII case ignored).
std::optional<std::string> extension_of(std::string_view name);
Result<void> checked_file_name(std::string_view name);
std::string sanitize_stem(std::string_view name);
bool is_open(const std::filesystem::path& path);
// Unicode lower case of valid UTF-8.
std::string unicode_lower(std::string_view utf8);

// `private_dir`: the folder is the default one, made owner-only.
Result<StartedLog> start(const std::filesystem::path& dir, bool private_dir, std::string_view name,
                         std::string_view ext, const std::optional<std::string>& header);
Result<void> write(uint64_t id, std::string_view data);
Result<void> stop(uint64_t id);
Result<void> append_line(const std::filesystem::path& dir, bool private_dir, std::string_view name,
                         std::string_view line);
Result<LogTail> read(const std::filesystem::path& dir, std::string_view name);
// The answer of a read: {"text", "truncated"}, the text with U+FFFD for invalid bytes.
std::string read_answer(const LogTail& tail);
Result<std::vector<LogFileInfo>> list_dir(const std::filesystem::path& dir);
Result<void> remove(const std::filesystem::path& dir, std::string_view name);
// Created when missing, then shown by the desktop's default handler for folders.
Result<void> open_folder(const std::filesystem::path& dir, bool private_dir);
Result<LogSearchResult> search_dir(const std::filesystem::path& dir, std::string_view query,
                                   bool case_sensitive, uint64_t max_results);

// Marks the table of open logs unusable, as a task failing while it holds the lock does.
void poison_for_tests();

void register_commands(shell::Registrar& r);

}  // namespace session_log
