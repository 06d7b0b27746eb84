// The audio callback's work against real time: push_frames with its non-final drain on 10 ms
// blocks of 48 kHz stereo and 44.1 kHz mono float input, one core. Prints the time per block,
// the ratio to the block's 10 ms and the heap allocations per block after the first (the
// output's 30-second reserve holds every run here, so there should be none).
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "dictation/capture.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlocksPerRun = 2'900;  // 29 seconds: inside the output's reserve
constexpr int kRuns = 5;

void bench(const char* label, std::uint32_t rate, std::uint16_t channels) {
  const std::size_t frames = rate / 100;
  std::vector<float> block(frames * channels);
  double seconds = 0;
  std::uint64_t allocations = 0, blocks = 0;
  for (int run = 0; run < kRuns; ++run) {
    dictation::Shared shared(rate, 300u * dictation::kSpeechRate);
    std::uint64_t sample = 0;
    for (int b = 0; b < kBlocksPerRun; ++b) {
      for (std::size_t f = 0; f < frames; ++f, ++sample)
        for (std::uint16_t c = 0; c < channels; ++c)
          block[f * channels + c] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 440.0 * sample / rate));
      const std::uint64_t before = g_allocations.load();
      const auto t0 = Clock::now();
      shared.push_frames(std::span<const float>(block), channels);
      const auto t1 = Clock::now();
      if (b == 0) continue;  // the first block sets up what later ones reuse
      seconds += std::chrono::duration<double>(t1 - t0).count();
      allocations += g_allocations.load() - before;
      ++blocks;
    }
  }
  const double per_block_ms = seconds / static_cast<double>(blocks) * 1000;
  std::printf("%-22s %8.4f ms a 10 ms block   %7.1fx real time   %.3f heap allocations a block\n", label, per_block_ms,
              10.0 / per_block_ms, static_cast<double>(allocations) / static_cast<double>(blocks));
}

}  // namespace

int main() {
  // One core, as the goal is stated.
  cpu_set_t one;
  CPU_ZERO(&one);
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &mine)) {
        CPU_SET(c, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  std::printf("goal: at most 1 ms a block (10x real time), no allocations\n");
  bench("48 kHz stereo", 48'000, 2);
  bench("44.1 kHz mono", 44'100, 1);
  bench("16 kHz mono (copy)", 16'000, 1);
  return 0;
}
