// Connect-to-first-prompt of the built-in SSH engine against OpenSSH's `ssh -tt`, to the same
// loopback sshd with the same key, in the same run: both medians and their ratio.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "sshclient/session.hpp"

// Runs a private sshd on a free loopback port with freshly made keys and times two SSH clients
// against it. Both clocks start before the client does any work and stop when the prompt text
// first shows in the output gathered so far, so process start, key exchange, login and shell start
// are all inside the measured time. main throws away one warm-up per client and then collects
// samples; a timing function answers -1 on failure and main leaves that sample out. The medians
// and the spread of ratios come from what remains.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Odd, so with no failed round the median is a real middle sample: index 15 / 2 = 7 of 0..14.
constexpr int kRounds = 15;
constexpr const char* kUser = "quenveltest";
constexpr const char* kPrompt = "$ ";  // the account's /bin/sh

// Returns the command's standard output, read to end of file, so the call blocks until the command
// is done writing. The exit status is dropped, and a failed popen gives an empty string.
std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binding with port 0 lets the kernel pick an unused port, and getsockname reads the choice back.
// The socket is closed before returning so that sshd can bind the same number.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Starts a child found through PATH and returns its pid; the caller has to kill and reap it. A
// negative out_fd leaves stdout and stderr inherited. The argv pointers borrow from `args`, which
// must stay unchanged until posix_spawnp returns.
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Stdin comes from /dev/null so that a child cannot take input from the bench's own terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  }
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Answers for a run with nobody present: an unknown host key is refused and an authentication
// question gets no answer. A connection therefore depends on the known_hosts entry and the private
// key that main prepared.
struct NoUi : sshclient::connect::HostKeyUi {
  asio::awaitable<bool> confirm_new(sshclient::connect::HostKeyInfo, shell::CancellationToken) override {
    co_return false;
  }
  void notify_changed(sshclient::connect::HostKeyInfo) override {}
  asio::awaitable<sshclient::connect::AuthAnswer> ask_auth(sshclient::connect::AuthPrompt,
                                                          shell::CancellationToken) override {
    co_return std::nullopt;
  }
};

// `ssh -tt` until the prompt shows, then killed.
double openssh_once(int port, const fs::path& key, const fs::path& known, const std::string& kex = "") {
  int p[2];
  if (::pipe(p) != 0) return -1;
  // Taken before the spawn, so loading the ssh program counts towards its time.
  const auto start = Clock::now();
  std::vector<std::string> args{"ssh", "-tt", "-F", "/dev/null", "-p", std::to_string(port), "-i", key.string(), "-o",
                                "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-o",
                                "UserKnownHostsFile=" + known.string(), "-o", "StrictHostKeyChecking=yes", "-o",
                                "BatchMode=yes"};
  // An empty `kex` leaves the choice to ssh's defaults; otherwise the one named exchange is
  // forced.
  if (!kex.empty()) args.insert(args.end(), {"-o", "KexAlgorithms=" + kex});
  args.push_back(std::string(kUser) + "@127.0.0.1");
  // ssh writes both stdout and stderr to the pipe, so its error text ends up in `seen`. The parent
  // then closes its own write end; while that stayed open, read would not report end of file after
  // ssh exits.
  pid_t pid = spawn(args, p[1]);
  ::close(p[1]);
  std::string seen;
  char buf[4096];
  double ms = -1;
  for (;;) {
    pollfd pf{p[0], POLLIN, 0};
    // The 20 seconds apply to one wait for output, not to the whole connection. A timeout leaves
    // `ms` at -1.
    if (::poll(&pf, 1, 20000) <= 0) break;
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    // Searches everything received so far, because one read may end between the two characters of
    // the prompt.
    if (seen.find(kPrompt) != std::string::npos) {
      ms = Ms(Clock::now() - start).count();
      break;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(p[0]);
  if (ms < 0) std::fprintf(stderr, "ssh gave no prompt: %s\n", seen.c_str());
  return ms;
}

// The built-in engine: connect, shell channel, until the prompt shows.
double builtin_once(asio::thread_pool& pool, int port, const std::string& key, const fs::path& known) {
  sshclient::connect::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = static_cast<uint16_t>(port);
  p.user = kUser;
  p.private_key = key;
  p.known_hosts = known;
  // Only the given key may be tried, matching IdentitiesOnly and IdentityAgent=none on the ssh
  // side.
  p.use_agent = p.try_default_keys = false;
  const auto start = Clock::now();
  // The coroutine runs on the pool while this thread blocks on the future, so main must not itself
  // be a pool thread.
  auto s = asio::co_spawn(pool, sshclient::SshSession::connect(pool.get_executor(), p, std::make_shared<NoUi>(), {}, {}),
                          asio::use_future)
               .get();
  if (!s) {
    std::fprintf(stderr, "built-in connect failed: %s\n", s.error().message.c_str());
    return -1;
  }
  // The text callback captures these locals by reference, so they have to outlive the shell. The
  // mutex guards `seen` and `at`, which the callback writes and this thread reads.
  std::mutex m;
  std::condition_variable cv;
  std::string seen;
  std::optional<double> at;
  auto h = asio::co_spawn(pool,
                          (*s)->open_shell(
                              {},
                              sshclient::session::ShellOutput{.text =
                                                                  [&](std::string t) {
                                                                    std::lock_guard lk(m);
                                                                    seen += t;
                                                                    // The `!at` test keeps the first sighting; later
                                                                    // output that also contains the prompt cannot move
                                                                    // the time.
                                                                    if (!at && seen.find(kPrompt) != std::string::npos) {
                                                                      at = Ms(Clock::now() - start).count();
                                                                      cv.notify_all();
                                                                    }
                                                                  }},
                              [](uint32_t) {}),
                          asio::use_future)
               .get();
  double ms = -1;
  if (h) {
    std::unique_lock lk(m);
    // The predicate is checked before sleeping, so a prompt that arrived before this point is not
    // missed.
    cv.wait_for(lk, std::chrono::seconds(20), [&] { return at.has_value(); });
    if (at) ms = *at;
  }
  (*s)->close();
  // Runs after `ms` is settled, so teardown is not part of the result. The deadline is two seconds
  // from now.
  asio::co_spawn(pool, (*s)->disconnect_all(Clock::now() + std::chrono::seconds(2)), asio::use_future).get();
  if (ms < 0) std::fprintf(stderr, "built-in shell gave no prompt: %s\n", seen.c_str());
  return ms;
}

// Takes the upper middle of an even count: {1, 2, 3, 4} gives index 2, so 3. An empty list gives
// 0, which the ratios in main test for before dividing.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // The process id in the name keeps concurrent runs out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("quenvel-connect-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::create_directories("/run/sshd");
  // The account the tests share, with /bin/sh for a prompt that does not depend on rc files.
  sh("exec 9>/tmp/quenvel-test-user.lock; flock 9; id quenveltest >/dev/null 2>&1 || useradd -m -s /bin/sh quenveltest");
  sh("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "host").string());
  sh("ssh-keygen -q -t ed25519 -N '' -f " + (dir / "client").string());
  // sshd reads authorized_keys with the rights of the account logging in, so other users must be
  // able to enter and read this directory.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(dir / "client.pub", dir / "authorized_keys");
  const int port = free_port();
  {
    // The inner scope closes the stream, which puts the whole configuration on disk before sshd
    // starts.
    std::ofstream cfg(dir / "sshd_config");
    cfg << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "host").string()
        << "\nPidFile none\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
        << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PrintMotd no\nPrintLastLog no\nLogLevel ERROR\n";
  }
  {
    auto line = read_file(dir / "host.pub");
    // Keeps the key type and key data and cuts the trailing comment: in "type data user@host" the
    // second space is found by searching from just past the first.
    line = line.substr(0, line.find(' ', line.find(' ') + 1));
    std::ofstream kh(dir / "known_hosts");
    // known_hosts needs the [host]:port form for a port other than 22; a bare address would not
    // match and both clients would refuse the host.
    kh << "[127.0.0.1]:" << port << " " << line << "\n";
  }
  int devnull = ::open("/dev/null", O_WRONLY);
  // -D keeps sshd in the foreground, so this pid is the listening server and can be signalled and
  // reaped at the end.
  pid_t sshd = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()}, devnull);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The built-in engine takes the key's text, while ssh is given the path of the same file.
  const std::string key = read_file(dir / "client");
  asio::thread_pool pool(2);
  std::vector<double> builtin, openssh, openssh_same_kex;
  // One warm-up of each, then the rounds alternate so that both see the same machine.
  (void)builtin_once(pool, port, key, dir / "known_hosts");
  (void)openssh_once(port, dir / "client", dir / "known_hosts");
  for (int i = 0; i < kRounds; ++i) {
    // Failed rounds are skipped, so the vectors can end up with different lengths.
    if (double b = builtin_once(pool, port, key, dir / "known_hosts"); b >= 0) builtin.push_back(b);
    if (double o = openssh_once(port, dir / "client", dir / "known_hosts"); o >= 0) openssh.push_back(o);
    // OpenSSH picks a post-quantum key exchange that libssh 0.10 lacks; the same exchange as
    // the built-in engine's, for comparison.
    if (double o = openssh_once(port, dir / "client", dir / "known_hosts", "curve25519-sha256"); o >= 0)
      openssh_same_kex.push_back(o);
  }
  ::kill(sshd, SIGTERM);
  ::waitpid(sshd, nullptr, 0);
  fs::remove_all(dir);
  const double b = median(builtin), o = median(openssh), c = median(openssh_same_kex);
  // Each round's own ratio, for the spread.
  std::vector<double> ratios;
  // Stops at the shorter vector, so neither index runs past its end.
  for (std::size_t i = 0; i < std::min(builtin.size(), openssh.size()); ++i)
    if (openssh[i] > 0) ratios.push_back(builtin[i] / openssh[i]);
  // Sorted so that front and back are the lowest and highest ratio.
  std::sort(ratios.begin(), ratios.end());
  // Below 1 the built-in engine is faster: 90 ms against 100 ms prints 0.90.
  std::printf("connect to first prompt, %d rounds: built-in median %.1f ms, ssh -tt median %.1f ms, ratio %.2f "
              "(per round [%.2f, %.2f]; goal at most 1.1)\n",
              kRounds, b, o, o > 0 ? b / o : 0.0, ratios.empty() ? 0.0 : ratios.front(),
              ratios.empty() ? 0.0 : ratios.back());
  std::printf("  with ssh -tt on curve25519-sha256 as the built-in engine: %.1f ms, ratio %.2f\n", c,
              c > 0 ? b / c : 0.0);
  // Fails only when one of the two main series has no sample; the goal and the curve25519 series
  // do not affect the exit code.
  return builtin.empty() || openssh.empty() ? 1 : 0;
}
