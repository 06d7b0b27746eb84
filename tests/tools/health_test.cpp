// Reading the kill script's answer and the process ids that are never sent to a host; then the
// health commands of a served core against a real sshd on a loopback address that does not read
// as this computer, through a built-in session and an OpenSSH-engine session.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/health.hpp"
#include "peers/accounts.hpp"
#include "peers/daemon.hpp"
#include "peers/openssh.hpp"
#include "peers/tools.hpp"
#include "platform/child.hpp"
#include "support/process.hpp"

namespace {

// The last "@@code:" line decides, so a 1 followed by a 0 is success. The text before it becomes
// the message, with lines trimmed and joined by a space and without earlier code lines; when there
// is none, the exit code is named. The code has to fit a signed 32-bit number: 2147483647 is read,
// 2147483648 is an unexpected response.
TEST(Health, KillResultReadsTheLastCodeLine) {
  const std::string bad = "Unexpected response from the server";
  struct Case {
    std::string output, want;  // want empty: success
  } cases[] = {
      {"\n@@code:0\n", ""},
      {"sh: 1: kill: No such process\n\n@@code:1\n", "sh: 1: kill: No such process"},
      {"  kill: (4242) - Operation not permitted  \r\nsecond line\n@@code:1\n",
       "kill: (4242) - Operation not permitted second line"},
      {"@@code:1\n", "kill failed (exit code 1)"},
      {"@@code: -2 \n", "kill failed (exit code -2)"},
      {"@@code:+0", ""},
      {"@@code:0\nlate words\n@@code:1\n", "late words"},
      {"@@code:1\n@@code:0\n", ""},
      {"no code at all\n", bad},
      {"@@code:x\n", bad},
      {"@@code:\n", bad},
      {"@@code:2147483647\n", "kill failed (exit code 2147483647)"},
      {"@@code:-2147483648\n", "kill failed (exit code -2147483648)"},
      {"@@code:2147483648\n", bad},
      {"@@code:99999999999999999999\n", bad},
      {"", bad},
  };
  for (const auto& c : cases) {
    auto r = health::kill_result(c.output);
    // Success is shown as empty text, so one column can hold both outcomes.
    EXPECT_EQ(r ? std::string() : r.error(), c.want) << c.output;
  }
}

// For kill, 0 means the caller's own process group and 1 is the init process. Numbers above
// 2147483647 turn negative as a signed 32-bit pid, and a negative pid addresses a group:
// 4294967295 becomes -1, which means every process the caller may signal.
TEST(Health, ProcessIdsThatAreNeverSent) {
  const std::pair<uint32_t, bool> cases[] = {
      {0, false}, {1, false}, {2, true}, {4242, true}, {2147483647, true}, {2147483648u, false}, {4294967295u, false},
  };
  for (auto [pid, allowed] : cases) {
    auto r = health::check_kill_target(pid);
    EXPECT_EQ(r.has_value(), allowed) << pid;
    if (!r) {
      EXPECT_EQ(r.error(), "That process can't be stopped from here");
    }
  }
}

}  // namespace

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::ServedCore;

using peers::kSshdAddress;

// Parsing without exceptions turns a body that isn't JSON into a discarded value, so the caller's
// comparison fails and shows it.
json body(const testsupport::HttpReply& r) { return json::parse(r.body, nullptr, false); }

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A `sleep` of `user` (root when empty), this process's child, ended with the object.
platform::Child sleeper(const std::string& user, const std::string& seconds) {
  platform::ChildSpec spec{"sleep", {seconds}};
  // setpriv switches to the account and then replaces itself with sleep, so the child's pid is
  // that of the sleep. Switching accounts needs root.
  if (!user.empty()) spec = {"setpriv", {"--reuid=" + user, "--regid=" + user, "--init-groups", "sleep", seconds}};
  return std::move(*platform::Child::start(spec));
}

// The exit code once the child has ended (a hang guard of 20 s).
std::optional<int> ended(platform::Child& c) {
  for (int i = 0; i < 1000; ++i) {
    if (auto code = c.poll_exit()) return code;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The accounts, the sshd and the shims are built once and shared, while each test starts its own
// core. They are held by plain pointers so that the teardown decides when and in which order they
// go.
class HealthCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    user_ = new peers::Account(peers::account("qvhealth", "/bin/sh"));
    hang_user_ = new peers::Account(peers::account("qvhang", "/bin/sh"));
    // The hanging host: a `uname` first on the PATH that sleeps, leaving its pid behind.
    hang_bin_ = new std::filesystem::path(testsupport::scratch_dir("health-hang-bin"));
    pids_ = new peers::AccountDir(*hang_user_, "health-hang");
    // The shell writes down its pid and exec keeps that pid for the sleep, so the teardown can
    // find and kill it. The file is executable for others because the hanging account runs it.
    peers::write_file(*hang_bin_ / "uname", "#!/bin/sh\necho $$ >> " + peers::q(pids_->str() + "/pids") + "\nexec sleep 60\n",
                      0755);
    ::chmod(hang_bin_->c_str(), 0755);
    ::chmod(hang_bin_->parent_path().c_str(), 0755);
    // The container host: a PATH of its own with the tools the script needs and a `docker`
    // shim (no daemon here) that prints a recorded line, or fails once a flag file exists.
    docker_user_ = new peers::Account(peers::account("qvdocker", "/bin/sh"));
    docker_bin_ = new std::filesystem::path(testsupport::scratch_dir("health-docker-bin"));
    // The PATH holds nothing but these two tools and the docker shim, so kubectl and sudo can't be
    // found on this host.
    for (const auto* tool : {"sh", "tail"}) std::filesystem::create_symlink(std::string("/bin/") + tool, *docker_bin_ / tool);
    // The shim answers one exact argument list. With other arguments it prints nothing and fails,
    // so a change to the command shows up in the discovery test.
    peers::write_file(*docker_bin_ / "docker",
                      "#!/bin/sh\nif [ -e " + peers::q((*docker_bin_ / "fail").string()) +
                          " ]; then printf 'one\\ntwo\\nthree\\nCannot connect to the Docker daemon\\n'; exit 1; fi\n"
                          "[ \"$*\" = \"ps --format {{json .}}\" ] && echo '{\"ID\":\"abc\",\"Names\":\"web\"}'\n",
                      0755);
    ::chmod(docker_bin_->c_str(), 0755);
    // The two Match blocks give each account its own PATH. For qvhang the shim directory comes
    // first, so its uname is found before the system's.
    sshd_ = new peers::Sshd("health", std::string("ListenAddress ") + kSshdAddress,
                            "Match User qvhang\n  SetEnv PATH=" + hang_bin_->string() + ":/usr/bin:/bin\n"
                            "Match User qvdocker\n  SetEnv PATH=" + docker_bin_->string(),
                            /*scratch_home=*/false);
    client_ = new peers::SshClient(*sshd_);
    client_->trust_address(*sshd_, kSshdAddress);
  }
  static void TearDownTestSuite() {
    // Ends the sleeps that outlived their test. Ids up to 1 are skipped, because kill would take 0
    // for this process's own group.
    std::ifstream f(pids_->str() + "/pids");
    for (pid_t p = 0; f >> p;)
      if (p > 1) ::kill(p, SIGKILL);
    // The client is built on the sshd, so it goes first; likewise the pid directory goes before
    // the account it belongs to.
    delete client_;
    delete sshd_;
    delete pids_;
    delete hang_bin_;
    delete hang_user_;
    delete user_;
    delete docker_bin_;
    delete docker_user_;
  }

  // A built-in and an OpenSSH-engine session of `user`, both with the sshd's key.
  static void open_both(ServedCore& core, const std::string& user) {
    std::filesystem::create_directories(core.home() / ".ssh");
    // The host key has to be known before a session is opened. "[address]:port" is the known_hosts
    // form for a port other than 22.
    peers::write_file(core.home() / ".ssh" / "known_hosts",
                      "[" + std::string(kSshdAddress) + "]:" + std::to_string(sshd_->port()) + " " + sshd_->host_key_line() + "\n");
    // The backend's name is also the session id, so the tests pick an engine by its id.
    for (const auto* backend : {"builtin", "openssh"}) {
      json r{{"sessionId", backend}, {"host", kSshdAddress}, {"port", sshd_->port()}, {"username", user},
             {"privateKey", sshd_->client_key()}, {"cols", 80}, {"rows", 24}, {"backend", backend}};
      auto made = core.call("create_ssh_session", r.dump());
      // A failure here leaves only this function; the calling test goes on.
      ASSERT_EQ(made.status, 200) << made.body;
    }
  }
  // Drops the status, as errors arrive as JSON strings too: a test tells them apart by their text,
  // and a successful kill by null.
  static json call(ServedCore& core, const std::string& command, json args) {
    return body(core.call(command, args.dump()));
  }

  static inline peers::Account *user_, *hang_user_, *docker_user_;
  static inline std::filesystem::path* docker_bin_;
  static inline peers::AccountDir* pids_;
  static inline std::filesystem::path* hang_bin_;
  static inline peers::Sshd* sshd_;
  static inline peers::SshClient* client_;
};

}  // namespace

TEST_F(HealthCommands, SampleAndProcessesOnBothEngines) {
  ServedCore core("health-sample");
  open_both(core, user_->name);
  // The sshd runs on this same machine, so the test's own child shows up in the host's process
  // list.
  auto mine = sleeper(user_->name, "1001");
  const auto pid = std::to_string(mine.pid());
  for (const auto* id : {"builtin", "openssh"}) {
    SCOPED_TRACE(id);
    const auto sample = call(core, "health_sample", {{"sessionId", id}});
    ASSERT_TRUE(sample.is_string()) << sample;
    const std::string s = sample;
    // Each marker is searched with its line breaks, and some with the first words after them, so
    // an empty section or a marker inside other text doesn't pass.
    for (const auto* section : {"@@os\nLinux\n@@now\n", "\n@@stat\ncpu ", "\n@@meminfo\nMemTotal:", "\n@@loadavg\n",
                                "\n@@uptime\n", "\n@@netdev\n", "\n@@df\nFilesystem", "\n@@end\n"})
      EXPECT_NE(s.find(section), std::string::npos) << section << "\n" << s;
    EXPECT_EQ(s.find("@@sysctl"), std::string::npos);

    const auto listed = call(core, "health_processes", {{"sessionId", id}});
    ASSERT_TRUE(listed.is_string()) << listed;
    std::istringstream lines(listed.get<std::string>());
    std::string line, found;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      // The first word is compared as a whole, since the pid's digits could also be part of
      // another number. If no row matches, found stays empty and the checks below fail.
      std::string first;
      if (words >> first && first == pid) found = line;
    }
    std::istringstream row(found);
    std::string p, user;
    row >> p >> user;
    EXPECT_EQ(user, user_->name) << found;
    EXPECT_TRUE(found.ends_with(" sleep 1001")) << found;
  }
}

TEST_F(HealthCommands, KillStopsTheChosenProcessAndRefusesTheOnesNeverSent) {
  ServedCore core("health-kill");
  open_both(core, user_->name);
  auto stopped = sleeper(user_->name, "1002");
  auto killed = sleeper(user_->name, "1003");
  auto roots = sleeper("", "1004");
  // Without force the process gets SIGTERM, with it SIGKILL, and the exit codes show which: 128 +
  // 15 = 143 and 128 + 9 = 137.
  EXPECT_EQ(call(core, "health_kill", {{"sessionId", "builtin"}, {"pid", stopped.pid()}, {"force", false}}), nullptr);
  EXPECT_EQ(ended(stopped), 128 + SIGTERM);
  EXPECT_EQ(call(core, "health_kill", {{"sessionId", "openssh"}, {"pid", killed.pid()}, {"force", true}}), nullptr);
  EXPECT_EQ(ended(killed), 128 + SIGKILL);

  // Starts from the highest id the kernel gives out and goes down to a free one. It has to be an
  // allowed id, so that the refusal comes from the host's kill.
  pid_t absent = std::stoi(peers::read_file("/proc/sys/kernel/pid_max")) - 1;
  while (std::filesystem::exists("/proc/" + std::to_string(absent))) --absent;
  for (const auto* id : {"builtin", "openssh"}) {
    SCOPED_TRACE(id);
    // A successful kill returns null, which doesn't convert to a string, so an unexpected success
    // throws and fails the test.
    const std::string none = call(core, "health_kill", {{"sessionId", id}, {"pid", absent}, {"force", false}});
    EXPECT_NE(none.find("No such process"), std::string::npos) << none;
    const std::string denied = call(core, "health_kill", {{"sessionId", id}, {"pid", roots.pid()}, {"force", true}});
    EXPECT_NE(denied.find("Operation not permitted"), std::string::npos) << denied;
  }
  // The root process is still running after two refused SIGKILLs.
  EXPECT_FALSE(roots.poll_exit());

  // Refused before anything reaches the host: no new session in sshd's log.
  const auto runs = count(sshd_->log(), "Starting session: command");
  for (const auto* id : {"builtin", "openssh"})
    for (uint64_t pid : {0ull, 1ull, 2147483648ull, 4294967295ull})
      EXPECT_EQ(call(core, "health_kill", {{"sessionId", id}, {"pid", pid}, {"force", true}}),
                "That process can't be stopped from here") << id << " " << pid;
  EXPECT_EQ(count(sshd_->log(), "Starting session: command"), runs);

  ASSERT_EQ(core.call("create_ssh_session", R"({"sessionId":"here","host":"localhost","port":22,"username":"","startupCommand":"/bin/sh"})")
                .status,
            200);
  EXPECT_EQ(call(core, "health_sample", {{"sessionId", "here"}}), "This works in SSH sessions only");
  EXPECT_EQ(call(core, "health_processes", {{"sessionId", "nobody"}}), "Session is not connected");
}

TEST_F(HealthCommands, AHangingHostTimesOutOnBothEnginesAndLeavesNoSsh) {
  ServedCore core("health-hang");
  open_both(core, hang_user_->name);
  // Counted after the sessions are open, as an OpenSSH session may hold an ssh child of its own;
  // only a surplus is a leftover.
  const int before = testsupport::children_named(core.pid(), "ssh");
  // Both calls run at once, so the test waits for the time limit about once instead of twice.
  std::vector<std::future<json>> runs;
  for (const auto* id : {"builtin", "openssh"})
    runs.push_back(std::async(std::launch::async, [&core, id] { return call(core, "health_sample", {{"sessionId", id}}); }));
  for (auto& r : runs) EXPECT_EQ(r.get(), "The remote command timed out");
  // The batch `ssh` is killed and reaped at the limit, not left running to its end.
  for (int i = 0; i < 500 && testsupport::children_named(core.pid(), "ssh") > before; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testsupport::children_named(core.pid(), "ssh"), before);
}

TEST_F(HealthCommands, DiscoveryListsWhatTheHostsToolsPrint) {
  ServedCore core("health-discovery");
  open_both(core, docker_user_->name);
  for (const auto* id : {"builtin", "openssh"})
    EXPECT_EQ(call(core, "discovery_list_containers", {{"sessionId", id}}),
              "@@docker\nstatus:ok\n{\"ID\":\"abc\",\"Names\":\"web\"}\n@@kubectl\nstatus:missing\n@@end\n")
        << id;
  // Docker fails and sudo is not there to try: its last three lines.
  peers::write_file(*docker_bin_ / "fail", "", 0644);
  // The shim prints four lines and fails; "one" is missing here because just the last three are
  // kept.
  EXPECT_EQ(call(core, "discovery_list_containers", {{"sessionId", "builtin"}}),
            "@@docker\nstatus:error\ntwo\nthree\nCannot connect to the Docker daemon\n@@kubectl\nstatus:missing\n@@end\n");
  // The directory is shared by the suite, so the flag has to go or docker would keep failing for
  // whatever runs next.
  std::filesystem::remove(*docker_bin_ / "fail");
}
