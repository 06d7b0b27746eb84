/*
 * Builds the whole file in memory: a 44-byte header, then the samples, with numbers written low
 * byte first by shifts so the host's byte order does not matter.
 */
#include "dictation/wav.hpp"

#include <algorithm>
#include <cmath>

namespace dictation {

namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::int16_t pcm16(float s) {
  // Tested first because clamp lets NaN through and converting NaN to an integer is undefined.
  if (!std::isfinite(s)) return 0;
  const double scaled = std::round(static_cast<double>(std::clamp(s, -1.0f, 1.0f)) * 32767.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

std::string encode_wav_mono_16(std::span<const float> samples, std::uint32_t rate) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  // Counts what follows this field: the 44-byte header less its first 8 bytes, plus the samples.
  put32(out, 36 + data);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, rate);
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data);
  for (float s : samples) put16(out, static_cast<std::uint16_t>(pcm16(s)));
  return out;
}

}  // namespace dictation
