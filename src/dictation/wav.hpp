#pragma once
// A 16-bit PCM mono WAV file of the finished samples, for the cloud engines.
#include <cstdint>
#include <span>
#include <string>

namespace dictation {

// NaN and infinities are written as 0; other samples clamped to −1..1 and scaled by 32,767.
std::string encode_wav_mono_16(std::span<const float> samples, std::uint32_t rate);

}  // namespace dictation
