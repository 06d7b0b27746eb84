/*
 * Evaluates the filter directly at each output instant, so only the input window and the counters
 * carry over between blocks. `drain` relies on its caller to have put the samples in `pending` and
 * counted them in `input_total`; it writes on from `produced`, then drops input that later outputs
 * cannot reach.
 */
#include "dictation/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dictation {

Resampler::Resampler(std::uint32_t input_rate) : rate(input_rate == 0 ? 1 : input_rate) {
  step = static_cast<double>(rate) / kSpeechRate;
  // Input faster than 16 kHz is cut below half the output rate, or high tones would fold back:
  // 48,000 Hz gives step 3, cutoff about 0.313 and half_width about 51.
  cutoff = 0.94 * std::min(1.0, static_cast<double>(kSpeechRate) / rate);
  half_width = 16 / cutoff;
}

void Resampler::drain(std::vector<float>& output, bool final) {
  using std::numbers::pi;
  // ⌈input total / step⌉ in integers, so a float quotient just above a whole number cannot add
  // a sample.
  const std::uint64_t end = (input_total * kSpeechRate + rate - 1) / rate;
  const std::int64_t have = static_cast<std::int64_t>(base + pending.size());
  for (;;) {
    const std::uint64_t i = produced;
    const double t = static_cast<double>(i) * step;
    const auto last = static_cast<std::int64_t>(std::floor(t + half_width));
    if (final ? i >= end : last >= have) break;
    auto first = static_cast<std::int64_t>(std::ceil(t - half_width));
    first = std::max<std::int64_t>({first, 0, static_cast<std::int64_t>(base)});
    const std::int64_t stop = std::min(last + 1, have);
    double value = 0;
    for (std::int64_t j = first; j < stop; ++j) {
      const double d = t - static_cast<double>(j);
      const double x = d / half_width;
      if (std::abs(x) >= 1) continue;
      const double c = std::cos(pi * x);
      const double w = 0.42 + 0.5 * c + 0.08 * (2 * c * c - 1);  // cos 2πx = 2cos²πx − 1
      const double s = d * cutoff;
      const double sinc = std::abs(s) < 1e-9 ? 1.0 : std::sin(pi * s) / (pi * s);
      // The factor `cutoff` keeps the gain near 1, because a sinc stretched by 1 / cutoff sums to
      // about that much.
      value += pending[static_cast<std::size_t>(j - static_cast<std::int64_t>(base))] * cutoff * sinc * w;
    }
    output.push_back(static_cast<float>(value));
    produced = i + 1;
  }
  const double t = static_cast<double>(produced) * step;
  const double keep_at = std::floor(t - half_width);
  const std::uint64_t keep = keep_at > 0 ? static_cast<std::uint64_t>(keep_at) : 0;
  if (keep > base) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep - base, pending.size()));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(drop));
    // Raised by exactly what was erased, or j - base would index the wrong samples.
    base += drop;
  }
}

}  // namespace dictation
