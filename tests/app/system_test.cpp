// The state file against the real core: exact round trips, refusals that keep the old file,
// folders that cannot be used, and a crash in the middle of a stream of saves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/tools.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ServedCore;

namespace {

fs::path data_folder(const fs::path& home) { return home / "data" / "com.brastonel.client"; }
fs::path state_path(const fs::path& home) { return data_folder(home) / "brastonel_state.json"; }

using peers::read_file;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Arrays nested `levels` deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string save_body(const std::string& state_json) {
  return json{{"stateJson", state_json}}.dump();
}

// A save as the page sends it: curl would otherwise wait a second for "100 Continue" on big bodies.
testsupport::HttpReply save(ServedCore& core, const std::string& state_json) {
  return testsupport::http("POST", core.origin() + "/ipc/save_app_state",
                           {"Authorization: Bearer " + core.token(),
                            "Content-Type: application/json", "Expect:"},
                           save_body(state_json));
}

}  // namespace

TEST(StateFile, RoundTripsTheTextExactlyAndRefusesWhatIsNotJson) {
  ServedCore core("state-roundtrip");
  auto empty = core.call("load_app_state");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(json::parse(empty.body), "{}");

  // Byte for byte, indentation and member order as sent.
  const std::string text = "{\n  \"version\": 2,\n  \"b\": 1,\n  \"a\": \"\\u00e9\"\n}";
  auto saved = core.call("save_app_state", save_body(text));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "true");
  EXPECT_EQ(read_file(state_path(core.home())), text);
  EXPECT_EQ(json::parse(core.call("load_app_state").body), text);

  struct Case {
    std::string body;
    std::string error_prefix;
  } refused[] = {
      {save_body("{"), "Refusing to save invalid state: "},
      {save_body(""), "Refusing to save invalid state: "},
      {save_body(nested(257)), "Refusing to save invalid state: nesting deeper than 256 levels"},
      {save_body(nested(100000)), "Refusing to save invalid state: nesting deeper than 256 levels"},
      {save_body("[1e999]"), "Refusing to save invalid state: "},
      {"{}", "invalid args `stateJson` for command `save_app_state`: "},
      {R"({"stateJson": 5})", "invalid args `stateJson` for command `save_app_state`: "},
  };
  for (const auto& c : refused) {
    auto r = core.call("save_app_state", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_TRUE(json::parse(r.body).get<std::string>().starts_with(c.error_prefix)) << r.body;
    EXPECT_EQ(read_file(state_path(core.home())), text) << "the old file stays after " << c.body;
  }

  // Any JSON value is a state the core keeps, up to the depth limit; a list replaces the object.
  EXPECT_EQ(core.call("save_app_state", save_body(nested(256))).status, 200);
  EXPECT_EQ(core.call("save_app_state", save_body("[1,2]")).status, 200);
  EXPECT_EQ(json::parse(core.call("load_app_state").body), "[1,2]");
  EXPECT_FALSE(fs::exists(state_path(core.home()).string() + ".tmp"));
}

TEST(StateFile, CorruptFileIsHandedBackAsItIsAndReplacedByTheNextSave) {
  // Cut short, and nested far deeper than any parse would survive on the stack.
  for (const std::string& planted : {std::string("{\"version\": 2, \"savedHo"), nested(100000)}) {
    auto home = testsupport::scratch_dir("state-corrupt");
    write_file(state_path(home), planted);
    ServedCore core(home, {});
    auto loaded = core.call("load_app_state");
    EXPECT_EQ(loaded.status, 200);
    EXPECT_EQ(json::parse(loaded.body), planted);
    EXPECT_EQ(core.call("save_app_state", save_body("{\"version\":2}")).status, 200);
    EXPECT_EQ(read_file(state_path(home)), "{\"version\":2}");
    EXPECT_EQ(core.terminate(), 0);
    fs::remove_all(home);
  }
}

TEST(StateFile, FoldersThatCannotBeUsedGiveTheirErrorAndKeepTheOldFile) {
  auto home = testsupport::scratch_dir("state-blocked");
  write_file(state_path(home), "{\"old\":true}");
  ServedCore core(home, {});

  // A folder where the temporary file should go: the write fails, the old file is whole.
  fs::create_directories(state_path(home).string() + ".tmp");
  auto failed = core.call("save_app_state", save_body("{\"new\":true}"));
  EXPECT_EQ(failed.status, 400);
  EXPECT_TRUE(json::parse(failed.body).get<std::string>().starts_with("Failed to write state: "))
      << failed.body;
  EXPECT_EQ(read_file(state_path(home)), "{\"old\":true}");
  fs::remove_all(state_path(home).string() + ".tmp");

  // A state file that is a folder cannot be read.
  fs::remove(state_path(home));
  fs::create_directories(state_path(home));
  auto unreadable = core.call("load_app_state");
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_TRUE(json::parse(unreadable.body).get<std::string>().starts_with("Failed to read state: "))
      << unreadable.body;
  fs::remove_all(state_path(home));

  // The data folder itself is a file: neither command can make it.
  fs::remove_all(data_folder(home));
  write_file(data_folder(home), "not a folder");
  for (auto [cmd, body] : {std::pair{"load_app_state", std::string("{}")},
                           std::pair{"save_app_state", save_body("{}")}}) {
    auto r = core.call(cmd, body);
    EXPECT_EQ(r.status, 400) << cmd;
    EXPECT_TRUE(json::parse(r.body).get<std::string>().starts_with("Failed to create dir: "))
        << r.body;
  }
  core.terminate();
  fs::remove_all(home);
}

TEST(StateFile, KillDuringAStreamOfSavesLeavesAWholeFile) {
  auto home = testsupport::scratch_dir("state-crash");
  constexpr size_t kPayloadBytes = 1024 * 1024;  // big enough that writes take a while
  const std::string filler(kPayloadBytes, 'x');
  auto payload = [&](int gen) { return json{{"version", 2}, {"gen", gen}, {"fill", filler}}.dump(); };

  for (int round = 0; round < 3; ++round) {
    ServedCore core(home, {});
    ASSERT_EQ(save(core, payload(0)).status, 200);
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::thread writer([&] {
      for (int gen = 1; !stop.load(); ++gen)
        if (save(core, payload(gen)).status == 200) done = gen;
    });
    while (done.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round + 3));
    core.kill_now();
    stop = true;
    writer.join();

    // Whatever was in flight, the state file is one complete save.
    auto after = json::parse(read_file(state_path(home)));
    EXPECT_GE(after["gen"].get<int>(), done.load() > 0 ? 1 : 0);
    EXPECT_EQ(after["fill"].get<std::string>().size(), kPayloadBytes);

    ServedCore again(home, {});
    auto loaded = json::parse(json::parse(again.call("load_app_state").body).get<std::string>());
    EXPECT_EQ(loaded["gen"], after["gen"]);
    EXPECT_FALSE(fs::exists(state_path(home).string() + ".tmp"));  // a cut save's copy goes at load
  }
  fs::remove_all(home);
}

TEST(StateFile, TheDataFolderItsBackupsAndThePortFileAreTheOwnersAlone) {
  auto home = testsupport::scratch_dir("state-modes");
  // As an earlier version left them: open to everyone.
  fs::create_directories(data_folder(home) / "backups");
  write_file(data_folder(home) / "bridge-port", "1\n");
  fs::permissions(data_folder(home), fs::perms(0755));
  fs::permissions(data_folder(home) / "backups", fs::perms(0755));
  fs::permissions(data_folder(home) / "bridge-port", fs::perms(0644));
  ServedCore core(home, {});
  ASSERT_EQ(save(core, R"({"savedHosts":[]})").status, 200);
  auto backup = core.call("save_state_backup", json{{"stateJson", R"({"snippets":[1]})"}, {"source", "manual"}}.dump());
  ASSERT_EQ(backup.status, 200) << backup.body;
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; };
  EXPECT_EQ(mode(data_folder(home)), 0700u);
  EXPECT_EQ(mode(data_folder(home) / "backups"), 0700u);
  EXPECT_EQ(mode(data_folder(home) / "bridge-port"), 0600u);
  EXPECT_EQ(mode(state_path(home)), 0600u);
  for (const auto& e : fs::directory_iterator(data_folder(home) / "backups"))
    EXPECT_EQ(mode(e.path()), 0600u) << e.path();
}
