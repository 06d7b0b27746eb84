// File transfers against OpenSSH, to the same loopback sshd allowing one cipher, in the same
// run: a 1 GiB random file (or as many MiB as the first argument says) downloaded and uploaded with transfer_download and transfer_upload
// through the real bridge against `sftp -b` get and put of the same file; then the same two
// with an event-socket listener taking every "transfer-progress", as the page does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_session.hpp"
#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Secs = std::chrono::duration<double>;
using nlohmann::json;

constexpr int kRounds = 3;
// The file moved each run.
uint64_t file_bytes = uint64_t(1) << 30;
// The one AES-GCM cipher both clients offer (the built-in engine has no aes128-gcm).
constexpr const char* kCipher = "aes256-gcm@openssh.com";

struct Stats {
  double median, min, max;
};
// MB/s of each run; a failed run counts 0.
Stats rates(const std::vector<double>& seconds) {
  std::vector<double> v;
  for (double s : seconds) v.push_back(s > 0 ? double(file_bytes) / (1 << 20) / s : 0);
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}
void print(const char* what, const std::vector<double>& ours, const char* anchor_name, const std::vector<double>& anchor) {
  const auto o = rates(ours), a = rates(anchor);
  std::printf("%s: ours median %.1f MB/s (min %.1f, max %.1f); %s median %.1f (min %.1f, max %.1f); ratio %.2f\n", what,
              o.median, o.min, o.max, anchor_name, a.median, a.min, a.max, a.median > 0 ? o.median / a.median : 0);
}

bool same_size(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::file_size(p, ec) == file_bytes && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) file_bytes = std::stoull(argv[1]) << 20;
  const std::string size = file_bytes == uint64_t(1) << 30 ? "1 GiB" : std::to_string(file_bytes >> 20) + " MiB";
  peers::Sshd sshd("bench-transfers", std::string("Ciphers ") + kCipher + "\nSubsystem sftp internal-sftp");
  const auto dir = sshd.dir();
  const auto key = dir / "client";
  const auto source = dir / "source.bin", down = dir / "down.bin", up = dir / "up.bin";
  peers::sh_ok("head -c " + std::to_string(file_bytes) + " /dev/urandom > " + peers::q(source.string()));

  testsupport::ServedCore core("bench-transfers");
  if (!open_builtin_session(core, sshd)) return 1;
  int n = 0;
  auto ours = [&](const char* cmd, const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove(to);
    const bool upload = std::string(cmd) == "transfer_upload";
    json a{{"id", "bench-" + std::to_string(n++)}, {"sessionId", "b"}, {"overwrite", true}, {"resume", false}};
    a[upload ? "localPath" : "remotePath"] = from.string();
    a[upload ? "remotePath" : "localPath"] = to.string();
    const auto t0 = Clock::now();
    // A gigabyte on a loaded machine may take longer than a test's call is given: the run
    // is timed to the command's own answer, the end of the transfer.
    auto r = core.call(cmd, a.dump(), std::chrono::seconds(0));
    const double s = Secs(Clock::now() - t0).count();
    if (r.status != 200 || !same_size(to)) {
      std::fprintf(stderr, "%s: %s\n", cmd, r.body.c_str());
      return -1.0;
    }
    return s;
  };
  const auto batch = dir / "batch";
  auto sftp = [&](const char* verb, const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove(to);
    peers::write_file(batch, std::string(verb) + " " + from.string() + " " + to.string() + "\n");
    const auto t0 = Clock::now();
    auto r = peers::sh("sftp -q -b " + peers::q(batch.string()) + " -F /dev/null -c " + kCipher +
                       " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -i " +
                       peers::q(key.string()) + " -P " + std::to_string(sshd.port()) + " root@127.0.0.1");
    const double s = Secs(Clock::now() - t0).count();
    if (r.status != 0 || !same_size(to)) {
      std::fprintf(stderr, "sftp %s: %s\n", verb, r.output.c_str());
      return -1.0;
    }
    return s;
  };

  std::vector<double> od, sd, ou, su;
  for (int r = 0; r < kRounds; ++r) {
    od.push_back(ours("transfer_download", source, down));
    sd.push_back(sftp("get", source, down));
    ou.push_back(ours("transfer_upload", source, up));
    su.push_back(sftp("put", source, up));
  }
  std::vector<double> ld, lu;
  {
    testsupport::EventsClient listener(core.origin(), core.token());
    for (int r = 0; r < kRounds; ++r) {
      ld.push_back(ours("transfer_download", source, down));
      lu.push_back(ours("transfer_upload", source, up));
    }
  }
  print((size + " download").c_str(), od, "sftp get", sd);
  print((size + " upload").c_str(), ou, "sftp put", su);
  print((size + " download with a progress listener").c_str(), ld, "without", od);
  print((size + " upload with a progress listener").c_str(), lu, "without", ou);
  for (const auto& p : {down, up, source}) std::filesystem::remove(p);
  core.terminate();
  return 0;
}
