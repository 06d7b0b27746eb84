// Large calls through the bridge: the core's CPU for an 8 MiB call against parsing the same
// 8 MiB of JSON here, the core's memory after 200 such calls against where it started, and
// the CPU of saving a 3 MB state against checking the same text here.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server.hpp"
#include "support/process.hpp"

using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stol(f);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Hosts as the page saves them, until the text is `bytes` long.
json hosts(std::size_t bytes) {
  json list = json::array();
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    json h = {{"id", "host-" + std::to_string(i)}, {"name", "server " + std::to_string(i)},
              {"hostName", "10.0." + std::to_string(i % 250) + "." + std::to_string(i % 200)},
              {"port", 22}, {"username", "deploy"}, {"tags", {"prod", "eu-west", "web"}},
              {"notes", "rack " + std::to_string(i) + ", \"primary\" \\ backup"}};
    size += h.dump().size() + 1;
    list.push_back(std::move(h));
  }
  return list;
}

double anchor_ms(const std::string& text, int rounds) {
  const auto t = Clock::now();
  std::size_t n = 0;
  for (int i = 0; i < rounds; ++i) n += json::parse(text).size();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count() / rounds;
  return n ? ms : 0;
}

// As the page calls: curl alone would hold a large body back a second for a "100 Continue".
testsupport::HttpReply post(testsupport::ServedCore& core, const std::string& command, const std::string& body) {
  return testsupport::http("POST", core.origin() + "/ipc/" + command,
                           {"Authorization: Bearer " + core.token(), "Content-Type: application/json", "Expect:"},
                           body);
}

}  // namespace

int main(int argc, char** argv) {
  // "saves": the state saves alone.
  const bool saves_only = argc > 1 && std::string(argv[1]) == "saves";
  testsupport::ServedCore core("bench-large-calls");
  const pid_t pid = core.pid();
  (void)core.call("plugin:app|version");
  double cpu = cpu_ms(pid);

  if (!saves_only) {
    // An 8 MiB call, just within the bridge's limit for JSON arguments: arguments the command
    // does not read, around a session that is not there.
    json extra = hosts(shell::kMaxJsonBody);
    std::string call;
    for (;;) {
      call = json{{"sessionId", "none"}, {"data", "x"}, {"extra", extra}}.dump();
      if (call.size() <= shell::kMaxJsonBody) break;
      extra.erase(extra.size() - 1);
    }
    const long rss_start = rss_kib(pid);
    // A call over the limit is refused on its head and would time nothing.
    const auto first = post(core, "send_terminal_input", call);
    if (first.status == 413) {
      std::fprintf(stderr, "the 8 MiB call was refused as too large\n");
      return 1;
    }
    constexpr int kCalls = 200;
    cpu = cpu_ms(pid);
    const auto t = Clock::now();
    for (int i = 0; i < kCalls; ++i) (void)post(core, "send_terminal_input", call);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t).count() / kCalls;
    const double per_call = (cpu_ms(pid) - cpu) / kCalls;
    const double parse = anchor_ms(call, 5);
    // The core gives memory back a moment after a burst of large calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long rss_end = rss_kib(pid);
    std::printf("8 MiB call (%zu bytes), %d calls:\n", call.size(), kCalls);
    std::printf("  core CPU per call:           %8.1f ms   (wall %.1f ms)\n", per_call, wall);
    std::printf("  parsing it here (nlohmann):  %8.1f ms   ratio %.2f\n", parse, per_call / parse);
    std::printf("  core RSS: %ld MB at start, %ld MB after, %+ld MB\n", rss_start / 1024, rss_end / 1024,
                (rss_end - rss_start) / 1024);
  }

  // A 3 MB state.
  const std::string state = json{{"version", 2}, {"savedHosts", hosts(3'000'000)}}.dump(2);
  const std::string body = json{{"stateJson", state}}.dump();
  constexpr int kSaves = 30;
  cpu = cpu_ms(pid);
  for (int i = 0; i < kSaves; ++i)
    (void)post(core, "save_app_state", body);
  const double per_save = (cpu_ms(pid) - cpu) / kSaves;
  std::printf("save_app_state of %zu bytes, %d saves:\n", state.size(), kSaves);
  std::printf("  core CPU per save:           %8.1f ms\n", per_save);
  std::printf("  parsing it here (nlohmann):  %8.1f ms\n", anchor_ms(state, 5));
  return 0;
}
