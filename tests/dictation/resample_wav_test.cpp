// The resampler on blocks of any size and its final flush, and the WAV file as soxi reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "dictation/resample.hpp"
#include "dictation/wav.hpp"
#include "peers/tools.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using dictation::Resampler;

namespace {

// Pushes `input` in blocks, draining without flushing after each, then flushes.
std::vector<float> resample(std::uint32_t rate, const std::vector<float>& input, std::size_t block,
                            std::size_t* most_pending = nullptr) {
  Resampler r(rate);
  std::vector<float> out;
  // The last block may be short: 4,801 samples in blocks of 100 make 48 full blocks and one of a
  // single sample.
  for (std::size_t at = 0; at < input.size(); at += block) {
    const std::size_t n = std::min(block, input.size() - at);
    // A push has two halves: the samples go into `pending` and their count into `input_total`.
    // Both are done before the drain, so the resampler sees a consistent state.
    r.pending.insert(r.pending.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                     input.begin() + static_cast<std::ptrdiff_t>(at + n));
    r.input_total += n;
    r.drain(out, false);
    // Taken after the drain, so it measures what the resampler carries over to the next block, not
    // the moment when a block has just been added.
    if (most_pending) *most_pending = std::max(*most_pending, r.pending.size());
  }
  // The flush runs even when `input` is empty and the loop never did; the "no input" case expects
  // it to yield nothing.
  r.drain(out, true);
  return out;
}

std::vector<float> sine(double hz, std::uint32_t rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> v(n);
  // The product is a double before `i` joins it, so dividing by `rate` loses no fraction. At 1,000
  // Hz and 48,000 samples a second, one period is 48 samples.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return v;
}

// The largest absolute value away from both ends, where the filter sees whole windows.
float inner_peak(const std::vector<float>& v) {
  float peak = 0;
  // Covers the middle half only: of 16,000 samples, those from 4,000 up to 11,999. An empty vector
  // gives 0.
  for (std::size_t i = v.size() / 4; i < v.size() * 3 / 4; ++i) peak = std::max(peak, std::abs(v[i]));
  return peak;
}

TEST(Resampler, SetUpPerRate) {
  // `step` is how many input samples one output sample spans, 44,100 / 16,000 = 2.75625. `cutoff`
  // shrinks with the rate only above 16 kHz; at 16 kHz and below it stays 0.94.
  struct Case {
    std::uint32_t rate;
    double step, cutoff;
  } cases[] = {
      {48'000, 3.0, 0.94 / 3}, {44'100, 2.75625, 0.94 * 16'000 / 44'100.0}, {16'000, 1.0, 0.94}, {8'000, 0.5, 0.94},
      {0, 1.0 / 16'000, 0.94},  // rate 0 is taken as 1
  };
  for (const auto& c : cases) {
    Resampler r(c.rate);
    EXPECT_DOUBLE_EQ(r.step, c.step) << c.rate;
    EXPECT_DOUBLE_EQ(r.cutoff, c.cutoff) << c.rate;
    // The window widens as the cutoff falls: about 51.06 input samples each way at 48 kHz, but
    // about 17.02 at 16 kHz.
    EXPECT_DOUBLE_EQ(r.half_width, 16 / c.cutoff) << c.rate;
    EXPECT_TRUE(r.pending.empty());
    EXPECT_EQ(r.base + r.input_total + r.produced, 0u);
  }
}

TEST(Resampler, BlocksOfAnySizeGiveTheDocumentedOutput) {
  // `want_samples` is the input length scaled to 16 kHz and rounded up: 4,801 / 3 is 1,600.33, so
  // 1,601 samples come out, while 441 at 44.1 kHz gives exactly 160.
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::vector<float> input;
    std::size_t block;
    std::size_t want_samples;
  } cases[] = {
      {"48 kHz constant in blocks of 480", 48'000, std::vector<float>(48'000, 0.5f), 480, 16'000},
      {"48 kHz constant in one block", 48'000, std::vector<float>(48'000, 0.5f), 48'000, 16'000},
      {"44.1 kHz, 441 samples", 44'100, std::vector<float>(441, 0.25f), 441, 160},
      {"44.1 kHz, 441 samples one by one", 44'100, std::vector<float>(441, 0.25f), 1, 160},
      {"48 kHz, one sample past a multiple of 3", 48'000, std::vector<float>(4'801, 0.1f), 100, 1'601},
      {"no input", 48'000, {}, 480, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t most = 0;
    auto out = resample(c.rate, c.input, c.block, &most);
    ASSERT_EQ(out.size(), c.want_samples);
    // pending never grows with the recording: two half widths and one block at most.
    Resampler r(c.rate);
    // At 48 kHz with blocks of 480 the limit is 102 + 480 + 2 = 584 samples, though the recording
    // has 48,000.
    EXPECT_LE(most, static_cast<std::size_t>(2 * r.half_width) + c.block + 2);
    // Values are checked on the long inputs only, and there without the outer tenths, where the
    // filter's window reaches past the ends of the input. A constant must come out within 1 %.
    if (c.input.size() >= 4'800) {
      const float v = c.input.front();
      for (std::size_t i = out.size() / 10; i < out.size() * 9 / 10; ++i) ASSERT_NEAR(out[i], v, v * 0.01) << i;
    }
  }
}

TEST(Resampler, KeepsSpeechFrequenciesAndDropsThoseAboveEightKilohertz) {
  const auto low = resample(48'000, sine(1'000, 48'000, 48'000), 480);
  // An assertion, because the loop below reads as far as sample 12,015.
  ASSERT_EQ(low.size(), 16'000u);
  EXPECT_NEAR(inner_peak(low), 0.5, 0.005);
  // Still a 1 kHz sine: 16 samples a period, so sample i and i + 16 agree.
  for (std::size_t i = 4'000; i < 12'000; ++i) ASSERT_NEAR(low[i], low[i + 16], 0.005) << i;
  // 10 kHz lies above half the output rate. Without the filter it would fold down to 16 - 10 = 6
  // kHz at full strength; here at most 3 % of the amplitude, 0.015, may remain.
  const auto high = resample(48'000, sine(10'000, 48'000, 48'000), 480);
  EXPECT_LT(inner_peak(high), 0.5 * 0.03);
}

std::uint16_t u16_at(const std::string& b, std::size_t at) {
  // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the other
  // half. The low byte comes first: 0x80 0x3E reads as 0x3E80, which is 16,000.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32_at(const std::string& b, std::size_t at) { return u16_at(b, at) | std::uint32_t{u16_at(b, at + 2)} << 16; }

TEST(Wav, HeaderAndSamplesAsDocumented) {
  const std::string empty = dictation::encode_wav_mono_16({}, 16'000);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 when there are no samples.
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(empty, 16), 16u);
  EXPECT_EQ(u16_at(empty, 20), 1u);
  EXPECT_EQ(u16_at(empty, 22), 1u);
  EXPECT_EQ(u32_at(empty, 24), 16'000u);
  // Bytes per second: 16,000 samples of 2 bytes on one channel.
  EXPECT_EQ(u32_at(empty, 28), 32'000u);
  EXPECT_EQ(u16_at(empty, 32), 2u);
  EXPECT_EQ(u16_at(empty, 34), 16u);
  EXPECT_EQ(empty.substr(36, 4), "data");
  EXPECT_EQ(u32_at(empty, 40), 0u);

  const float inf = std::numeric_limits<float>::infinity();
  // Samples are scaled by 32,767 and rounded to the nearest, halves away from zero: 0.5 gives
  // 16,383.5 and so 16,384. The 0.6 / 32,767 rows would give 0 if the value were cut off. Finite
  // values out of range are clipped to ±32,767, but NaN and the infinities become silence.
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.5f, 32'767}, {-2.0f, -32'767}, {NAN, 0}, {inf, 0}, {-inf, 0}, {1.0f, 32'767}, {-1.0f, -32'767},
               {0.0f, 0},     {0.5f, 16'384},   {-0.5f, -16'384}, {0.6f / 32'767, 1}, {-0.6f / 32'767, -1}};
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.in);
  const std::string wav = dictation::encode_wav_mono_16(in, 16'000);
  ASSERT_EQ(wav.size(), 44 + 2 * in.size());
  EXPECT_EQ(u32_at(wav, 4), 36 + 2 * in.size());
  EXPECT_EQ(u32_at(wav, 40), 2 * in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), cases[i].out) << cases[i].in;
}

TEST(Wav, SoxReadsItAsSixteenKilohertzMonoSixteenBits) {
  const fs::path dir = testsupport::scratch_dir("wav");
  const fs::path file = dir / "speech.wav";
  // An odd length that is no whole number of seconds, so the count soxi reports can match only if
  // the data size in the header is exact.
  peers::write_file(file, dictation::encode_wav_mono_16(sine(440, 16'000, 12'345), 16'000));
  EXPECT_EQ(peers::sh_out("soxi -r " + peers::q(file.string())), "16000");
  EXPECT_EQ(peers::sh_out("soxi -c " + peers::q(file.string())), "1");
  EXPECT_EQ(peers::sh_out("soxi -b " + peers::q(file.string())), "16");
  EXPECT_EQ(peers::sh_out("soxi -s " + peers::q(file.string())), "12345");
  EXPECT_EQ(peers::sh_out("soxi -e " + peers::q(file.string())), "Signed Integer PCM");
  // Reached even when a check above fails, because EXPECT_EQ does not leave the test.
  fs::remove_all(dir);
}

}  // namespace
