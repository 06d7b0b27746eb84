/*
 * Lists the audio inputs and captures from one of them through PortAudio. A caller goes through
 * select, default_config, build and play, then pauses or destroys the stream; the captured frames
 * reach its function on PortAudio's thread. The public functions that call PortAudio do so under
 * one mutex. Each listing and each stream holds a Library object, which keeps PortAudio
 * initialised while device indexes and stream handles are in use.
 */
#include "platform/audio_input.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace audio_input {

namespace {

// PortAudio's calls outside the callback: initialisation, the device list, streams.
std::mutex& pa_lock() {
  static std::mutex m;
  return m;
}

// ALSA prints its complaints (about twenty lines while PortAudio probes the devices) on
// standard error; they go to the log instead.
void alsa_to_log(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  spdlog::debug("[alsa] {}:{} {}: {}{}{}", file ? file : "", line, function ? function : "", text,
                err ? ": " : "", err ? snd_strerror(err) : "");
}

// PortAudio also asks JACK for a server, and JACK's client library prints on standard error
// when none runs. Its print functions are set through the library PortAudio loaded, if any.
void jack_to_log(const char* text) { spdlog::debug("[jack] {}", text ? text : ""); }

void route_jack_printing() {
  using SetPrint = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
    if (auto set = reinterpret_cast<SetPrint>(dlsym(RTLD_DEFAULT, name))) set(&jack_to_log);
}

// PortAudio's own codes are sorted first. For a host error the ALSA number decides, and ALSA gives
// errno values negated: -16 becomes 16, which is EBUSY, and so the kind busy. Unknown numbers stay
// other.
AudioError from_pa(PaError e) {
  AudioError out{ErrorKind::other, Pa_GetErrorText(e)};
  if (e == paDeviceUnavailable || e == paInvalidDevice) out.kind = ErrorKind::not_available;
  if (e == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo()) {
      switch (std::abs(host->errorCode)) {
        case EBUSY: out.kind = ErrorKind::busy; break;
        case ENODEV:
        case ENOENT: out.kind = ErrorKind::not_available; break;
        case EACCES:
        case EPERM: out.kind = ErrorKind::denied; break;
        default: break;
      }
      if (host->errorText && *host->errorText) out.text += std::string(": ") + host->errorText;
    }
  }
  return out;
}

// PortAudio initialised for as long as this lives; made and dropped under the lock.
struct Library {
  bool ok = false;
  PaError error = paNoError;
  Library() {
    static std::once_flag once;
    // Both printers are redirected before the first Pa_Initialize, because that call probes the
    // devices and makes them print.
    std::call_once(once, [] {
      snd_lib_error_set_handler(&alsa_to_log);
      route_jack_printing();
    });
    error = Pa_Initialize();
    ok = error == paNoError;
  }
  // PortAudio counts initialisations, so only a successful one may be paired with a terminate. A
  // copy of this object would add one terminate too many, hence the deleted copies.
  ~Library() {
    if (ok) Pa_Terminate();
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// The ALSA host, else PortAudio's default one.
PaHostApiIndex host_api() {
  PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
  return alsa >= 0 ? alsa : Pa_GetDefaultHostApi();
}

std::string id_of(PaDeviceIndex d) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
  const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  if (!info || !host || !info->name) return {};
  return std::string(host->name ? host->name : "") + ":" + info->name;
}

struct Inputs {
  std::vector<PaDeviceIndex> devices;
  PaDeviceIndex default_input = paNoDevice;
};

std::expected<Inputs, AudioError> inputs_of_host() {
  Inputs out;
  PaHostApiIndex api = host_api();
  // A negative index is a PortAudio error code, so it can go straight to from_pa.
  if (api < 0) return std::unexpected(from_pa(api));
  const PaHostApiInfo* host = Pa_GetHostApiInfo(api);
  if (!host) return out;
  out.default_input = host->defaultInputDevice;
  for (int i = 0; i < host->deviceCount; ++i) {
    PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
    if (d < 0) continue;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    if (info && info->maxInputChannels > 0) out.devices.push_back(d);
  }
  return out;
}

}  // namespace

std::expected<std::vector<InputInfo>, AudioError> list_inputs() {
  // Declared before lib, so the lock outlives it and Pa_Terminate still runs under the lock.
  std::lock_guard lk(pa_lock());
  Library lib;
  if (!lib.ok) return std::unexpected(from_pa(lib.error));
  auto found = inputs_of_host();
  if (!found) return std::unexpected(found.error());
  const std::string default_id = found->default_input == paNoDevice ? std::string() : id_of(found->default_input);
  std::vector<InputInfo> out;
  for (PaDeviceIndex d : found->devices) {
    std::string id = id_of(d);
    if (id.empty()) continue;
    const bool is_default = !default_id.empty() && id == default_id;
    out.push_back({std::move(id), Pa_GetDeviceInfo(d)->name, is_default});
  }
  return out;
}

struct InputStream::Impl {
  Library lib;
  PaDeviceIndex device = paNoDevice;
  std::string name;
  PaStream* stream = nullptr;
  DataFn on_data;
  ErrorFn on_error;
  std::atomic<bool> pausing{false};  // set before we stop the stream ourselves

  // This runs without the lock. The data function must not call methods that take it: pause holds
  // the lock while it waits for PortAudio's thread, and the two would wait for each other.
  static int on_frames(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* self) {
    auto* me = static_cast<Impl*>(self);
    if (input) me->on_data(static_cast<const float*>(input), frames);
    return paContinue;
  }
  // PortAudio ends a stream of its own only on a failure of the device.
  static void on_finished(void* self) {
    auto* me = static_cast<Impl*>(self);
    if (!me->pausing && me->on_error) me->on_error({ErrorKind::other, "the audio stream stopped"});
  }
};

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InputStream::~InputStream() {
  std::lock_guard lk(pa_lock());
  if (impl_->stream) {
    // Closing a running stream can end in on_finished, which would otherwise report a stop that we
    // asked for.
    impl_->pausing = true;
    Pa_CloseStream(impl_->stream);
  }
  impl_.reset();  // terminates the library under the lock
}

std::expected<std::unique_ptr<InputStream>, AudioError> InputStream::select(const std::optional<std::string>& id) {
  // Taken before impl is made, so on an early return impl is destroyed first and terminates
  // PortAudio under the lock.
  std::unique_lock lk(pa_lock());
  auto impl = std::make_unique<Impl>();
  if (!impl->lib.ok) return std::unexpected(from_pa(impl->lib.error));
  auto found = inputs_of_host();
  if (!found) return std::unexpected(found.error());
  if (id && id->find(':') != std::string::npos) {
    auto it = std::find_if(found->devices.begin(), found->devices.end(), [&](PaDeviceIndex d) { return id_of(d) == *id; });
    if (it != found->devices.end()) impl->device = *it;
  }
  // An id without a colon and an id that matches no device now present both end up here, with the
  // default input.
  if (impl->device == paNoDevice) impl->device = found->default_input;
  if (impl->device == paNoDevice) {
    impl.reset();
    return std::unique_ptr<InputStream>();
  }
  const PaDeviceInfo* info = Pa_GetDeviceInfo(impl->device);
  impl->name = info && info->name ? info->name : id_of(impl->device);
  lk.unlock();
  return std::unique_ptr<InputStream>(new InputStream(std::move(impl)));
}

const std::string& InputStream::name() const { return impl_->name; }

std::expected<InputConfig, AudioError> InputStream::default_config() const {
  std::lock_guard lk(pa_lock());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(impl_->device);
  if (!info || info->maxInputChannels <= 0 || info->defaultSampleRate <= 0)
    return std::unexpected(AudioError{ErrorKind::not_available, "the device has no input configuration"});
  InputConfig c;
  // Adding 0.5 rounds to the nearest whole rate: 44099.9 becomes 44100, where a plain cast gives
  // 44099.
  c.rate = static_cast<std::uint32_t>(info->defaultSampleRate + 0.5);
  // A device that reports 128 channels is opened with 2, a mono one with 1.
  c.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
  c.format = SampleFormat::f32;
  return c;
}

std::expected<void, AudioError> InputStream::build(const InputConfig& config, DataFn on_data, ErrorFn on_error) {
  std::lock_guard lk(pa_lock());
  // Stored before the stream opens, since the callbacks read them through the Impl pointer that
  // PortAudio is given.
  impl_->on_data = std::move(on_data);
  impl_->on_error = std::move(on_error);
  PaStreamParameters in{};
  in.device = impl_->device;
  in.channelCount = config.channels;
  in.sampleFormat = paFloat32;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(impl_->device);
  // The higher latency gives the data function more slack before samples are lost; 0.1 seconds is
  // used when there is no device info.
  in.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;
  PaError e = Pa_OpenStream(&impl_->stream, &in, nullptr, config.rate, paFramesPerBufferUnspecified, paNoFlag,
                            &Impl::on_frames, impl_.get());
  if (e != paNoError) {
    // Keeps play, pause and the destructor from using a handle that was never opened.
    impl_->stream = nullptr;
    return std::unexpected(from_pa(e));
  }
  // PortAudio accepts this only while the stream is stopped, so it goes between opening and play.
  Pa_SetStreamFinishedCallback(impl_->stream, &Impl::on_finished);
  return {};
}

std::expected<void, AudioError> InputStream::play() {
  std::lock_guard lk(pa_lock());
  if (!impl_->stream) return std::unexpected(AudioError{ErrorKind::other, "the stream is not open"});
  if (PaError e = Pa_StartStream(impl_->stream); e != paNoError) return std::unexpected(from_pa(e));
  return {};
}

// Stops the capture but leaves the stream open; the destructor closes it. pausing is set first,
// because on_finished can run before Pa_StopStream returns.
void InputStream::pause() {
  std::lock_guard lk(pa_lock());
  if (!impl_->stream) return;
  impl_->pausing = true;
  Pa_StopStream(impl_->stream);
}

}  // namespace audio_input
