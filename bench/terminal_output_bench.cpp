// Terminal output throughput: bytes per second from a pseudo-terminal child (`cat` of a large
// file) to emitted output frames, against the same file read raw from a pseudo-terminal
// by a minimal reader in the same run. Runs in pairs (raw and flow, each first in turn) and
// prints the median, min and max of both rates and of each pair's ratio; the goal is a ratio of
// 0.8 or more in every pair.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pty.hpp"
#include "raw_reader.hpp"
#include "terminal/pty.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/main_loop.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFileBytes = 200u * 1024 * 1024;
constexpr int kRounds = 7;

class CountingSink final : public shell::EventSink {
 public:
  const std::string& window() const override { return window_; }
  // Output arrives as the page takes it: binary frames.
  bool takes_binary_output() const override { return true; }
  void send_binary(std::shared_ptr<const std::string> frame) override {
    std::lock_guard lk(m);
    bytes += frame->size();
  }
  void send(std::shared_ptr<const std::string> frame) override {
    std::lock_guard lk(m);
    bytes += frame->size();
    if (frame->find("\"pty-exit-") != std::string::npos) {
      exited = true;
      cv.notify_all();
    }
  }
  std::mutex m;
  std::condition_variable cv;
  std::size_t bytes = 0;
  bool exited = false;

 private:
  std::string window_ = "main";
};

fs::path make_file() {
  fs::path p = fs::temp_directory_path() / "quenvel-bench-output.txt";
  if (fs::exists(p) && fs::file_size(p) == kFileBytes) return p;
  std::ofstream out(p, std::ios::binary);
  std::string line;
  uint64_t x = 88172645463325252ull;
  std::size_t written = 0;
  while (written < kFileBytes) {
    line.clear();
    for (int k = 0; k < 76; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      line.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[x & 63]);
    }
    line += "\xC3\xA9\n";
    std::size_t n = std::min(line.size(), kFileBytes - written);
    out.write(line.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return p;
}

platform::PtySpawn cat_of(const fs::path& file) {
  platform::PtySpawn s;
  s.program = "cat";
  s.args = {file.string()};
  return s;
}

double raw_read(const fs::path& file, std::size_t& bytes) {
  auto t = Clock::now();
  auto child = platform::PtyChild::spawn(cat_of(file));
  if (!child) return 0;
  bytes = raw_read_to_end(**child);
  (*child)->wait();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double through_flow(shell::App& app, CountingSink& sink, const fs::path& file, int round) {
  {
    std::lock_guard lk(sink.m);
    sink.bytes = 0;
    sink.exited = false;
  }
  const std::string id = "bench-" + std::to_string(round);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto t = Clock::now();
  auto out = pty::output_sink(app, id, alive);
  if (!out) return 0;
  shell::App* a = &app;
  auto exit_sink = *out;
  auto proc = pty::spawn_process(
      cat_of(file), alive, terminal_io::TextStream(id),
      [o = *out](std::string text) mutable { o.push_blocking(std::move(text)); },
      [a, id, exit_sink](std::optional<uint32_t>) mutable {
        exit_sink.then([a, id] { a->emit("pty-exit-" + id, nlohmann::json::object()); });
      });
  out.value() = output_flow::OutputSink(nullptr, nullptr);
  if (!proc) return 0;
  std::unique_lock lk(sink.m);
  sink.cv.wait(lk, [&] { return sink.exited; });
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Spread {
  double median, min, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main() {
  const fs::path file = make_file();
  shell::App app(shell::make_headless_loop());
  auto sink = std::make_shared<CountingSink>();
  app.events().subscribe(sink);
  std::vector<double> raw, flow, ratio;
  std::size_t raw_bytes = 0;
  for (int r = 0; r < kRounds; ++r) {
    // Each goes first in every other pair, so that a load that changes during the run favours
    // neither.
    double raw_s = 0, flow_s = 0;
    if (r % 2 == 0) {
      raw_s = raw_read(file, raw_bytes);
      flow_s = through_flow(app, *sink, file, r);
    } else {
      flow_s = through_flow(app, *sink, file, r);
      raw_s = raw_read(file, raw_bytes);
    }
    const double mb = static_cast<double>(raw_bytes) / 1e6;
    raw.push_back(mb / raw_s);
    flow.push_back(mb / flow_s);
    ratio.push_back(raw_s / flow_s);
  }
  std::printf("terminal output, %zu bytes through a pseudo-terminal, %d paired runs "
              "(median [min, max]):\n", raw_bytes, kRounds);
  const auto pr = [](const char* what, Spread s, const char* unit) {
    std::printf("  %-24s %8.2f [%.2f, %.2f]%s\n", what, s.median, s.min, s.max, unit);
  };
  pr("raw reader:", spread(raw), " MB/s");
  pr("output flow to events:", spread(flow), " MB/s");
  pr("flow / raw, per pair:", spread(ratio), " (goal: 0.80 or more in every pair)");
  return 0;
}
