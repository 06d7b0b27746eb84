// Transfer jobs through the real bridge: plans and their refusals, execution with progress
// events, pause, cancel and resume, on a built-in and an OpenSSH-engine session of a real sshd
// on a loopback address that does not read as this computer, and on a session of this computer.
#include <signal.h>

#include <algorithm>
#include <future>

#include "support/event_log.hpp"
#include "transfers/transfer_fixture.hpp"
#include "transfers/transfers.hpp"

using nlohmann::json;
using namespace transfertest;

namespace {

// The progress events of one id, in arrival order, from the `from`th event of the log on.
std::vector<json> progress_in(const std::vector<testsupport::Event>& events, const std::string& id, size_t from = 0) {
  std::vector<json> out;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].name == "transfer-progress" && events[i].payload.value("id", "") == id) out.push_back(events[i].payload);
  return out;
}
// Looks at the whole list rather than its last entry, so a later event of the same id does not
// hide the end. The byte count alone is not enough: the file counts must agree too, or a run that
// has sent its last byte but not yet counted the file would pass.
bool ended(const std::vector<json>& events, uint64_t bytes) {
  return std::any_of(events.begin(), events.end(),
                     [&](const json& e) { return e["bytes"] == bytes && e["filesDone"] == e["filesTotal"]; });
}

// Each test gets a fresh core with three sessions: "b" on the built-in engine, "o" on the OpenSSH
// engine and "l" on this computer. The sshd, its client and the gate are static and shared by the
// suite, so a test that shuts the gate has to open it before its next OpenSSH read.
class TransferJobs : public TransferPeers<TransferJobs> {
 protected:
  // The OpenSSH read script waits at a gate, so a test can cancel while the reader opens.
  static void SetUpTestSuite() { start_peers("transfer-jobs", "wc -c"); }
  static void TearDownTestSuite() { stop_peers(); }

  void SetUp() override {
    start_core("transfer-jobs");
    // The log is attached before any session or transfer starts, so it can be searched from index
    // 0.
    events_ = std::make_unique<testsupport::EventsClient>(core_->origin(), core_->token());
    connect("b", "builtin");
    connect("o", "openssh");
    connect_local("l");
  }
  void TearDown() override {
    // The events client goes first, while the core it is connected to still runs; stop_core then
    // closes the sessions and expects a clean exit.
    events_.reset();
    stop_core();
  }

  std::string download(const std::string& id, const std::string& sid, const std::string& from, const std::string& to,
                       bool overwrite, bool resume = false) {
    // The result is the raw response body: a JSON object with the counts on success, a quoted JSON
    // string on refusal or failure. That is why tests compare it with dump() or quoted() text.
    return copy("transfer_download", id, sid, from, to, overwrite, resume);
  }
  std::string upload(const std::string& id, const std::string& sid, const std::string& from, const std::string& to,
                     bool overwrite) {
    return copy("transfer_upload", id, sid, from, to, overwrite);
  }
  // Events reach the log in the order the core sent them, so once a later transfer's last event
  // is in, every earlier one is too. Returns the size of the log by then.
  size_t drain_events() {
    const auto from = dir_ / "drain.txt";
    peers::write_file(from, "x", 0644);
    // The counter gives each drain its own id and target. A second drain under the same name would
    // meet the existing file, as overwrite is false, and could mistake the first drain's last
    // event for its own.
    const std::string id = "drain-" + std::to_string(++drains_);
    EXPECT_EQ(download(id, "l", from.string(), (dir_ / id).string(), false),
              json({{"bytes", 1}, {"files", 1}, {"skipped", 0}}).dump());
    size_t at = 0;
    EXPECT_TRUE(events_->log().wait_for([&](const auto& all) {
      // Set anew on each look at the log, so when the wait succeeds it holds the size of the very
      // log in which the drain's last event was found. A search from this index starts after the
      // events of runs that ended before the drain.
      at = all.size();
      return ended(progress_in(all, id), 1);
    }));
    return at;
  }
  std::unique_ptr<testsupport::EventsClient> events_;
  int drains_ = 0;
};

}  // namespace

TEST(TransferProgress, EmitsAtMostOncePer150MsUnlessForced) {
  transfers::Plan plan;
  plan.files = {{std::nullopt, "a", "/r/a", 5}, {std::nullopt, "b", "/r/b", 7}};
  transfers::Progress p(nullptr, "x", plan);
  EXPECT_EQ(p.total, 12u);
  EXPECT_EQ(p.files_total, 2u);
  // Times are passed to emit as offsets from one fixed instant, so the test neither sleeps nor
  // depends on the speed of the machine.
  const auto t0 = std::chrono::steady_clock::now();
  const struct {
    std::chrono::milliseconds at;
    bool force;
    std::chrono::milliseconds last;
  } steps[] = {{0ms, false, 0ms}, {100ms, false, 0ms}, {150ms, false, 150ms}, {160ms, true, 160ms}, {300ms, false, 160ms},
               {310ms, false, 310ms}};
  // 0 ms emits as the first event and 100 ms is held back. 150 ms passes, since a gap of exactly
  // 150 is enough. The forced emit at 160 restarts the interval, so 300 is only 140 later and is
  // held, while 310 is 150 later and passes.
  for (const auto& s : steps) {
    p.emit(s.force, t0 + s.at);
    EXPECT_EQ(*p.last_emit, t0 + s.last) << s.at.count();
  }
  // The download is labelled from its remote path, although the local path ends in another name.
  // The upload below takes its label from the local path; its remote path ends in a slash and has
  // no last name to show.
  EXPECT_EQ(transfers::file_label({std::nullopt, "/tmp/x/a.txt", "/home/u/docs/report.pdf", 0}, transfers::Direction::Download),
            "report.pdf");
  EXPECT_EQ(transfers::file_label({std::nullopt, "/tmp/x/a.txt", "/r/", 0}, transfers::Direction::Upload), "a.txt");
}

TEST(TransferPlans, SyncPlansAddParentsInOrderAndRefuseUnsafePaths) {
  using transfers::Direction;
  // Two files share the parent "a", one lies a level deeper and one sits at the root, so the plan
  // has to derive parents, list each once and put outer folders before inner ones. The middle file
  // has no time.
  const std::vector<transfers::SyncItem> files{{"a/b/c.txt", 1, 5}, {"a/d.txt", 2, std::nullopt}, {"top", 3, 1}};
  auto up = transfers::sync_plan({}, files, "/l", "/r", Direction::Upload);
  ASSERT_TRUE(up);
  // The upload plan does not list the root "/r" itself, whereas the download plan below starts
  // with its root "/l".
  EXPECT_EQ(up->remote_dirs, (std::vector<std::string>{"/r/a", "/r/a/b"}));
  EXPECT_TRUE(up->local_dirs.empty());
  EXPECT_EQ(up->files[0].local, "/l/a/b/c.txt");
  EXPECT_EQ(up->files[0].mtime, 5u);
  EXPECT_FALSE(up->exclusive);
  auto down = transfers::sync_plan({"z"}, files, "/l", "/r", Direction::Download);
  ASSERT_TRUE(down);
  // "z" comes from the explicit folder list; the other folders under the root are derived from the
  // files' paths. The sizes 1, 2 and 3 give the total of 6.
  EXPECT_EQ(down->local_dirs, (std::vector<std::string>{"/l", "/l/a", "/l/a/b", "/l/z"}));
  EXPECT_TRUE(down->remote_dirs.empty());
  EXPECT_EQ(down->total(), 6u);
  for (const auto& bad : {std::vector<std::string>{"x/../y"}, std::vector<std::string>{}}) {
    // An empty folder list stands for the second case, where the unsafe path is a file's instead
    // of a folder's. Both must give the same message with the offending path in it.
    auto files_bad = bad.empty() ? std::vector<transfers::SyncItem>{{"..", 1, {}}} : std::vector<transfers::SyncItem>{};
    auto p = transfers::sync_plan(bad, files_bad, "/l", "/r", Direction::Download);
    EXPECT_EQ(p.error(), "Unsafe relative path: " + (bad.empty() ? std::string("..") : bad[0]));
  }
}

TEST_F(TransferJobs, ABuiltInDownloadResumesOverANewSessionAfterItsConnectionDies) {
  // Large enough that the copy should still be under way when the poll sees the first MiB; the
  // check that the partial is smaller than kSize confirms it.
  constexpr size_t kSize = 64 << 20;
  const auto source = dir_ / "source.bin";
  write_random(source, kSize, 7);
  // Round one continues the partial file; the others find it shortened, or replaced by another
  // file of the same size and time, and start it again.
  enum class Tamper { None, Shortened, Replaced };
  int round = 0;
  for (Tamper tamper : {Tamper::None, Tamper::Shortened, Tamper::Replaced}) {
    SCOPED_TRACE(static_cast<int>(tamper));
    const bool tampered = tamper != Tamper::None;
    const std::string n = std::to_string(round++);
    const std::string id = "xfer-" + n, sid = "b", again = "b-again-" + n;
    const auto target = dir_ / ("copy-" + n);
    const auto part = transfers::local_partial(target.string());
    // The call returns only when the transfer ends, so it runs on its own thread while this one
    // pauses it and kills its connection.
    auto running = std::async(std::launch::async, [&] { return download(id, sid, source.string(), target.string(), false); });
    ASSERT_TRUE(eventually([&] { return size_of(part) >= (1u << 20); }, 60000ms, 1ms));
    // The order matters. Freezing the server's processes stops new data, the pause then holds the
    // transfer while a duplicate is tried, and the kill, which also ends stopped processes, breaks
    // the connection. Lifting the pause last lets the run meet the dead connection and fail by
    // itself.
    signal_connections(SIGSTOP);
    control("transfer_pause", {{"id", id}, {"paused", true}});
    // Overwrite is true here, so the refusal can come only from the id being in use, not from an
    // existing target.
    EXPECT_EQ(download(id, "b", source.string(), target.string(), true), quoted("This transfer is already running"));
    signal_connections(SIGKILL);
    control("transfer_pause", {{"id", id}, {"paused", false}});
    const std::string failed = running.get();
    EXPECT_NE(failed, quoted("Cancelled"));
    EXPECT_NE(failed.find("\""), std::string::npos) << failed;
    // Nothing of the partial is under the final name.
    EXPECT_FALSE(std::filesystem::exists(target));
    const uint64_t partial = size_of(part);
    // With 0 bytes a resume would look the same as a fresh start, and with kSize bytes there would
    // be nothing left to copy.
    ASSERT_GT(partial, 0u);
    ASSERT_LT(partial, kSize);
    if (tamper == Tamper::Shortened) std::filesystem::resize_file(part, partial - 1);
    if (tamper == Tamper::Replaced) {
      // Other content of exactly the partial's length, given its modification time and moved over
      // it. Size and time both match, so a check of these two alone would continue a file that is
      // not the one written before.
      const auto other = dir_ / "other.bin";
      write_random(other, partial, 99);
      peers::sh_ok("touch -r " + peers::q(part) + " " + peers::q(other.string()) + " && mv " + peers::q(other.string()) +
                   " " + peers::q(part));
    }
    connect(again, "builtin");
    // Late events of the stopped run must not pass for the resumed run's.
    const size_t seen = drain_events();
    // The paths are deliberately wrong: a resume takes source and target from what the core kept
    // under the id, and the hash check below proves that the first run's paths were used. The
    // session is the new one, as the old connection is dead.
    EXPECT_EQ(download(id, again, "/elsewhere", "/nowhere", false, true),
              json({{"bytes", kSize}, {"files", 1}, {"skipped", 0}}).dump());
    EXPECT_EQ(sha(target), sha(source));
    EXPECT_FALSE(std::filesystem::exists(part));
    ASSERT_TRUE(events_->log().wait_for([&](const auto& all) { return ended(progress_in(all, id, seen), kSize); }));
    const auto resumed = progress_in(events_->log().snapshot(), id, seen);
    // The first event of the resumed run shows where it began: at the partial's size when it was
    // left alone, at 0 when it was shortened or replaced.
    EXPECT_EQ(resumed.front()["bytes"], tampered ? 0u : partial);
    // The built-in session the round killed is gone with its connection; the next round
    // starts on a fresh one under the old name.
    core_->call("close_terminal_session", R"({"sessionId":"b"})");
    connect("b", "builtin");
  }
}

TEST_F(TransferJobs, TheOpenSshEngineCopiesSingleFilesRefusesFoldersAndKeepsATargetItNeverReached) {
  const auto source = dir_ / "one.txt";
  peers::write_file(source, "remote text", 0644);
  const auto kept = dir_ / "kept.txt";
  peers::write_file(kept, "mine", 0644);
  gate_->shut();
  auto running = std::async(std::launch::async, [&] { return download("xo", "o", source.string(), kept.string(), true); });
  // Finding the read script among the core's children proves that the reader has started and waits
  // at the gate. A cancel sent earlier could hit the transfer before ssh was launched and would
  // test something else.
  ASSERT_TRUE(eventually([&] {
    return peers::sh("pgrep -P " + std::to_string(core_->pid()) + " -f 'wc -c'").status == 0;
  }));
  control("transfer_cancel", {{"id", "xo"}});
  EXPECT_EQ(running.get(), quoted("Cancelled"));
  gate_->open();
  // The target was open to overwriting, so its old text shows that a cancel before the first byte
  // leaves it alone.
  EXPECT_EQ(peers::read_file(kept), "mine");

  const std::string refusal = quoted(transfers::kFolderRefusal);
  EXPECT_EQ(std::string(transfers::kFolderRefusal).size(), 136u);
  // The same id serves several calls in a row, which works because each has ended before the next
  // begins. The upload below names a target whose parents do not exist and still gets the folder
  // refusal, not an error about the path.
  EXPECT_EQ(download("xo", "o", dir_.string(), (dir_ / "new-folder").string(), false), refusal);
  EXPECT_EQ(upload("xo", "o", dir_.string(), "/nonexistent/at/all", false), refusal);
  EXPECT_EQ(download("xo", "o", source.string(), kept.string(), false), quoted("EEXIST: " + kept.string() + " already exists"));
  EXPECT_EQ(download("xo", "o", source.string(), kept.string(), true), json({{"bytes", 11}, {"files", 1}, {"skipped", 0}}).dump());
  EXPECT_EQ(peers::read_file(kept), "remote text");
  EXPECT_EQ(upload("xo", "o", source.string(), (dir_ / "up.txt").string(), false), json({{"bytes", 11}, {"files", 1}, {"skipped", 0}}).dump());
  EXPECT_EQ(peers::read_file(dir_ / "up.txt"), "remote text");
}

TEST_F(TransferJobs, FoldersCarryTheirCountOfSkippedEntriesAndPlansRefuseInOrder) {
  const auto tree = dir_ / "tree";
  std::filesystem::create_directories(tree / "empty" / "inner");
  std::filesystem::create_directories(tree / "sub");
  peers::write_file(tree / "a.txt", "aaa", 0644);
  peers::write_file(tree / "sub" / "b.txt", "bb", 0644);
  // The named pipe and the link to a folder are the two entries expected as skipped. The link is
  // not followed, otherwise b.txt would be copied and counted twice.
  peers::sh_ok("mkfifo " + peers::q((tree / "pipe").string()) + " && ln -s sub " + peers::q((tree / "to-sub").string()));
  peers::sh_ok("touch -d @1600000000 " + peers::q((tree / "a.txt").string()));

  // This computer, and the built-in engine (its sshd serves the same disk).
  const auto down = dir_ / "down", up = dir_ / "up", sdown = dir_ / "sftp-down", sup = dir_ / "sftp-up";
  // 3 bytes of a.txt and 2 of b.txt make 5. The empty folders are created but appear in neither
  // count.
  const std::string summary = json({{"bytes", 5}, {"files", 2}, {"skipped", 2}}).dump();
  EXPECT_EQ(download("xl", "l", tree.string(), down.string(), false), summary);
  EXPECT_EQ(upload("xl", "l", tree.string(), up.string(), false), summary);
  EXPECT_EQ(download("xb", "b", tree.string(), sdown.string(), false), summary);
  EXPECT_EQ(upload("xb", "b", tree.string(), sup.string(), false), summary);
  for (const auto& root : {down, up, sdown, sup}) {
    EXPECT_EQ(peers::read_file(root / "sub" / "b.txt"), "bb");
    EXPECT_TRUE(std::filesystem::is_directory(root / "empty" / "inner"));
    EXPECT_FALSE(std::filesystem::exists(root / "pipe"));
    EXPECT_FALSE(std::filesystem::exists(root / "to-sub"));
    EXPECT_EQ(peers::sh_out("stat -c %Y " + peers::q((root / "a.txt").string())), "1600000000");
  }
  // The last event of the runs, once it has arrived.
  const json last{{"id", "xl"}, {"bytes", 5}, {"total", 5}, {"filesDone", 2}, {"filesTotal", 2}, {"current", "b.txt"}};
  EXPECT_TRUE(events_->log().wait_for([&](const auto& all) {
    const auto events = progress_in(all, "xl");
    return !events.empty() && events.back() == last;
  }));

  const std::string fifo = (tree / "pipe").string(), file = (tree / "a.txt").string(), folder = (tree / "sub").string();
  // Several rows set overwrite to true and are refused all the same: it lets a file replace a
  // file, but not a file replace a folder or a folder replace a file. A text ending in ": " is
  // only the beginning of the message, as the system's reason follows.
  const struct {
    const char* cmd;
    std::string from, to;
    bool overwrite;
    std::string text;
  } refusals[] = {
      {"transfer_upload", fifo, (dir_ / "f").string(), true, fifo + " is not a regular file"},
      {"transfer_download", file, fifo, true, "Cannot write " + fifo + ": "},
      {"transfer_download", file, down.string(), true, down.string() + " is a folder"},
      {"transfer_download", file, (down / "a.txt").string(), false, "EEXIST: " + (down / "a.txt").string() + " already exists"},
      {"transfer_download", folder, (down / "a.txt").string(), true, (down / "a.txt").string() + " already exists and is not a folder"},
      {"transfer_download", folder, down.string(), false, "EEXIST: " + down.string() + " already exists"},
      {"transfer_download", (tree / "none").string(), (dir_ / "n").string(), true, (tree / "none").string() + ": No such file or directory"},
      {"transfer_upload", file, up.string(), true, up.string() + " is a folder"},
      {"transfer_upload", folder, (up / "a.txt").string(), true, (up / "a.txt").string() + " already exists and is not a folder"},
      {"transfer_download", file, "//host/share/x", true, "The local path //host/share/x is on another computer or is a device path; only files on this computer can be used"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    // A FIFO as a download target is opened without blocking and refused with the system's reason.
    const std::string got = copy(r.cmd, "xr", "l", r.from, r.to, r.overwrite), want = quoted(r.text);
    // For a text ending in ": " the closing quote is dropped from the wanted string and the answer
    // is cut to that length, so only the beginning is compared. Other answers must match whole.
    EXPECT_EQ(got.substr(0, r.text.ends_with(": ") ? want.size() - 1 : got.size()),
              r.text.ends_with(": ") ? want.substr(0, want.size() - 1) : want);
  }
  EXPECT_TRUE(std::filesystem::exists(fifo));

  // A sync upload on this computer, and its refusal on the OpenSSH engine.
  json sync{{"id", "xs"}, {"sessionId", "l"}, {"direction", "upload"}, {"localRoot", tree.string()},
            {"remoteRoot", (dir_ / "mirror").string()}, {"dirs", json::array({"empty"})},
            {"files", json::array({json{{"rel", "sub/b.txt"}, {"size", 2}, {"mtime", 1700000000}}})}, {"resume", false}};
  // Only the listed file is copied, hence 2 bytes and one file although the tree holds more.
  EXPECT_EQ(core_->call("transfer_sync", sync.dump()).body, json({{"bytes", 2}, {"files", 1}, {"skipped", 0}}).dump());
  EXPECT_EQ(peers::read_file(dir_ / "mirror" / "sub" / "b.txt"), "bb");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "mirror" / "empty"));
  sync["sessionId"] = "o";
  EXPECT_EQ(core_->call("transfer_sync", sync.dump()).body, quoted(transfers::kFolderRefusal));
  sync["direction"] = "sideways";
  EXPECT_EQ(core_->call("transfer_sync", sync.dump()).status, 400);
}

TEST_F(TransferJobs, ACopyOntoItsOwnSourceIsRefusedOnEveryRouteAndTheSourceStaysWhole) {
  const auto tree = dir_ / "self";
  std::filesystem::create_directories(tree / "sub");
  write_random(tree / "a.bin", 300000, 7);
  const std::string before = sha(tree / "a.bin");
  // Gives the same file further names: a hard link beside it and a path through a linked folder.
  // Comparing path strings would recognise neither as the source.
  peers::sh_ok("ln " + peers::q((tree / "a.bin").string()) + " " + peers::q((tree / "hard.bin").string()) + " && ln -s " +
               peers::q(tree.string()) + " " + peers::q((dir_ / "self-link").string()));
  const std::string file = (tree / "a.bin").string(), folder = tree.string();
  const std::string itself = "The target is the source itself";
  const std::string into = "Can't copy or move " + folder + " into itself";
  const struct {
    std::string from, to, text;
    bool folder;
  } cases[] = {
      {file, file, itself, false},
      {file, (dir_ / "self-link" / "a.bin").string(), itself, false},
      {file, (tree / "hard.bin").string(), itself, false},
      {folder, (tree / "sub" / "copy").string(), into, true},
  };
  for (const char* sid : {"l", "b", "o"}) {
    for (const char* cmd : {"transfer_upload", "transfer_download"}) {
      for (const auto& c : cases) {
        // The built-in engine has no inode to compare: a hard link there is only kept whole by
        // the write going to a temporary name.
        if (std::string(sid) == "b" && c.to.ends_with("hard.bin")) continue;
        // The OpenSSH engine turns folders down with its own message, so the text expected here
        // would not match.
        if (std::string(sid) == "o" && c.folder) continue;
        SCOPED_TRACE(std::string(sid) + " " + cmd + " " + c.to);
        // Overwrite is true, so the answer cannot be the one about an existing target. The hash is
        // taken after each attempt, which ties any damage to the route that did it.
        EXPECT_EQ(copy(cmd, "self", sid, c.from, c.to, true), quoted(c.text));
        EXPECT_EQ(sha(tree / "a.bin"), before);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tree / "sub" / "copy"));
  // The file commands of this computer refuse the same pairs.
  for (const char* cmd : {"local_copy", "local_rename"}) {
    const auto r = core_->call(cmd, json{{"from", file}, {"to", (tree / "hard.bin").string()}}.dump());
    EXPECT_NE(r.status, 200) << cmd;
    EXPECT_EQ(r.body, quoted(itself)) << cmd;
  }
  EXPECT_EQ(sha(tree / "a.bin"), before);
}

TEST(TransferRecords, AWeekOldRecordOfAJobNobodyKnowsGoesWithThePartialItDescribes) {
  using transfers::Direction;
  const auto dir = testsupport::scratch_dir("transfer-records"), records = dir / "records";
  const auto now = std::filesystem::file_time_type::clock::now();
  const struct {
    std::string job;
    std::chrono::hours age;
    bool replaced;  // the partial is no longer the one the record describes
    bool swept, partial_stays;
  } cases[] = {
      {"gone", 24h * 8, false, true, false},
      {"other", 24h * 8, true, true, true},
      {"live", 24h * 8, false, false, true},
      {"fresh", 24h * 6, false, false, true},
  };
  for (const auto& c : cases) {
    const auto local = dir / c.job;
    const std::string part = transfers::local_partial(local.string());
    write_random(part, 200000, 5);
    // The source has 300000 bytes, the partial 200000, and the record vouches for the first
    // 150000, where its digest ends. A partial may thus be longer than the offset its record
    // gives.
    const transfers::ResumeRecord r{c.job, Direction::Download, "sftp:SHA256:key", local.string(), "/r/" + c.job,
                                    {300000, 1700000000}, 150000, *transfers::local_tail_digest(part, 150000),
                                    transfers::Stamp{200000, std::nullopt}};
    transfers::store_record(records, r);
    const std::string name = transfers::record_name(Direction::Download, r.peer, r.local, r.remote);
    const auto back = transfers::load_record(records, name);
    ASSERT_TRUE(back);
    // Direction and peer are not compared here; they take part through the name the record is
    // loaded by.
    EXPECT_EQ(std::tie(back->id, back->local, back->remote, back->offset, back->digest, back->source, back->partial),
              std::tie(r.id, r.local, r.remote, r.offset, r.digest, r.source, r.partial));
    // Another seed but the same 200000 bytes, so the recorded size still fits and the digest has
    // to tell the files apart.
    if (c.replaced) write_random(part, 200000, 6);
    // Ages the record file itself, after it was stored, because writing it would renew its time.
    // The sweep gets the same `now`, so 8 days is past the week and 6 days is not, however long
    // the test takes.
    std::filesystem::last_write_time(records / name, now - c.age);
  }
  // A record is read only under the name of the file it describes.
  std::filesystem::copy_file(records / transfers::record_name(Direction::Download, "sftp:SHA256:key", (dir / "live").string(), "/r/live"),
                             records / transfers::record_name(Direction::Upload, "sftp:SHA256:key", (dir / "live").string(), "/r/live"));
  EXPECT_FALSE(transfers::load_record(records, transfers::record_name(Direction::Upload, "sftp:SHA256:key",
                                                                      (dir / "live").string(), "/r/live")));
  // Taken away so that the sweep finds just the four records of the table.
  std::filesystem::remove(records / transfers::record_name(Direction::Upload, "sftp:SHA256:key", (dir / "live").string(), "/r/live"));

  // "gone" and "other" are swept. "live" is just as old but its job is in the known set, and
  // "fresh" is unknown but younger than a week.
  EXPECT_EQ(transfers::sweep_records(records, {"live"}, now), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    const auto local = dir / c.job;
    EXPECT_EQ(exists((records / transfers::record_name(Direction::Download, "sftp:SHA256:key", local.string(), "/r/" + c.job)).string()),
              !c.swept);
    // For "other" the record goes and the partial stays: a file that no longer matches its record
    // is not the sweep's to delete.
    EXPECT_EQ(exists(transfers::local_partial(local.string())), c.partial_stays);
  }
}
