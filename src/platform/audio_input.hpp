#pragma once
// Audio input: the Linux side of the system's capture interface, PortAudio on ALSA.
//
// PortAudio reads the device list when it is initialised, so it is initialised for each
// listing and for each open stream (a microphone plugged in later shows) and its calls, outside
// the data callback, take one lock. A device id is the host API's name, ":" and the device's
// name: PortAudio's indexes change between initialisations. A stream is opened with the
// device's default rate, at most 2 channels (ALSA's plugin devices report 128) and float
// samples, which PortAudio converts to. ALSA's and JACK's own error printing goes to the log.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio_input {

enum class ErrorKind { busy, not_available, denied, other };

struct AudioError {
  ErrorKind kind = ErrorKind::other;
  std::string text;  // PortAudio's text, with the host's when there is one
};

struct InputInfo {
  std::string id, name;
  bool is_default = false;
};

// The input devices in the host's order, the default one marked.
std::expected<std::vector<InputInfo>, AudioError> list_inputs();

enum class SampleFormat { f32 };

struct InputConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::f32;
};

class InputStream {
 public:
  // Interleaved float frames; called on PortAudio's thread and must not block.
  using DataFn = std::function<void(const float* samples, std::size_t frames)>;
  using ErrorFn = std::function<void(const AudioError&)>;

  // The device with this id, else the default input; none at all gives a null pointer.
  static std::expected<std::unique_ptr<InputStream>, AudioError> select(const std::optional<std::string>& id);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  const std::string& name() const;
  // The device's default input configuration.
  std::expected<InputConfig, AudioError> default_config() const;
  // Opens the stream with that configuration; `on_error` hears a stream that stopped by itself.
  std::expected<void, AudioError> build(const InputConfig& config, DataFn on_data, ErrorFn on_error);
  std::expected<void, AudioError> play();
  void pause();

 private:
  struct Impl;
  explicit InputStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace audio_input
