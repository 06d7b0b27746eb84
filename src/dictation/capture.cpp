/*
 * Turns the microphone into 16 kHz mono samples for one dictation. Recording::start launches a
 * thread that opens the stream, reports through a Channel whether that worked, and then sleeps
 * until it is told to stop. Meanwhile the audio callback feeds Shared, which the command side
 * reads under the same lock for the level meter. Ending follows a fixed order: stop the stream,
 * join the thread, and only then take the samples.
 */
#include "dictation/capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace dictation {

const std::string_view kPrivacyHint =
    "Your system may be blocking it: check that the input isn't muted in your desktop's sound settings and that "
    "your user may use the sound devices";

namespace {

// Room in `pending` for the largest blocks an audio callback hands over, so it never grows there.
constexpr std::size_t kPendingReserve = 1 << 16;

// Brings the integer formats to the range -1 to 1. Unsigned formats sit around their midpoint, so
// an 8-bit 128 becomes 0; a signed 16-bit -32768 becomes exactly -1, while 32767 stays just under
// 1. A double is only narrowed to float, not scaled.
template <class T>
float to_float(T s) {
  if constexpr (std::is_same_v<T, std::int8_t>) return static_cast<float>(s) / 128.0f;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return (static_cast<float>(s) - 128.0f) / 128.0f;
  else if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(s) / 32768.0f;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return (static_cast<float>(s) - 32768.0f) / 32768.0f;
  else if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(s) / 2147483648.0f;
  else if constexpr (std::is_same_v<T, float>) return s;
  else return static_cast<float>(s);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Shared::Shared(std::uint32_t rate, std::size_t max) : resampler(rate), passthrough(rate == kSpeechRate), max_samples(max) {
  samples.reserve(kSampleReserve);
  scratch.reserve(kPendingReserve);
  resampler.pending.reserve(kPendingReserve);
}

template <class T>
void Shared::push_frames(std::span<const T> data, std::uint16_t channels) {
  // Zero channels would divide by zero below. Once the limit has stopped the recording, further
  // blocks no longer count towards the peak or the level either.
  if (channels == 0 || stopped) return;
  scratch.clear();
  const std::size_t frames = data.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    // Negative zero is the neutral start for a float sum: -0.0 + -0.0 stays -0.0, while starting
    // from +0.0 would lose the sign.
    float sum = -0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += to_float(data[f * channels + c]);
    const float mono = sum / static_cast<float>(channels);
    if (std::abs(mono) > peak) peak = std::abs(mono);  // NaN leaves it
    sum_squares += static_cast<double>(mono) * static_cast<double>(mono);
    ++count;
    scratch.push_back(mono);
  }
  resampler.input_total += frames;
  if (passthrough) {
    samples.insert(samples.end(), scratch.begin(), scratch.end());
    resampler.produced += frames;
  } else {
    resampler.pending.insert(resampler.pending.end(), scratch.begin(), scratch.end());
    resampler.drain(samples, false);
  }
  // The block that crosses the limit is cut to fit, so the stored length is exactly max_samples.
  // Setting stopped also makes finish() skip the final flush.
  if (samples.size() >= max_samples) {
    samples.resize(max_samples);
    stopped = true;
  }
}

// The template's body is in this file, so callers elsewhere can link only against the sample types
// instantiated here. A new format needs its own line, and its own scaling in to_float.
template void Shared::push_frames<std::int8_t>(std::span<const std::int8_t>, std::uint16_t);
template void Shared::push_frames<std::uint8_t>(std::span<const std::uint8_t>, std::uint16_t);
template void Shared::push_frames<std::int16_t>(std::span<const std::int16_t>, std::uint16_t);
template void Shared::push_frames<std::uint16_t>(std::span<const std::uint16_t>, std::uint16_t);
template void Shared::push_frames<std::int32_t>(std::span<const std::int32_t>, std::uint16_t);
template void Shared::push_frames<float>(std::span<const float>, std::uint16_t);
template void Shared::push_frames<double>(std::span<const double>, std::uint16_t);

Level Shared::take_level() {
  Level out{stopped, 0.0f};
  if (count == 0) return out;
  const double rms = std::sqrt(sum_squares / static_cast<double>(count));
  // The window is cleared before the floor check, so a silent or NaN stretch can't carry over into
  // the next reading.
  sum_squares = 0;
  count = 0;
  // Not above the floor (a NaN frame included): nothing to show.
  if (!(rms > static_cast<double>(1e-6f))) return out;
  const float level = (20.0f * std::log10(static_cast<float>(rms)) + 60.0f) / 60.0f;
  out.level = std::clamp(level, 0.0f, 1.0f);
  return out;
}

DictationError map_audio_error(const audio_input::AudioError& e) {
  using audio_input::ErrorKind;
  const std::string low = lower(e.text);
  // Access errors are recognised by text as well as by kind, and tested first, so a busy error
  // whose text says "access denied" is still reported as mic_denied.
  if (e.kind == ErrorKind::denied || low.find("0x80070005") != std::string::npos ||
      low.find("access is denied") != std::string::npos || low.find("access denied") != std::string::npos)
    return error("mic_denied", "Microphone access is blocked. " + std::string(kPrivacyHint));
  if (e.kind == ErrorKind::busy)
    return error("microphone", "Another app is using the microphone exclusively. Close it and try again");
  if (e.kind == ErrorKind::not_available)
    return error("no_microphone",
                 "The microphone isn't available (unplugged or disabled). Check it in your system's sound settings");
  return error("microphone", "The microphone couldn't be used: " + e.text);
}

std::expected<std::vector<InputDevice>, DictationError> list_devices() {
  auto found = audio_input::list_inputs();
  if (!found) return std::unexpected(map_audio_error(found.error()));
  std::vector<InputDevice> out;
  for (auto& d : *found) out.push_back({std::move(d.id), std::move(d.name), d.is_default});
  return out;
}

// The stop and ready channels between the command and the capture thread.
struct Recording::Channel {
  struct Ready {
    std::shared_ptr<shell::Guarded<Shared>> shared;
    std::string device_name;
  };
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool ended = false;  // the thread is done, with or without a message
  std::optional<std::variant<Ready, DictationError>> ready;

  void send(std::variant<Ready, DictationError> v) {
    std::lock_guard lk(m);
    ready = std::move(v);
    cv.notify_all();
  }
};

namespace {

struct Opened {
  std::unique_ptr<audio_input::InputStream> stream;
  std::string name;
  std::shared_ptr<shell::Guarded<Shared>> shared;
};

std::expected<Opened, DictationError> open_stream(const std::optional<std::string>& device_id, std::size_t max_samples) {
  auto selected = audio_input::InputStream::select(device_id);
  if (!selected) return std::unexpected(map_audio_error(selected.error()));
  if (!*selected)
    return std::unexpected(
        error("no_microphone", "No microphone was found. Connect one, or choose another input in Settings > Voice dictation"));
  Opened out;
  out.stream = std::move(*selected);
  out.name = out.stream->name();
  auto config = out.stream->default_config();
  if (!config) return std::unexpected(map_audio_error(config.error()));
  // The device's rate must be known before Shared is built, since it decides between resampling
  // and passthrough. Both callbacks hold their own reference, so Shared outlives this function's
  // locals.
  out.shared = std::make_shared<shell::Guarded<Shared>>(Shared(config->rate, max_samples));
  const std::uint16_t channels = config->channels;
  auto on_data = [shared = out.shared, channels](const float* p, std::size_t frames) {
    auto g = shared->lock();
    if (!g) return;  // a failed callback left it unusable: skip the buffer
    (*g)->push_frames(std::span<const float>(p, frames * channels), channels);
  };
  auto on_error = [shared = out.shared](const audio_input::AudioError& e) {
    auto g = shared->lock_anyway();
    if (!g->error) g->error = map_audio_error(e).message;
  };
  if (auto built = out.stream->build(*config, on_data, on_error); !built)
    return std::unexpected(map_audio_error(built.error()));
  return out;
}

void capture_thread(std::shared_ptr<Recording::Channel> ch, std::optional<std::string> device_id, std::size_t max_samples) {
  pthread_setname_np(pthread_self(), kCaptureThread);
  try {
    auto opened = open_stream(device_id, max_samples);
    if (!opened) {
      ch->send(opened.error());
    } else if (auto played = opened->stream->play(); !played) {
      ch->send(map_audio_error(played.error()));
    } else {
      ch->send(Recording::Channel::Ready{opened->shared, opened->name});
      {
        std::unique_lock lk(ch->m);
        // The predicate covers a stop that was set before the wait began as well as spurious
        // wake-ups.
        ch->cv.wait(lk, [&] { return ch->stop; });
      }
      opened->stream->pause();
    }
  } catch (const std::exception&) {
    // Ends without a message: the command reports that the microphone could not be opened.
  }
  // Reached on both the normal and the exception path, after the stream in the try block has been
  // destroyed. Without it start() would wait forever when no message was sent.
  std::lock_guard lk(ch->m);
  ch->ended = true;
  ch->cv.notify_all();
}

}  // namespace

std::expected<std::unique_ptr<Recording>, DictationError> Recording::start(const std::optional<std::string>& device_id,
                                                                           std::uint32_t limit_seconds) {
  std::unique_ptr<Recording> r(new Recording());
  r->channel_ = std::make_shared<Channel>();
  // A limit of 0 is raised to one second; 60 seconds gives 960,000 samples. The widening to size_t
  // comes before the multiplication, so a large limit doesn't wrap in 32 bits.
  const std::size_t max_samples = static_cast<std::size_t>(std::max<std::uint32_t>(limit_seconds, 1)) * kSpeechRate;
  try {
    r->capture_ = std::thread(capture_thread, r->channel_, device_id, max_samples);
  } catch (const std::system_error& e) {
    r->running_->store(false);
    return std::unexpected(error("microphone", "Couldn't start recording: " + e.code().message()));
  }
  std::optional<std::variant<Channel::Ready, DictationError>> ready;
  {
    std::unique_lock lk(r->channel_->m);
    r->channel_->cv.wait(lk, [&] { return r->channel_->ready.has_value() || r->channel_->ended; });
    ready = std::move(r->channel_->ready);
  }
  if (!ready || std::holds_alternative<DictationError>(*ready)) {
    r->running_->store(false);
    r->capture_.join();
    if (!ready) return std::unexpected(error("microphone", "Couldn't open the microphone"));
    return std::unexpected(std::get<DictationError>(std::move(*ready)));
  }
  auto& ok = std::get<Channel::Ready>(*ready);
  r->shared_ = std::move(ok.shared);
  r->device_name_ = std::move(ok.device_name);
  r->started_ = std::chrono::steady_clock::now();
  return r;
}

void Recording::stop_stream() {
  running_->store(false);
  if (channel_) {
    // The lock has to be released before the join, because the thread takes it once more to set
    // ended. The joinable check makes a second call harmless.
    std::lock_guard lk(channel_->m);
    channel_->stop = true;
    channel_->cv.notify_all();
  }
  if (capture_.joinable()) capture_.join();
}

Recording::~Recording() {
  stop_stream();
  if (shared_) {
    auto g = shared_->lock_anyway();
    // The swap releases the memory at once; clear() would keep the capacity for as long as another
    // holder keeps Shared alive.
    std::vector<float>().swap(g->samples);
  }
}

Level Recording::take_level() {
  auto g = shared_->lock_anyway();
  return g->take_level();
}

Finished Recording::finish() {
  stop_stream();
  Finished out;
  auto g = shared_->lock_anyway();
  out.samples = std::move(g->samples);
  g->samples.clear();
  if (!g->stopped) {
    // The flush can push the total past the limit, hence the second cut below. In passthrough mode
    // nothing is waiting in the resampler.
    if (!g->passthrough) g->resampler.drain(out.samples, true);
    g->resampler.pending.clear();
    if (out.samples.size() > g->max_samples) out.samples.resize(g->max_samples);
  }
  out.error = std::move(g->error);
  // Moving from an optional leaves it holding a moved-from value, so it has to be reset
  // explicitly.
  g->error.reset();
  out.peak = g->peak;
  return out;
}

}  // namespace dictation
