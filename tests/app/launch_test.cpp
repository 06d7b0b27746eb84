/*
 * Follows command-line arguments from a program start to the page: they are filtered, queued as
 * one list per start, and handed out by take_launch_args, which empties the queue. The tests that
 * call the launch functions directly share one queue in the test process, so those that read it
 * drain it first. The others start real cores on a scratch home, where a second start passes its
 * arguments to the running core and ends.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/launch.hpp"
#include "shell/app.hpp"
#include "shell/single_instance.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The launch functions take a full argument vector and skip its first entry, the program path.
// Without this entry the first real argument would be lost.
std::vector<std::string> with_path(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/quenvel");
  return args;
}

std::size_t count(const std::vector<testsupport::Event>& events, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.name == name;
  return n;
}

// Everything emitted before has arrived once our own probe event comes back.
bool probe(testsupport::ServedCore& core, testsupport::EventLog& log) {
  // Waits for one more than the count so far, because the log keeps older events. On a second call
  // an earlier probe would otherwise end the wait at once.
  const std::size_t before = count(log.snapshot(), "probe");
  core.call("plugin:event|emit", R"({"event":"probe"})");
  return log.wait_for([&](const auto& evs) { return count(evs, "probe") > before; },
                      std::chrono::seconds(5));
}

}  // namespace

TEST(LaunchArgs, FilterKeepsOnlyPlainTextOfTheFirstEight) {
  const std::string max(launch::kMaxArgBytes, 'a');
  // In the case of ten arguments the first eight are "1", the empty one and "3" to "8"; the empty
  // one is dropped and "9" does not move up, so seven remain. The literal "a\xc2\xa0" "b" is split
  // because the b would otherwise be read as another hex digit of the escape.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> kept;
  } cases[] = {
      {"nothing", {}, {}},
      {"2048 bytes pass, 2049 and empty are dropped", {max, max + "a", ""}, {max}},
      {"tab, line feed, DEL and U+0085 are dropped",
       {"a\tb", "a\nb", "a\x7f", "a\xc2\x85", "ok"}, {"ok"}},
      {"non-ASCII letters and U+00A0 pass", {"ssh://j\xc3\xbcrgen@h\xc3\xa9", "a\xc2\xa0" "b"},
       {"ssh://j\xc3\xbcrgen@h\xc3\xa9", "a\xc2\xa0" "b"}},
      {"only eight are looked at, even when some were dropped",
       {"1", "", "3", "4", "5", "6", "7", "8", "9", "10"}, {"1", "3", "4", "5", "6", "7", "8"}},
      {"bytes that are not UTF-8 are dropped", {"a\xff", "b"}, {"b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(launch::clean_args(with_path(c.args)), c.kept) << c.what;
  EXPECT_TRUE(launch::clean_args({}).empty());
}

TEST(LaunchArgs, QueueHoldsEightListsAndTakingEmptiesIt) {
  (void)launch::take_launch_args();
  // An empty list is not queued, so a start without arguments takes no place.
  launch::queue({});
  EXPECT_TRUE(launch::take_launch_args().empty());
  // Nine lists, list0 to list8, meet a limit of eight: the newest is dropped and the older ones
  // stay.
  for (int i = 0; i < 9; ++i) launch::queue({"list" + std::to_string(i)});
  auto taken = launch::take_launch_args();
  ASSERT_EQ(taken.size(), launch::kMaxPendingLists);
  EXPECT_EQ(taken.front(), launch::ArgList{"list0"});
  EXPECT_EQ(taken.back(), launch::ArgList{"list7"});  // the ninth was lost
  EXPECT_TRUE(launch::take_launch_args().empty());
}

TEST(LaunchArgs, StartupArgumentsAreReadAsTextWithReplacement) {
  (void)launch::take_launch_args();
  // The byte FF is not UTF-8. clean_args would drop the whole argument, but here the byte is
  // replaced by U+FFFD, the bytes EF BF BD, and the argument is kept.
  launch::queue_startup_args(with_path({"h\xff", "x"}));
  auto taken = launch::take_launch_args();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], (launch::ArgList{"h\xef\xbf\xbd", "x"}));
}

TEST(LaunchArgs, SecondStartQueuesBeforeItTellsThePage) {
  (void)launch::take_launch_args();
  shell::App app(shell::make_headless_loop());
  // The empty text and the control character both fail the filter, which leaves no list to queue.
  launch::second_instance(app, with_path({"", "\x01"}), "/");
  EXPECT_TRUE(launch::take_launch_args().empty());  // nothing passed: nothing queued
  launch::second_instance(app, with_path({"user@host"}), "/");
  EXPECT_EQ(launch::take_launch_args(), std::vector<launch::ArgList>{{"user@host"}});
}

TEST(LaunchArgs, FirstStartArgumentsWaitForTheFirstDrain) {
  testsupport::ServedCore core(std::string("launch-first"), {"user@example.org", "", "--host=x"});
  auto r = core.call("take_launch_args");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), json::parse(R"([["user@example.org","--host=x"]])"));
  EXPECT_EQ(json::parse(core.call("take_launch_args").body), json::array());
}

TEST(SingleInstance, SecondStartHandsItsLinkToTheRunningCoreAndEnds) {
  auto home = testsupport::scratch_dir("launch-second");
  testsupport::ServedCore first(home, {});
  testsupport::EventsClient events(first.origin(), first.token());
  // Shows that the event socket is connected before the second start; otherwise its event could be
  // sent while nobody was listening.
  ASSERT_TRUE(probe(first, events.log())) << "the event socket never got its probe";

  auto second = testsupport::run_core(home, {"--serve", "ssh://u@127.0.0.1:2222"});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "");  // it served nothing: no address printed
  ASSERT_TRUE(events.log().wait_for(
      [](const auto& evs) { return count(evs, "launch-args") == 1; }, std::chrono::seconds(5)))
      << "no launch-args event";
  for (const auto& e : events.log().snapshot()) {
    if (e.name == "launch-args") {
      // The event is only a signal and carries no arguments; they are fetched with
      // take_launch_args.
      EXPECT_TRUE(e.payload.is_null());
    }
  }
  EXPECT_EQ(json::parse(first.call("take_launch_args").body),
            json::parse(R"([["ssh://u@127.0.0.1:2222"]])"));

  // Nothing that passes the filter: the window steps only, no event, nothing queued.
  EXPECT_EQ(testsupport::run_core(home, {"--serve", ""}).code, 0);
  // Works as a barrier: an event from the empty start would have arrived before this probe, so the
  // count below is final.
  ASSERT_TRUE(probe(first, events.log()));
  EXPECT_EQ(count(events.log().snapshot(), "launch-args"), 1u);  // still only the first
  EXPECT_EQ(json::parse(first.call("take_launch_args").body), json::array());
}

TEST(SingleInstance, TheNextStartTakesOverAFolderLeftBehind) {
  auto home = testsupport::scratch_dir("launch-stale");
  auto dir = home / "runtime" / "com.brastonel.client";
  fs::create_directories(dir);
  // An ordinary file takes the place of the socket. Binding to a path that exists fails, so the
  // core must clear it away before it can listen.
  std::ofstream(dir / shell::single_instance::kSocketName) << "left by a crash";
  testsupport::ServedCore core(home, {"a"});
  EXPECT_EQ(json::parse(core.call("take_launch_args").body), json::parse(R"([["a"]])"));
  EXPECT_EQ(core.terminate(), 0);
  testsupport::ServedCore again(home, {"b"});
  EXPECT_EQ(json::parse(again.call("take_launch_args").body), json::parse(R"([["b"]])"));
}

TEST(SingleInstance, RefusesAPeerOfAnotherUser) {
  const passwd* nobody = ::getpwnam("nobody");
  // Only root can change to another user, and the child below has to become nobody.
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  auto home = testsupport::scratch_dir("launch-uid");
  testsupport::ServedCore core(home, {});
  // Open the folder up as a careless system might; the peer check must still hold.
  const fs::path dir = home / "runtime" / "com.brastonel.client";
  // Without these rights nobody could not even reach the socket, and the test would end at connect
  // without touching the peer check.
  for (const fs::path& p : {home, home / "runtime", dir}) fs::permissions(p, fs::perms::all);
  fs::permissions(dir / shell::single_instance::kSocketName, fs::perms::all);

  // Built with the program's own encode(), so the message is well formed and only its sender can
  // be the reason to refuse it.
  const std::string msg = shell::single_instance::encode({{"quenvel", "ssh://evil@example.org"}, "/"});
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. The child leaves through _exit, so it does not run the test's destructors or the
    // rest of the suite.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / shell::single_instance::kSocketName).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    // The core may hang up before the message is out: that must not kill the peer.
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    // Zero means the core closed the connection and a negative value that it was reset; both count
    // as no answer.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::_exit(n > 0 ? 12 : 0);  // 0: closed without an answer
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no setuid, 11: no connect, 12: answered";
  // The link from the other user must not have reached the queue either.
  EXPECT_EQ(json::parse(core.call("take_launch_args").body), json::array());
  // The same user is still heard afterwards.
  EXPECT_EQ(testsupport::run_core(home, {"--serve", "me@example.org"}).code, 0);
  EXPECT_EQ(json::parse(core.call("take_launch_args").body),
            json::parse(R"([["me@example.org"]])"));
}
