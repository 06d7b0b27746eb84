#pragma once
// The microphone for one dictation: the device opened with its own format, every frame made
// one mono sample, resampled on the fly to 16 kHz, stored up to the length limit, and the
// loudness kept for the level meter. The audio callback allocates nothing once the output's
// reserve (30 seconds) is in place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/guarded.hpp"
#include "dictation/records.hpp"
#include "dictation/resample.hpp"
#include "platform/audio_input.hpp"

namespace dictation {

inline constexpr std::size_t kSampleReserve = 480'000;
// The capture thread's name (thread names hold 15 bytes).
inline constexpr const char* kCaptureThread = "dictation-capt";

struct Level {
  bool limit_reached = false;
  float level = 0;  // 0..1: −60 dBFS and below 0, full scale 1
};

// What the audio callback and the other threads share, behind one lock.
struct Shared {
  Resampler resampler;
  bool passthrough = false;  // the device runs at 16 kHz: no filter
  std::vector<float> samples;
  std::vector<float> scratch;  // one callback's mono frames, reused
  std::optional<std::string> error;  // the first stream error
  std::size_t max_samples = 0;
  double sum_squares = 0;
  std::uint64_t count = 0;
  float peak = 0;
  bool stopped = false;  // the limit was reached: nothing more is stored

  Shared() = default;
  Shared(std::uint32_t rate, std::size_t max_samples);

  // Interleaved frames of `channels` samples; a trailing partial frame is ignored. One for each
  // of i8, u8, i16, u16, i32, float and double.
  template <class T>
  void push_frames(std::span<const T> data, std::uint16_t channels);

  Level take_level();
};

// The error texts of the audio layer's failures.
DictationError map_audio_error(const audio_input::AudioError& e);
// The hint that the system may be keeping the microphone from us (also in the silence text).
extern const std::string_view kPrivacyHint;

struct Finished {
  std::vector<float> samples;  // 16 kHz mono
  std::optional<std::string> error;
  float peak = 0;
};

class Recording {
 public:
  // Opens the device (this id, else the default) on the capture thread and starts it.
  static std::expected<std::unique_ptr<Recording>, DictationError> start(const std::optional<std::string>& device_id,
                                                                         std::uint32_t limit_seconds);
  ~Recording();  // stops the stream and frees the samples
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  const std::string& device_name() const { return device_name_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  const std::shared_ptr<std::atomic<bool>>& running() const { return running_; }
  Level take_level();
  // Stops the stream, flushes the resampler unless the limit was reached, and hands over the
  // samples, the first stream error and the peak.
  Finished finish();
  // Safe to call twice.
  void stop_stream();

  struct Channel;

 private:
  Recording() = default;
  std::shared_ptr<Channel> channel_;
  std::string device_name_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<shell::Guarded<Shared>> shared_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::thread capture_;
};

// The input devices, the default one marked.
std::expected<std::vector<InputDevice>, DictationError> list_devices();

}  // namespace dictation
