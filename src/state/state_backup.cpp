/*
 * Keeps dated copies of the page's state as JSON files and offers saving, listing and reading them
 * as commands. A save filters the state, compares it with the newest copy, writes a new file only
 * on a difference and then prunes the folder. The file name carries the time, so sorting, pruning
 * and the choice of the newest copy work from names alone, through the calendar conversions here.
 * Saving, pruning and listing share one folder scan, which ignores anything whose name isn't an
 * exact backup name.
 */
#include "state/state_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_read.hpp"
#include "platform/paths.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/dispatcher.hpp"

namespace state_backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Backups copy the state file, so they keep its owner-only mode.
constexpr mode_t kBackupMode = 0600;
// Top-level keys outside this list are dropped, so a new part of the state is backed up only once
// it is named here.
constexpr const char* kStateKeys[] = {"savedHosts", "workspaces", "activeWorkspaceId", "snippets", "settings", "localProjects"};
// Hosts are otherwise copied whole, so a new secret field of a host has to be added here to stay
// out of the backups.
constexpr const char* kHostSecrets[] = {"password", "privateKey", "privateKeyPassphrase"};

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Rounds towards minus infinity, where plain division rounds towards zero: -1 ms divided by a day
// gives -1, the day before 1970, and not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Found {
  std::string name;
  int64_t ms;
};

// Newest first: by time, then by name, both descending.
void newest_first(std::vector<Found>& list) {
  std::sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
    return a.ms != b.ms ? a.ms > b.ms : a.name > b.name;
  });
}

// The folder's files (no folders, no links) whose names are backup names.
std::vector<Found> backups_in(const fs::path& folder) {
  std::vector<Found> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A folder that can't be opened, such as one not made yet, sets ec and gives an empty list.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec || fs::is_directory(st) || fs::is_symlink(st)) continue;
    auto name = it->path().filename().string();
    if (auto ms = parse_backup_name(name)) out.push_back({name, *ms});
  }
  newest_first(out);
  return out;
}

std::optional<json> read_json(const fs::path& p) {
  auto text = files::read_whole(p);
  if (!text) return std::nullopt;
  auto parsed = shell::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

json backup_state(const json& given) {
  json state = json::object();
  if (!given.is_object()) return state;
  for (const char* k : kStateKeys)
    if (auto it = given.find(k); it != given.end()) state[k] = *it;
  if (auto hosts = state.find("savedHosts"); hosts != state.end() && hosts->is_array())
    for (auto& h : *hosts)
      if (h.is_object())
        for (const char* s : kHostSecrets) h.erase(s);
  return state;
}

bool valid_source(std::string_view s) {
  return !s.empty() && s.size() <= kMaxSourceLength &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

std::expected<void, std::string> write_new(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kBackupMode);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string_view rest = text;
  int err = 0;
  // A short write goes round again with the remaining bytes, and an interrupted one leaves both
  // rest and err alone, so it is simply retried.
  while (!rest.empty() && err == 0) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) rest.remove_prefix(size_t(n));
  }
  // Closing can report a write error that came late, so its result counts too, but it doesn't hide
  // an earlier error.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(errno_text(err));
  return {};
}

// The caller must have checked that both characters are digits.
int two(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

}  // namespace

// Counts years from March, so that a leap day falls at the end of its year, in eras of 400 years
// or 146097 days. For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306
// and day of era 135080. Then 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Undoes days_from_civil step by step. Day 0 gives era 4 and day of era 135080, so year of era 369
// and day of year 306; month index 10 counted from March is January, and January and February add
// the year back: 1970-01-01.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

std::string backup_name(int64_t ms) {
  const int64_t days = floor_div(ms, kDayMs);
  // Stays within 0 to 86399999 even before 1970, because days is rounded down: -1 ms becomes
  // 23-59-59-999 on 1969-12-31.
  const int64_t in_day = ms - days * kDayMs;
  const Civil c = civil_from_days(days);
  return fmt::format("state-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z.json", c.year, c.month, c.day, in_day / 3'600'000,
                     in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

std::optional<int64_t> parse_backup_name(std::string_view n) {
  if (n.size() != kNameLength || !n.starts_with("state-") || !n.ends_with("Z.json")) return std::nullopt;
  // "state-YYYY-MM-DDTHH-MM-SS-mmmZ.json": separators at their places, digits elsewhere.
  static constexpr std::string_view kShape = "state-dddd-dd-ddTdd-dd-dd-dddZ.json";
  for (size_t i = 6; i < 29; ++i) {
    bool digit = n[i] >= '0' && n[i] <= '9';
    if (kShape[i] == 'd' ? !digit : n[i] != kShape[i]) return std::nullopt;
  }
  const int64_t year = std::stoll(std::string(n.substr(6, 4)));
  const int month = two(n, 11), day = two(n, 14), hour = two(n, 17), minute = two(n, 20), second = two(n, 23);
  const int milli = std::stoi(std::string(n.substr(26, 3)));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const int64_t ms = days_from_civil(year, unsigned(month), unsigned(day)) * kDayMs +
                     ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + milli;
  // The range checks let through days that a month doesn't have. 2023-02-30 counts on to 2 March,
  // whose name differs from the given text, so it is refused here.
  if (backup_name(ms) != n) return std::nullopt;
  return ms;
}

// Goes by names alone, so a file with unreadable content still takes up a place. A file that can't
// be removed is passed over without an error.
void prune(const fs::path& folder, int64_t now_ms) {
  const auto all = backups_in(folder);
  const int64_t today = floor_div(now_ms, kDayMs);
  std::set<int64_t> days_kept;
  for (size_t i = 0; i < all.size(); ++i) {
    const int64_t day = floor_div(all[i].ms, kDayMs);
    bool keep = i < kKeepNewest;
    // The list is newest first, so the first backup seen of a day is its latest, and insert
    // succeeds only for that one. With today = 20000 the days 19987 to 20000 each keep one. Days
    // are recorded for the newest kKeepNewest as well, so a day already covered there keeps no
    // extra file further down.
    if (day > today - kKeepDays && day <= today && days_kept.insert(day).second) keep = true;
    std::error_code ec;
    if (!keep) fs::remove(folder / all[i].name, ec);
  }
}

std::expected<std::optional<std::string>, std::string> save_state_backup(const fs::path& data_dir,
                                                                         std::string_view state_json,
                                                                         std::string_view source, int64_t now_ms) {
  auto parsed = shell::parse_json(state_json);
  if (!parsed) return std::unexpected("Refusing to back up invalid state: " + parsed.error());
  if (data_dir.empty()) return std::unexpected("Failed to get app data dir: no data folder is known");
  const fs::path folder = data_dir / kFolderName;
  // A clock set before 1970 counts as time 0.
  const int64_t now = std::max<int64_t>(now_ms, 0);
  if (!valid_source(source)) return std::unexpected("Invalid backup source: " + std::string(source));
  json state = backup_state(*parsed);

  // Only the newest backup is compared, after filtering, so a change to nothing but a host's
  // password makes no new file. If the newest can't be read or parsed, a new backup is written.
  if (auto existing = backups_in(folder); !existing.empty()) {
    auto newest = read_json(folder / existing.front().name);
    if (newest && newest->is_object())
      if (auto it = newest->find("state"); it != newest->end() && *it == state) return std::nullopt;
  }
  // Owner-only, as the state it copies.
  if (auto made = platform::ensure_private_dir(folder, 0700); !made)
    return std::unexpected("Failed to create the backups folder: " + made.error());
  std::error_code ec;

  int64_t at = now;
  // When the name is taken, the time moves on by 1 ms until one is free, so an earlier backup is
  // not replaced; savedAt stores the moved time and agrees with the name.
  std::string name = backup_name(at);
  while (fs::exists(fs::symlink_status(folder / name, ec))) name = backup_name(++at);
  json file = {{"format", kFormat}, {"savedAt", at}, {"source", source}, {"state", std::move(state)}, {"version", 1}};
  // The text is written under a temporary name and then renamed, so a half-written file doesn't
  // show up as a backup. The added ".tmp" makes the name too long for parse_backup_name, so a
  // leftover is neither listed nor pruned.
  fs::path tmp = folder / (name + ".tmp");
  if (auto w = write_new(tmp, file.dump(2)); !w) return std::unexpected("Failed to write the backup: " + w.error());
  if (::rename(tmp.c_str(), (folder / name).c_str()) != 0)
    return std::unexpected("Failed to write the backup: " + errno_text(errno));
  prune(folder, now);
  return name;
}

std::vector<BackupInfo> list_state_backups(const fs::path& folder) {
  std::vector<BackupInfo> out;
  for (const auto& f : backups_in(folder)) {
    auto j = read_json(folder / f.name);
    // A missing format reads as null and fails the comparison too, so the file is skipped.
    if (!j || !j->is_object() || j->value("format", json()) != kFormat) continue;
    // The time from the name and "unknown" stand unless the file holds usable values; a savedAt
    // too large for int64_t is ignored.
    BackupInfo info{f.name, f.ms, "unknown", 0, {}};
    if (auto s = j->find("savedAt"); s != j->end() && s->is_number_integer() &&
                                     (s->is_number_unsigned() ? s->get<uint64_t>() <= uint64_t(INT64_MAX) : true))
      info.saved_at = s->get<int64_t>();
    if (auto s = j->find("source"); s != j->end() && s->is_string()) info.source = s->get<std::string>();
    if (auto st = j->find("state"); st != j->end() && st->is_object())
      if (auto hosts = st->find("savedHosts"); hosts != st->end() && hosts->is_array()) {
        // Counts every entry of the array, while the names stop at kListedHostNames and leave out
        // hosts without a text name.
        info.host_count = hosts->size();
        for (const auto& h : *hosts) {
          if (info.host_names.size() >= kListedHostNames) break;
          if (h.is_object())
            if (auto n = h.find("name"); n != h.end() && n->is_string()) info.host_names.push_back(n->get<std::string>());
        }
      }
    out.push_back(std::move(info));
  }
  return out;
}

std::expected<std::string, std::string> read_state_backup(const fs::path& data_dir, std::string_view name) {
  if (data_dir.empty()) return std::unexpected("Failed to get app data dir: no data folder is known");
  if (!parse_backup_name(name)) return std::unexpected("Not a backup name");
  std::error_code ec;
  const fs::path folder = fs::canonical(data_dir / kFolderName, ec);
  if (ec) return std::unexpected("No backups yet");
  const fs::path file = fs::canonical(folder / name, ec);
  if (ec) return std::unexpected("That backup doesn't exist");
  // The name's fixed shape already rules out path separators. Both paths are resolved, so a link
  // that leads to another folder shows a different parent and is refused.
  if (file.parent_path() != folder || !fs::is_regular_file(file, ec)) return std::unexpected("Not a backup name");
  auto text = files::read_whole(file);
  if (!text) return std::unexpected("Failed to read the backup: " + errno_text(text.error()));
  return std::move(*text);
}

namespace {

struct SaveArgs {
  std::string state_json, source;
  static constexpr auto fields() {
    return std::tuple{shell::arg("stateJson", &SaveArgs::state_json), shell::arg("source", &SaveArgs::source)};
  }
};
struct ReadArgs {
  std::string name;
  static constexpr auto fields() { return std::tuple{shell::arg("name", &ReadArgs::name)}; }
};

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<SaveArgs>("save_state_backup", [](shell::CommandCall& c, SaveArgs& a) -> shell::CommandResult {
    auto saved = save_state_backup(c.app.data_dir(), a.state_json, a.source, now_ms());
    if (!saved) return shell::command_error(saved.error());
    // The page gets the new file's name, or null when nothing had changed.
    return *saved ? json(**saved) : json(nullptr);
  });
  r.sync("list_state_backups", [](shell::CommandCall& c, shell::NoArgs&) -> shell::CommandResult {
    auto dir = c.app.data_dir();
    if (dir.empty()) return shell::command_error("Failed to get app data dir: no data folder is known");
    // The ordered type keeps the keys as inserted, where plain json would sort them.
    auto out = nlohmann::ordered_json::array();
    for (const auto& b : list_state_backups(dir / kFolderName)) {
      nlohmann::ordered_json row;
      row["name"] = b.name;
      row["savedAt"] = b.saved_at;
      row["source"] = b.source;
      row["hostCount"] = b.host_count;
      row["hostNames"] = b.host_names;
      out.push_back(std::move(row));
    }
    return out;
  });
  r.sync<ReadArgs>("read_state_backup", [](shell::CommandCall& c, ReadArgs& a) -> shell::CommandResult {
    auto text = read_state_backup(c.app.data_dir(), a.name);
    if (!text) return shell::command_error(text.error());
    // Hands back the file's text as one JSON string, unparsed.
    return json(std::move(*text));
  });
}

}  // namespace state_backup
