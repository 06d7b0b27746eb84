// Port forwards against OpenSSH, to the same loopback sshd with the same key and cipher, in
// the same run: 1 GB through a built-in local forward against `ssh -N -L`, and 100 concurrent
// SOCKS5 connections of 1 MB each through a built-in dynamic forward against `ssh -D`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_session.hpp"
#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Secs = std::chrono::duration<double>;
using nlohmann::json;

// With three rounds the median is index 1, the true middle value.
constexpr int kRounds = 3;
// 2^30 bytes, which is 1024 units of 2^20; that is where the 1024.0 passed to print comes from.
constexpr uint64_t kBulk = uint64_t(1) << 30;
constexpr size_t kSocksClients = 100, kSocksBytes = 1 << 20;
// Given to sshd as its sole allowed cipher and to ssh with -c, so the built-in session has to
// negotiate it too and neither side gains from a cheaper cipher.
constexpr const char* kCipher = "aes256-gcm@openssh.com";

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open.
int dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One write with no retry: a partial write counts as failure. Its caller sends just 13 bytes.
bool write_all(int fd, const std::string& s) {
  return ::write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

// Reads until the peer closes; the bytes, or only their count when `keep` is false.
uint64_t drain(int fd, std::string* keep) {
  std::vector<char> buf(1 << 17);
  uint64_t total = 0;
  for (;;) {
    // End of file and a read error both end the loop, so callers judge success by the byte count
    // or content, not by drain itself.
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    if (keep) keep->append(buf.data(), static_cast<size_t>(n));
  }
  return total;
}

// Sends nothing, because the server starts streaming on connect. The time includes the connection
// setup, and anything but exactly kBulk bytes gives -1.
double bulk_through(int port) {
  const auto t0 = Clock::now();
  const int fd = dial(port);
  if (fd < 0) return -1;
  const uint64_t got = drain(fd, nullptr);
  ::close(fd);
  const double s = Secs(Clock::now() - t0).count();
  return got == kBulk ? s : -1;
}

// 100 clients at once: the SOCKS5 handshake, then the whole file each; -1 if any came back wrong.
double socks_through(int port, int target_port, const std::string& expected) {
  std::atomic<int> bad{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (size_t i = 0; i < kSocksClients; ++i)
    clients.emplace_back([&] {
      const int fd = dial(port);
      std::string req("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
      // The port follows in network order, high byte first: 8080 is 0x1f90, so 0x1f and then 0x90.
      req += static_cast<char>(target_port >> 8);
      req += static_cast<char>(target_port & 0xff);
      std::string got;
      if (fd < 0 || !write_all(fd, req)) {
        ++bad;
      } else {
        drain(fd, &got);
        // Expects a 2-byte method reply and a 10-byte connect reply with an all-zero bound address
        // and port, then the file. The size test comes first so that the later compare, starting
        // at 12, cannot throw on a short answer.
        if (got.size() < 12 || got.compare(0, 12, std::string("\x05\x00\x05\x00\x00\x01\0\0\0\0\0\0", 12)) != 0 ||
            got.compare(12, std::string::npos, expected) != 0)
          ++bad;
      }
      if (fd >= 0) ::close(fd);
    });
  // Joining before the clock is read makes the result the time of the slowest client, and `bad` is
  // final by then.
  for (auto& t : clients) t.join();
  const double s = Secs(Clock::now() - t0).count();
  return bad ? -1 : s;
}

struct Stats {
  double median, min, max;
};
// Needs at least one value, since it indexes and takes front and back without a check.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, double unit,
           const char* unit_name) {
  // Turns seconds into a rate, so 1024 MB in 2 s becomes 512 MB/s. A failed transfer's -1 becomes
  // rate 0 and stays in the statistics, where it shows as the minimum.
  auto rate = [&](std::vector<double> v) {
    for (auto& x : v) x = x > 0 ? unit / x : 0;
    return stats(v);
  };
  const auto o = rate(ours), a = rate(anchor);
  std::printf("%s: built-in median %.1f %s (min %.1f, max %.1f); OpenSSH median %.1f (min %.1f, max %.1f); "
              "ratio %.2f\n",
              what, o.median, unit_name, o.min, o.max, a.median, a.min, a.max, a.median > 0 ? o.median / a.median : 0);
}

// Up to 500 tries with 20 ms between them, so about 10 seconds. A successful probe is a real
// connection that is closed at once.
bool wait_port(int port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = dial(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

int main() {
  peers::Sshd sshd("bench-forwards", std::string("Ciphers ") + kCipher);
  const auto dir = sshd.dir();
  const auto key = dir / "client";
  // Random content, also kept in memory, lets the SOCKS clients compare what they receive byte for
  // byte.
  peers::sh_ok("head -c " + std::to_string(kSocksBytes) + " /dev/urandom > " + peers::q((dir / "one.bin").string()));
  const std::string one = peers::read_file(dir / "one.bin");
  const int bulk_port = peers::free_port(), one_port = peers::free_port();
  // `fork` serves each connection from its own child. When head has written its count the
  // connection closes, and that close is what ends drain.
  peers::Daemon bulk({"socat", "TCP-LISTEN:" + std::to_string(bulk_port) + ",bind=127.0.0.1,reuseaddr,fork",
                      "SYSTEM:head -c " + std::to_string(kBulk) + " /dev/zero"},
                     dir / "bulk.log");
  // The backlog of 256 leaves room for the 100 clients that connect at nearly the same moment.
  peers::Daemon file({"socat", "TCP-LISTEN:" + std::to_string(one_port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=256",
                      "OPEN:" + (dir / "one.bin").string() + ",rdonly"},
                     dir / "file.log");
  bulk.wait_port(bulk_port);
  file.wait_port(one_port);

  testsupport::ServedCore core("bench-forwards");
  if (!open_builtin_session(core, sshd)) return 1;
  const int ours_l = peers::free_port(), ours_d = peers::free_port();
  auto f1 = core.call("start_port_forward", json{{"sessionId", "b"}, {"localPort", ours_l}, {"remoteHost", "127.0.0.1"},
                                                 {"remotePort", bulk_port}}
                                                .dump());
  // A dynamic forward has no fixed target, so host and port are left blank here; each client names
  // its target in the SOCKS request.
  auto f2 = core.call("start_port_forward", json{{"sessionId", "b"}, {"localPort", ours_d}, {"remoteHost", ""},
                                                 {"remotePort", 0}, {"kind", "dynamic"}}
                                                .dump());
  if (f1.status != 200 || f2.status != 200) {
    std::fprintf(stderr, "forwards: %s %s\n", f1.body.c_str(), f2.body.c_str());
    return 1;
  }
  const int theirs_l = peers::free_port(), theirs_d = peers::free_port();
  const std::vector<std::string> ssh{"ssh", "-N", "-F", "/dev/null", "-c", kCipher, "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-i", key.string(),
                                     "-p", std::to_string(sshd.port())};
  // Copies the common options, adds the forward's own, and puts the destination last.
  auto with = [&](std::vector<std::string> tail) {
    auto all = ssh;
    all.insert(all.end(), tail.begin(), tail.end());
    all.push_back("root@127.0.0.1");
    return all;
  };
  peers::Daemon anchor_l(with({"-L", "127.0.0.1:" + std::to_string(theirs_l) + ":127.0.0.1:" + std::to_string(bulk_port)}),
                         dir / "anchor-l.log");
  peers::Daemon anchor_d(with({"-D", "127.0.0.1:" + std::to_string(theirs_d)}), dir / "anchor-d.log");
  // ssh -N prints nothing when it is ready, so an accepted connection on its forward port is the
  // sign to start.
  if (!wait_port(theirs_l) || !wait_port(theirs_d)) {
    std::fprintf(stderr, "ssh -N did not start\n");
    return 1;
  }

  std::vector<double> ours, theirs, ours_s, theirs_s;
  // The two sides alternate within a round, so a slow spell on the machine does not fall on one of
  // them alone.
  for (int r = 0; r < kRounds; ++r) {
    ours.push_back(bulk_through(ours_l));
    theirs.push_back(bulk_through(theirs_l));
    ours_s.push_back(socks_through(ours_d, one_port, one));
    theirs_s.push_back(socks_through(theirs_d, one_port, one));
  }
  // Comparing doubles with == is exact here, because failure is returned as the literal -1 and not
  // computed.
  for (auto v : {ours, theirs, ours_s, theirs_s})
    if (std::find(v.begin(), v.end(), -1.0) != v.end()) std::printf("some transfers came back wrong\n");
  print("1 GB through a local forward", ours, theirs, 1024.0, "MB/s");
  const auto o = stats(ours_s), t = stats(theirs_s);
  // These are times, not rates, so the ratio is turned round to theirs over ours. Above 1 still
  // means the built-in forward is faster: 1.2 s for ssh against 1.0 s gives 1.20.
  std::printf("100 SOCKS5 connections of 1 MB: built-in median %.2f s (min %.2f, max %.2f); ssh -D median %.2f s "
              "(min %.2f, max %.2f); ratio %.2f\n",
              o.median, o.min, o.max, t.median, t.min, t.max, o.median > 0 ? t.median / o.median : 0);
  core.terminate();
  return 0;
}
