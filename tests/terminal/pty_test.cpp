// Local sessions in real pseudo-terminals with real shells, driven in process: the session
// functions with the application's event hub captured.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "registry/conn.hpp"
#include "terminal/pty.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "registry/state.hpp"
#include "support/event_log.hpp"
#include "support/kept_state.hpp"
#include "support/process.hpp"
#include "terminal/term_encoding.hpp"
#include "support/headless_app.hpp"

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using testsupport::EventLog;

namespace {

using testsupport::capturing_app;

AppState& fresh_state() { return testsupport::kept_state(); }

// The counter is shared by all stems and lives as long as the process, so no id made here comes up
// twice. The tests look up events in the captured log by id, and a repeated one would mix the
// output of two sessions. Calling it with "size" and then "enc" gives "size-1" and "enc-2".
std::string next_id(const std::string& stem) {
  static int n = 0;
  return stem + "-" + std::to_string(++n);
}

// Rows come before columns here, while resize_pty takes columns first. Leaving a size out sends no
// value at all, which is a different case from sending zero.
SessionRequest local(const std::string& id, const std::string& shell,
                     std::optional<uint16_t> rows = {}, std::optional<uint16_t> cols = {}) {
  SessionRequest r;
  r.session_id = id;
  r.host = "localhost";
  r.startup_command = shell;
  r.default_dir = "/tmp";
  r.rows = rows;
  r.cols = cols;
  return r;
}

// Finds the live direct children of this process by reading /proc. Zombies are left out, so a
// child that has ended but hasn't been reaped doesn't count as running.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    // atoi gives 0 for names such as "self" or "meminfo", which leaves only the process
    // directories.
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // A command name may itself contain spaces and parentheses, so the fields are counted from the
    // last closing one. For "12 (a) b) S 7" the scan then reads state S and parent 7. A process
    // that ended since the directory was listed gives an empty line and is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self &&
        state != 'Z')
      out.push_back(pid);
  }
  if (d) ::closedir(d);
  return out;
}

// Polls every 10 ms for up to 3000 rounds, so a condition that never holds costs about 30 seconds,
// and one that holds already costs nothing.
bool wait_until(const std::function<bool()>& pred) {
  for (int i = 0; i < 3000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Answers -1 both for an id without a process and for a poisoned map, so -1 proves that the entry
// is gone only while the map is usable.
pid_t pid_of(AppState& st, const std::string& id) {
  auto r = st.pty_processes.with([&](auto& m) -> pid_t {
    auto it = m.find(id);
    return it == m.end() ? -1 : it->second->child->pid();
  });
  return r ? *r : -1;
}

// An exception that leaves the callback marks the guarded value as poisoned, and later accesses
// get an error instead of the data. It is swallowed here so that the test can go on and look at
// those errors.
void poison(auto& guarded) {
  try {
    (void)guarded.with([](auto&) { throw std::runtime_error("task failed"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

TEST(PtySession, ShellsStartAtTheRequestedSizeAndFollowResizes) {
  for (const char* shell : {"/bin/bash", "/bin/sh", "/bin/dash"}) {
    auto& st = fresh_state();
    const auto id = next_id("size");
    // 30 rows by 100 columns, which stty prints in that same order. The typed command doesn't
    // contain the numbers, so its echo can't satisfy the wait.
    auto info = pty::create_pty_session(*capturing_app().app, local(id, shell, 30, 100), st);
    ASSERT_TRUE(info) << shell << ": " << info.error();
    ASSERT_TRUE(pty::send_terminal_input(st, id, "stty size\r"));
    EXPECT_TRUE(capturing_app().log->wait_output(id, "30 100")) << shell;
    // Columns come first in this call: 120 columns and 50 rows, hence "50 120" below.
    ASSERT_TRUE(pty::resize_pty(st, id, 120, 50));
    ASSERT_TRUE(pty::send_terminal_input(st, id, "stty size\r"));
    EXPECT_TRUE(capturing_app().log->wait_output(id, "50 120")) << shell;
    pty::close_session(st, id);
  }
  // No size, or zero, gives 24 rows by 80 columns, each on its own.
  auto& st = fresh_state();
  const auto id = next_id("size");
  // Rows are missing and columns are zero, so one session covers both ways to reach a default.
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/sh", std::nullopt, 0), st));
  ASSERT_TRUE(pty::send_terminal_input(st, id, "stty size\r"));
  EXPECT_TRUE(capturing_app().log->wait_output(id, "24 80"));
  pty::close_session(st, id);
}

TEST(PtySession, LargeOutputArrivesWholeInOrderAndTheExitComesLast) {
  const auto dir = testsupport::scratch_dir("pty-large");
  const auto file = dir / "big.txt";
  std::string content = "QVSTART\n";
  {
    // 16 MiB of lines, each numbered so a lost or reordered batch shows.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    // Stops after the first whole line that reaches 16 MiB, so the content always ends with a
    // newline and runs over by less than one line.
    for (int line = 0; content.size() < 16u * 1024 * 1024; ++line) {
      content += std::to_string(line) + ":";
      for (int k = 0; k < 60; ++k) {
        // A xorshift step from a fixed seed: the text looks random but is the same in every run,
        // so a failure can be repeated. The low six bits then pick one of 64 characters.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        content.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[x & 63]);
      }
      content += "\xC3\xA9\n";  // a two-byte character in every line
    }
    std::ofstream(file, std::ios::binary) << content;
  }
  auto& st = fresh_state();
  const auto id = next_id("large");
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/dash"), st));
  // Output post-processing off, so the bytes arrive as the file holds them.
  ASSERT_TRUE(pty::send_terminal_input(
      st, id, "stty -opost; cat " + file.string() + "; printf '\\105ND'; exit 3\r"));
  ASSERT_TRUE(capturing_app().log->wait_exit(id, 120s));
  const auto events = capturing_app().log->snapshot();
  std::size_t last_output = 0, exit_at = 0, exits = 0;
  // The positions in the captured event list give the order of arrival, which the separate lookups
  // by id further down wouldn't show.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "pty-output-" + id) {
      last_output = i;
      // One event carries at most 128 KiB, counted in bytes of UTF-8 and not in characters.
      EXPECT_LE(events[i].payload.get<std::string>().size(), 131072u);
    }
    if (events[i].name == "pty-exit-" + id) exit_at = i, ++exits;
  }
  EXPECT_EQ(exits, 1u);
  EXPECT_GT(exit_at, last_output);
  const auto exit = capturing_app().log->exit_of(id);
  EXPECT_EQ((*exit)["code"], 3);
  EXPECT_TRUE((*exit)["uptimeMs"].is_number_unsigned());
  const std::string out = capturing_app().log->output_of(id);
  const auto start = out.find("QVSTART\n");
  ASSERT_NE(start, std::string::npos);
  // The search starts at the last byte the content should have, because the letters END can turn
  // up by chance in the random text. If bytes were lost, the marker lies before this point and
  // isn't found. If bytes were added, the length compared below is wrong.
  const auto end = out.find("END", start + content.size() - 1);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(out.size() - end, 3u);  // nothing after the last byte
  EXPECT_TRUE(out.compare(start, end - start, content) == 0) << "output differs from the file";
  // The exit removed the process from the registry; the host record stays until closed.
  EXPECT_EQ(pid_of(st, id), -1);
  EXPECT_TRUE(conn::lookup(st, id));
}

TEST(PtySession, EncodingsApplyToInputAndOutput) {
  // For "latin1", the typed é is C3 A9 in UTF-8 and must reach the shell as the single byte E9. In
  // the other direction the shell prints octal 351, which is E9 again, and the page must get C3
  // A9.
  struct Case {
    const char* label;
    std::string typed;      // UTF-8 text typed by the user
    std::string typed_hex;  // its bytes in the session's encoding, as od shows them
    std::string printed;    // octal escapes the shell prints
    std::string shown;      // how that output reaches the page
  } cases[] = {
      {"latin1", "\xC3\xA9", "e9", "\\351", "\xC3\xA9"},
      {"shift_jis", "\xE6\x97\xA5", "93 fa", "\\223\\372", "\xE6\x97\xA5"},
      {"euc-kr", "\xED\x95\x9C", "c7 d1", "\\307\\321", "\xED\x95\x9C"},
  };
  for (const auto& c : cases) {
    auto& st = fresh_state();
    const auto id = next_id("enc");
    ASSERT_TRUE(term_encoding::set_terminal_encoding(id, c.label));  // before the session
    ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/dash"), st));
    // od prints the bytes the shell really received. Those hex digits aren't in the typed command,
    // so only od's output can match.
    ASSERT_TRUE(pty::send_terminal_input(st, id, "printf '%s' '" + c.typed + "' | od -An -tx1\r"));
    EXPECT_TRUE(capturing_app().log->wait_output(id, c.typed_hex)) << c.label;
    // The angle brackets tell the result from the echo: the echoed command has the octal escapes
    // between them, and only the printed output has the decoded character there.
    ASSERT_TRUE(pty::execute_agent_script(st, id, "printf '<" + c.printed + ">'"));
    EXPECT_TRUE(capturing_app().log->wait_output(id, "<" + c.shown + ">")) << c.label;
    pty::close_session(st, id);
    // Closing also drops the encoding, so a later session with the same id starts from UTF-8
    // again.
    EXPECT_EQ(term_encoding::codec_of(id).kind, term_encoding::Codec::Kind::Utf8);
  }
}

TEST(PtySession, CloseRemovesEverythingKillsTheChildAndReportsNoExit) {
  auto& st = fresh_state();
  const auto id = next_id("close");
  ASSERT_TRUE(term_encoding::set_terminal_encoding(id, "latin1"));
  auto info = pty::create_pty_session(*capturing_app().app, local(id, "/bin/bash"), st);
  ASSERT_TRUE(info);
  // Going through plain json sorts the keys, so this compares values and not their order. The
  // request names neither a port nor a user, and the answer still carries 22 and an empty name.
  EXPECT_EQ(nlohmann::json(nlohmann::ordered_json(*info)), (nlohmann::json{{"id", id},
                                                   {"host", "localhost"},
                                                   {"port", 22},
                                                   {"username", ""},
                                                   {"status", "running"}}));
  // Taken before the close, since the registry can't give the pid afterwards.
  const pid_t pid = pid_of(st, id);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(std::holds_alternative<conn::Local>(*conn::lookup(st, id)));
  pty::close_session(st, id);
  pty::close_session(st, id);  // twice changes nothing
  EXPECT_EQ(pid_of(st, id), -1);
  EXPECT_EQ(conn::lookup(st, id).error(), "Session is not connected");
  EXPECT_EQ(pty::send_terminal_input(st, id, "x").error(), "Session is not running");
  EXPECT_EQ(term_encoding::codec_of(id).kind, term_encoding::Codec::Kind::Utf8);
  // Signal 0 only asks whether the pid exists. A zombie still exists, so this passes only when the
  // child has ended and has also been reaped.
  EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }));
  std::this_thread::sleep_for(300ms);  // room for a wrongly reported exit to show up
  EXPECT_FALSE(capturing_app().log->exit_of(id));
}

TEST(PtySession, AReusedIdReplacesTheOlderSession) {
  auto& st = fresh_state();
  const auto id = next_id("reuse");
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/sh"), st));
  const pid_t first = pid_of(st, id);
  // The same id while the first shell is still running: the new process must take over the entry,
  // and the old one must be ended and reaped.
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/dash"), st));
  EXPECT_NE(pid_of(st, id), first);
  EXPECT_TRUE(wait_until([&] { return ::kill(first, 0) != 0; }));
  ASSERT_TRUE(pty::send_terminal_input(st, id, "exit 7\r"));
  ASSERT_TRUE(capturing_app().log->wait_exit(id));
  // Leaves time for a late exit event of the replaced shell, which would make the count below two.
  std::this_thread::sleep_for(300ms);
  std::size_t exits = 0;
  for (const auto& e : capturing_app().log->snapshot()) exits += e.name == "pty-exit-" + id;
  EXPECT_EQ(exits, 1u);  // the replaced session never reports
  EXPECT_EQ((*capturing_app().log->exit_of(id))["code"], 7);
}

TEST(PtySession, APoisonedRegistryLeavesNothingRunning) {
  // 1 spoils the process map and 2 the host map, so the start fails at a different registry each
  // time.
  for (int which : {1, 2}) {
    auto& st = fresh_state();
    if (which == 1) poison(st.pty_processes);
    else poison(st.host_infos);
    const auto id = next_id("poison");
    auto r = pty::create_pty_session(*capturing_app().app, local(id, "/bin/dash"), st);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
    // This looks at every child of the test process, not just this session's, so a shell left
    // running by an earlier test would fail it too.
    EXPECT_TRUE(wait_until([] { return children().empty(); })) << "map " << which;
    if (which == 2) {
      // Only here does -1 show that no entry is left. With the process map poisoned, pid_of gives
      // -1 whatever the map holds.
      EXPECT_EQ(pid_of(st, id), -1);
    }
    // Input goes through the process map. In the first round the map itself answers with the lock
    // error, and in the second it works and simply has no such session.
    EXPECT_EQ(pty::send_terminal_input(st, id, "x").error(),
              which == 1 ? "poisoned lock: another task failed inside" : "Session is not running");
  }
}

TEST(PtySession, RoutingAndLookupAnswers) {
  auto& st = fresh_state();
  EXPECT_EQ(pty::send_terminal_input(st, "nobody", "ls").error(), "Session is not running");
  EXPECT_EQ(pty::resize_pty(st, "nobody", 80, 24).error(), "Session is not running");
  // With zero columns the answer for an unknown id is still the missing session, not a complaint
  // about the size.
  EXPECT_EQ(pty::resize_pty(st, "nobody", 0, 24).error(), "Session is not running");
  EXPECT_EQ(conn::lookup(st, "nobody").error(), "Session is not connected");
  (void)st.host_infos.with([](auto& m) {
    // A user makes a host on this computer's addresses an SSH host like any other.
    for (auto [id, host, user] : {std::tuple{"spaced", "  localhost ", " "}, {"caps", "LOCALHOST", ""},
                                  {"other", "127.0.0.2", ""}, {"forwarded", "127.0.0.1", "me"},
                                  {"named", "localhost", "me"}, {"blank", "", "me"}}) {
      HostConnectionInfo info;
      info.host = host;
      info.user = user;
      m[id] = info;
    }
  });
  // Spaces around the host and a user name of blanks make no difference: this still counts as the
  // local machine.
  EXPECT_TRUE(std::holds_alternative<conn::Local>(*conn::lookup(st, "spaced")));
  // "caps" differs from the local entry only in its letter case, so the host name is compared
  // exactly. A user name is enough to make even "localhost" an SSH host.
  for (auto id : {"caps", "other", "forwarded", "named", "blank"})
    EXPECT_TRUE(std::holds_alternative<conn::OpenSsh>(*conn::lookup(st, id))) << id;
  // Poisoning lasts, so it has to come after the lookups that need a working map.
  poison(st.host_infos);
  EXPECT_EQ(conn::lookup(st, "spaced").error(), "poisoned lock: another task failed inside");
  poison(st.pty_processes);
  EXPECT_EQ(pty::resize_pty(st, "x", 80, 24).error(), "poisoned lock: another task failed inside");
  pty::close_session(st, "spaced");  // poisoned maps are passed over
}

TEST(PtySession, BadShellSettingsAndFoldersFailTheStart) {
  auto& st = fresh_state();
  auto bad = pty::create_pty_session(*capturing_app().app, local(next_id("bad"), "wsl:no good"), st);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("wsl:no good isn't a shell Quenvel can start."));
  auto req = local(next_id("bad"), "/bin/sh");
  // The shell itself is valid here, so the failure can only come from the working folder.
  req.default_dir = "/no/such/folder";
  auto nofolder = pty::create_pty_session(*capturing_app().app, req, st);
  ASSERT_FALSE(nofolder);
  EXPECT_EQ(nofolder.error(), "Failed to start process: No such file or directory");
  // Neither failed start may leave an entry behind in either map, or the id would look like a
  // session that can be used.
  EXPECT_TRUE(registry_keys(st.pty_processes).empty());
  EXPECT_TRUE(registry_keys(st.host_infos).empty());
}

TEST(PtySession, APausedSessionHoldsItsOutputAndLosesNothing) {
  auto& st = fresh_state();
  const auto id = next_id("pause");
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/dash"), st));
  // Echo has to be off because the later command contains the letter z, and its echo would break
  // the check that no z arrives during the pause.
  ASSERT_TRUE(pty::send_terminal_input(st, id, "stty -echo\r"));
  // The octal escape \122 is the letter R. This line may still be echoed if it arrives before stty
  // has run, and the echo must not match READY. Waiting for READY then proves that echo is off.
  ASSERT_TRUE(pty::send_terminal_input(st, id, "printf '\\122EADY'\r"));
  ASSERT_TRUE(capturing_app().log->wait_output(id, "READY"));
  output_flow::set_terminal_output_paused(id, true);
  // Ten MiB of zero bytes turned into z, 20 times what the cap lets wait, so the producer can't
  // finish while the session is paused.
  ASSERT_TRUE(pty::send_terminal_input(
      st, id, "head -c 10485760 /dev/zero | tr '\\0' z; printf '\\105ND'\r"));
  // The producer runs into the 512 KiB cap and waits; the page renews its lease meanwhile.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    output_flow::set_terminal_output_paused(id, true);
  }
  EXPECT_EQ(capturing_app().log->output_of(id).find('z'), std::string::npos);
  output_flow::set_terminal_output_paused(id, false);
  ASSERT_TRUE(capturing_app().log->wait_output(id, "END"));
  const std::string out = capturing_app().log->output_of(id);
  // The exact count shows that nothing was dropped or sent twice when the pause ended.
  EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'z')), 10485760u);
  pty::close_session(st, id);
}

TEST(PtySession, NothingIsEmittedOnceAliveIsClearedOrUnderABadEventName) {
  for (const std::string& id : {next_id("alive"), std::string("bad id")}) {
    // The sink and the test share this flag, so the test can silence the sink while it still
    // exists, as the end of a session would.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto out = pty::output_sink(*capturing_app().app, id, alive);
    ASSERT_TRUE(out);
    out->push("before");
    std::atomic<bool> first{false}, second{false};
    // The callback runs once the earlier push has been dealt with. Clearing the flag without
    // waiting for it could silence "before" as well.
    out->then([&] { first = true; });
    ASSERT_TRUE(wait_until([&] { return first.load(); }));
    alive->store(false);
    out->push("after");
    out->then([&] { second = true; });
    ASSERT_TRUE(wait_until([&] { return second.load(); }));
    // "bad id" has a space and gives no valid event name, so even the push made while alive is set
    // emits nothing, yet its callbacks still run.
    EXPECT_EQ(capturing_app().log->output_of(id), id == "bad id" ? "" : "before");
  }
}

TEST(PtySession, ClosingEndsBackgroundJobsOfTheShell) {
  auto& st = fresh_state();
  const auto id = next_id("jobs");
  ASSERT_TRUE(pty::create_pty_session(*capturing_app().app, local(id, "/bin/bash"), st));
  // The shell leads its own session, so its pid is also the session number that the jobs below are
  // matched against.
  const pid_t shell = pid_of(st, id);
  ASSERT_GT(shell, 0);
  ASSERT_TRUE(pty::send_terminal_input(st, id, "sleep 4242 &\r"));
  // The job's processes in the shell's own session, so that other runs of this test don't count.
  auto sleepers = [shell] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream cmd(e.path() / "cmdline");
      std::string c, arg;
      // The arguments in cmdline are separated by zero bytes, so two reads give the program and
      // its first argument. Entries that aren't processes give empty strings and are passed over.
      std::getline(cmd, c, '\0');
      std::getline(cmd, arg, '\0');
      if (c != "sleep" || arg != "4242") continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      // After the command name come the state, the parent, the process group and the session, so
      // "S 10 20 30" means session 30.
      std::istringstream fields(line.substr(close + 1));
      std::string state;
      pid_t ppid = 0, group = 0, session = 0;
      fields >> state >> ppid >> group >> session;
      n += session == shell && state != "Z";
    }
    return n;
  };
  // The job counts once it runs sleep, not when the shell has forked it.
  ASSERT_TRUE(wait_until([&] { return sleepers() == 1; }));
  // An interactive bash puts a background job in a process group of its own, so ending only the
  // shell or its group would leave the sleep running.
  pty::close_session(st, id);
  EXPECT_TRUE(wait_until([&] { return sleepers() == 0; }));
}
