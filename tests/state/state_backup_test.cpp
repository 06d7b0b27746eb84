// State backups on disk: names that must write back to themselves, saves that skip an equal
// state and take the next free millisecond, pruning to the newest plus one a day, and reads
// that reach no file outside the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "state/state_backup.hpp"

namespace sb = state_backup;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Days from days_from_civil times kDay give midnight UTC: 2025-03-09 is day 20156, so
// 1741478400000.
constexpr int64_t kDay = sb::kDayMs;
// 2025-03-09T14:05:07.042Z
constexpr int64_t kT = 1741529107042;

// A throwaway data folder for one test. The saves under test get `dir` and keep their files in its
// "backups" subfolder, which does not exist until something is written there.
struct DataDir {
  fs::path dir;
  DataDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/quenvel-state-backup-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~DataDir() { fs::remove_all(dir); }
  fs::path backups() const { return dir / "backups"; }
  // Goes through the listing under test, so it shows only files that count as backups, in the
  // listing's own order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& b : sb::list_state_backups(backups())) out.push_back(b.name);
    return out;
  }
};

// The temporary stream closes at the end of its statement, so the text is on disk before the code
// under test reads it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A file that cannot be opened reads as an empty string, so callers compare contents rather than
// check for an error.
std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each time is checked in both directions. Times before 1970 must round down: -1 is the last
// millisecond of 1969, not a negative field. 366 days before the epoch is the last day of 1968,
// since 1969 has 365.
TEST(StateBackupNames, WriteBackAndRefusals) {
  struct Case {
    int64_t ms;
    const char* name;
  } cases[] = {
      {kT, "state-2025-03-09T14-05-07-042Z.json"},
      {0, "state-1970-01-01T00-00-00-000Z.json"},
      {-1, "state-1969-12-31T23-59-59-999Z.json"},
      {-kDay * 366, "state-1968-12-31T00-00-00-000Z.json"},
      {sb::days_from_civil(2024, 2, 29) * kDay, "state-2024-02-29T00-00-00-000Z.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sb::backup_name(c.ms), c.name);
    EXPECT_EQ(sb::parse_backup_name(c.name), c.ms) << c.name;
  }
  // Nearly every name breaks a single rule: a day, month, hour or minute out of range, a field of
  // the wrong width, a colon, a letter among the digits, a capital S, a longer suffix, or a path.
  for (const char* bad : {"state-2025-02-30T00-00-00-000Z.json", "state-2025-13-01T00-00-00-000Z.json",
                          "state-2025-00-01T00-00-00-000Z.json", "state-2025-03-09T24-00-00-000Z.json",
                          "state-2025-03-09T14-60-00-000Z.json", "state-2025-3-09T14-05-07-042Z.json",
                          "state-2025-03-09T14-05-07-0042Z.json", "state-2025-03-09T14:05:07-042Z.json",
                          "state-2025-03-09T14-05-07-04aZ.json", "State-2025-03-09T14-05-07-042Z.json",
                          "state-2025-03-09T14-05-07-042Z.json.tmp", "../brastonel_state.json"})
    EXPECT_EQ(sb::parse_backup_name(bad), std::nullopt) << bad;
}

TEST(StateBackupSave, WritesSortedWithoutSecretsAndSkipsAnEqualState) {
  DataDir d;
  // The three secret fields must vanish from the host, and "other" from the top level, while the
  // entry that is no object stays as it is.
  const std::string state = R"({"savedHosts":[{"name":"web","password":"pw","privateKey":"K","privateKeyPassphrase":"P",
    "z":{"b":1,"a":2}},"not an object"],"settings":{"y":1},"other":true})";
  auto first = sb::save_state_backup(d.dir, state, "startup", kT);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(*first, "state-2025-03-09T14-05-07-042Z.json");
  // Two stars: the outer result says whether the save succeeded, the inner optional holds the name
  // if a file was written.
  const fs::path file = d.backups() / **first;
  // json objects keep their keys sorted, so parsing and dumping again reproduces the file only if
  // it was written sorted, with an indent of two and no final newline.
  EXPECT_EQ(text_of(file), json::parse(text_of(file)).dump(2));
  auto j = json::parse(text_of(file));
  EXPECT_EQ(j, json::parse(R"({"format":"quenvel-state-backup","savedAt":1741529107042,"source":"startup","version":1,
    "state":{"savedHosts":[{"name":"web","z":{"a":2,"b":1}},"not an object"],"settings":{"y":1}}})"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same state (secrets aside) a day later: nothing written, nothing pruned.
  auto again = sb::save_state_backup(d.dir, R"({"settings":{"y":1},"savedHosts":[{"name":"web","z":{"a":2,"b":1}},"not an object"]})",
                                     "running", kT + kDay * 40);
  ASSERT_TRUE(again.has_value());
  // Success without a name is how a skipped save differs from a failed one.
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(d.names(), std::vector<std::string>{**first});
}

TEST(StateBackupSave, TwoSavesInOneMillisecondAndRefusals) {
  DataDir d;
  auto a = sb::save_state_backup(d.dir, R"({"snippets":[1]})", "manual", kT);
  auto b = sb::save_state_backup(d.dir, R"({"snippets":[2]})", "manual", kT);
  ASSERT_TRUE(a && b);
  // The first save took kT, so the second moves on to kT + 1, and the savedAt inside the file
  // follows the name rather than the time passed in.
  EXPECT_EQ(**b, sb::backup_name(kT + 1));
  EXPECT_EQ(json::parse(text_of(d.backups() / **b))["savedAt"], kT + 1);
  // A list at the top is saved with an empty state.
  auto list = sb::save_state_backup(d.dir, "[1,2]", "before-update", kT);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(json::parse(text_of(d.backups() / **list))["state"], json::object());

  struct Refusal {
    const char* state;
    std::string source;
    const char* error;
  } refusals[] = {
      {"{", "manual", "Refusing to back up invalid state: "},
      {"{}", "", "Invalid backup source: "},
      {"{}", std::string(25, 'a'), "Invalid backup source: aaaa"},
      {"{}", "Startup", "Invalid backup source: Startup"},
  };
  for (const auto& r : refusals) {
    // The prefix is compared because the messages go on with details, such as the refused source.
    auto e = sb::save_state_backup(d.dir, r.state, r.source, kT);
    ASSERT_FALSE(e.has_value()) << r.source;
    EXPECT_TRUE(e.error().starts_with(r.error)) << e.error();
  }
  // With 25 letters refused above, this sets the limit at 24. The check holds whether the save
  // wrote a file or skipped an equal state.
  EXPECT_TRUE(sb::save_state_backup(d.dir, "{}", std::string(24, 'z'), kT).has_value());
  EXPECT_EQ(sb::save_state_backup("", "{}", "manual", kT).error(), "Failed to get app data dir: no data folder is known");
}

// Of 40 backups today the newest thirty stay. Today is the first of the fourteen days, so only 13
// of the 20 earlier days keep theirs.
TEST(StateBackupPrune, NewestThirtyAndTheNewestOfEachOfFourteenDays) {
  DataDir d;
  const int64_t today = sb::days_from_civil(2025, 3, 9) * kDay;
  std::vector<std::string> today_names;
  for (int i = 0; i < 40; ++i) {
    auto n = sb::backup_name(today + 1000 * i);
    write(d.backups() / n, "{}");
    today_names.push_back(n);
  }
  std::vector<std::string> earlier;
  for (int day = 1; day <= 20; ++day) {
    // One backup for each earlier day, five seconds past midnight, with the most recent day first
    // in the list.
    auto n = sb::backup_name(today - kDay * day + 5000);
    write(d.backups() / n, "{}");
    earlier.push_back(n);
  }
  write(d.backups() / "notes.txt", "kept");
  // The time given is 50 seconds into the day, later than the last backup at 39 seconds, so none
  // lies in the future.
  sb::prune(d.backups(), today + 50'000);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(d.backups())) left.insert(e.path().filename().string());
  std::set<std::string> want(today_names.begin() + 10, today_names.end());
  want.insert(earlier.begin(), earlier.begin() + 13);
  want.insert("notes.txt");
  EXPECT_EQ(left, want);
  // 30 of today, 13 earlier and the notes file. The count also shows that no two expected names
  // fell together in the set.
  EXPECT_EQ(left.size(), 44u);
}

TEST(StateBackupList, NewestFirstWithHostsAndFormatChecked) {
  DataDir d;
  auto hosts = json::array();
  // Host 1 has an id but no name, so it must be counted without appearing among the names.
  for (int i = 0; i < 8; ++i) hosts.push_back(i == 1 ? json{{"id", "x"}} : json{{"name", "h" + std::to_string(i)}});
  write(d.backups() / sb::backup_name(kT), json{{"format", "quenvel-state-backup"}, {"savedAt", 5}, {"source", "startup"},
                                               {"state", {{"savedHosts", hosts}}}}.dump());
  // A savedAt that is no number falls back to the time in the file name, and a missing source
  // reads as "unknown".
  write(d.backups() / sb::backup_name(kT + 1), json{{"format", "quenvel-state-backup"}, {"savedAt", "x"},
                                                   {"state", {{"savedHosts", {{{"id", "n"}}}}}}}.dump());
  write(d.backups() / sb::backup_name(kT + 2), json{{"format", "other"}}.dump());
  write(d.backups() / sb::backup_name(kT + 3), "not json");
  fs::create_directories(d.backups() / sb::backup_name(kT + 4));
  // The link points at a valid backup and has a valid name itself, yet must not be listed.
  fs::create_symlink(d.backups() / sb::backup_name(kT), d.backups() / sb::backup_name(kT + 5));
  auto list = sb::list_state_backups(d.backups());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, sb::backup_name(kT + 1));
  EXPECT_EQ(list[0].saved_at, kT + 1);
  EXPECT_EQ(list[0].source, "unknown");
  EXPECT_EQ(list[0].host_count, 1u);
  EXPECT_TRUE(list[0].host_names.empty());
  EXPECT_EQ(list[1].saved_at, 5);
  EXPECT_EQ(list[1].host_count, 8u);
  // At most six names are given: h1 is missing for want of a name, h7 because the list is full,
  // though all eight hosts are counted.
  EXPECT_EQ(list[1].host_names, (std::vector<std::string>{"h0", "h2", "h3", "h4", "h5", "h6"}));
  EXPECT_TRUE(sb::list_state_backups(d.dir / "missing").empty());
}

TEST(StateBackupRead, OnlyBackupFilesInsideTheFolder) {
  DataDir d;
  const std::string name = sb::backup_name(kT);
  // A valid name is used here, so the answer comes from the missing folder and not from the name
  // check.
  EXPECT_EQ(sb::read_state_backup(d.dir, name).error(), "No backups yet");
  write(d.backups() / name, "the text\n");
  write(d.dir / "brastonel_state.json", "{}");
  // The text comes back byte for byte and need not be JSON.
  EXPECT_EQ(*sb::read_state_backup(d.dir, name), "the text\n");
  // A well-formed name is not enough: a link out of the folder and a directory are refused with
  // the same words as a bad name.
  fs::create_symlink(d.dir / "brastonel_state.json", d.backups() / sb::backup_name(kT + 1));
  fs::create_directories(d.backups() / sb::backup_name(kT + 2));
  struct Case {
    std::string name;
    const char* error;
  } cases[] = {
      {"../brastonel_state.json", "Not a backup name"},
      {"state-2025-13-01T00-00-00-000Z.json", "Not a backup name"},
      {sb::backup_name(kT + 9), "That backup doesn't exist"},
      {sb::backup_name(kT + 1), "Not a backup name"},
      {sb::backup_name(kT + 2), "Not a backup name"},
  };
  for (const auto& c : cases) EXPECT_EQ(sb::read_state_backup(d.dir, c.name).error(), c.error) << c.name;
}
