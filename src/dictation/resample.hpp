#pragma once
// The microphone's mono stream to 16,000 Hz while it is recorded: a windowed-sinc filter
// (Blackman window over 16 zero crossings each side) that works on blocks of any size and is
// flushed once at the end. The non-final drain runs in the audio callback: it allocates
// nothing once `pending` has room for a block, and trims `pending` after every call.
#include <cstdint>
#include <vector>

namespace dictation {

inline constexpr std::uint32_t kSpeechRate = 16'000;

struct Resampler {
  std::vector<float> pending;  // pending[0] is input sample number `base`
  std::uint32_t rate = kSpeechRate;
  double step = 1;         // input samples per output sample
  double cutoff = 0.94;    // cycles per input sample × 2
  double half_width = 16 / 0.94;
  std::uint64_t base = 0, input_total = 0, produced = 0;

  // Rate 0 is taken as 1.
  explicit Resampler(std::uint32_t input_rate = kSpeechRate);

  // Appends the 16 kHz samples the pending input allows; `final` also produces those whose
  // window reaches past the end, the missing input taken as silence.
  void drain(std::vector<float>& output, bool final);
};

}  // namespace dictation
