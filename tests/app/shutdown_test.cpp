/*
 * Checks what ending the program leaves behind: lib::shutdown has to hang up the registered child
 * processes, empty the session maps and delete the key files, even when one of the maps is
 * poisoned. Each test builds an App on a headless loop, and those that need the shared state call
 * lib::register_states before asking for it. The last test is about the loop instead, and follows
 * who owns a job that will never run.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include <boost/asio/steady_timer.hpp>

#include "app/lib.hpp"
#include "shell/app.hpp"
#include "ssh/ssh.hpp"
#include "terminal/pty.hpp"
#include "support/process.hpp"

namespace {
// Sleeps for 300 seconds, far longer than a test, so a child that has ended was ended by a signal.
std::shared_ptr<PtyProcess> sleeping_child() {
  platform::PtySpawn spec;
  spec.program = "sleep";
  spec.args = {"300"};
  auto child = platform::PtyChild::spawn(spec);
  EXPECT_TRUE(child) << child.error();
  auto p = std::make_shared<PtyProcess>();
  p->child = *child;
  return p;
}
}  // namespace

TEST(Shutdown, KillsRegisteredProcessesClosesSessionsAndSweepsKeyFiles) {
  auto dir = testsupport::scratch_dir("shutdown");
  ::setenv("TMPDIR", dir.c_str(), 1);
  shell::App app(shell::make_headless_loop());
  lib::register_states(app);
  auto& st = app.state<AppState>();

  auto with_host = sleeping_child();  // in maps 1 and 2
  auto orphan = sleeping_child();     // only in map 1
  auto key_dir = ssh::key_file_dir();
  ASSERT_TRUE(key_dir) << key_dir.error();
  auto key = *key_dir / "k1";
  std::ofstream(key) << "secret";
  // No map entry names this file, so only a sweep of the whole folder can remove it; deleting each
  // session's temp_key_file would miss it.
  auto stray = *key_dir / "left-from-earlier";
  std::ofstream(stray) << "old";

  (void)st.pty_processes.with([&](auto& m) {
    m["s1"] = with_host;
    m["s2"] = orphan;
  });
  (void)st.host_infos.with([&](auto& m) {
    HostConnectionInfo info;
    info.host = "example";
    info.temp_key_file = key;
    m["s1"] = info;
  });

  lib::shutdown(app);

  // 128 plus the signal's number is the shell's way to report death by signal, here 128 + 1 = 129.
  // A sleep that ran its full time would give 0.
  EXPECT_EQ(with_host->child->wait(), 128 + SIGHUP);
  EXPECT_EQ(orphan->child->wait(), 128 + SIGHUP);
  EXPECT_FALSE(with_host->alive->load());
  EXPECT_FALSE(orphan->alive->load());
  EXPECT_EQ(*st.pty_processes.with([](auto& m) { return m.size(); }), 0u);
  EXPECT_EQ(*st.host_infos.with([](auto& m) { return m.size(); }), 0u);
  EXPECT_FALSE(std::filesystem::exists(key));
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_TRUE(std::filesystem::exists(*key_dir));  // the folder stays
}

TEST(Shutdown, PoisonedMapIsPassedOver) {
  auto dir = testsupport::scratch_dir("shutdown-poison");
  ::setenv("TMPDIR", dir.c_str(), 1);
  shell::App app(shell::make_headless_loop());
  lib::register_states(app);
  auto& st = app.state<AppState>();
  auto proc = sleeping_child();
  (void)st.pty_processes.with([&](auto& m) { m["p"] = proc; });
  ::chdir(dir.c_str());
  // A panic while the map is held poisons it, and catch_panic keeps it from ending the test.
  // Shutdown must then pass over host_infos and still reach the process in the other map.
  shell::catch_panic([&] { (void)st.host_infos.with([](auto&) { shell::fatal("inside"); }); });
  lib::shutdown(app);
  EXPECT_EQ(proc->child->wait(), 128 + SIGHUP);
}

TEST(Shutdown, StatesAreHeldOncePerType) {
  auto dir = testsupport::scratch_dir("states");
  ::chdir(dir.c_str());
  shell::App app(shell::make_headless_loop());
  lib::register_states(app);
  // catch_panic returns the panic's text, which is how the refusal of a second AppState can be
  // read.
  auto again = shell::catch_panic([&] { app.manage(std::make_shared<AppState>()); });
  EXPECT_NE(again.find("registered twice"), std::string::npos);
  EXPECT_EQ(&app.state<AppState>(), &app.state<AppState>());
}

// Jobs that reach the loop after it ended never run. What they hold (here a timer of the
// runtime, as a reply holds its socket) is freed while the runtime still exists: the sanitizer
// build sees a use after free otherwise.
TEST(Shutdown, JobsLeftInTheEndedLoopAreFreedBeforeTheRuntime) {
  bool ran = false;
  {
    shell::App app(shell::make_headless_loop());
    // Leaves the loop as soon as it is ready, so the post below reaches a loop that has already
    // ended.
    EXPECT_EQ(app.run([](shell::App& a, shell::RunEvent ev) {
      if (ev == shell::RunEvent::Ready) a.exit(0);
    }), 0);
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io());
    // The timer is moved into the job, which makes the queue its last owner. Its destructor still
    // uses the io context, so the queue has to be emptied before the runtime goes.
    app.main_loop().post([timer = std::move(timer), &ran] { ran = true; });
  }
  EXPECT_FALSE(ran);

  // A closed loop frees what waits at once, and what comes later on arrival.
  auto loop = shell::make_headless_loop();
  auto held = std::make_shared<int>(0);
  loop->post([held, &ran] { ran = true; });
  loop->post([held, &ran] { ran = true; });
  // One reference here and one in each of the two waiting jobs.
  EXPECT_EQ(held.use_count(), 3);
  loop->close();
  EXPECT_EQ(held.use_count(), 1);
  loop->post([held, &ran] { ran = true; });
  EXPECT_EQ(held.use_count(), 1);
  // Running a closed loop returns 0 and runs nothing.
  EXPECT_EQ(loop->run(), 0);
  EXPECT_FALSE(ran);
}
