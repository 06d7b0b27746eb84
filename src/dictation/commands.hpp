#pragma once
// The dictation commands: devices, start, cancel, transcribe (cloud engines) and release, the
// level thread of a recording, and the checks a finished recording passes before an engine
// sees it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "dictation/cloud.hpp"
#include "dictation/records.hpp"

namespace shell {
class App;
class Registrar;
}  // namespace shell

namespace dictation {

inline constexpr std::uint32_t kMaxSeconds = 300;
inline constexpr std::size_t kMinSamples = 4'800;  // 0.3 seconds
inline constexpr float kSilencePeak = 1.0f / 8388608.0f;  // 2^-23
inline constexpr int kLevelIntervalMs = 66;

// The limit of a start: none gives 300, capped at 300, 0 becomes 1.
std::uint32_t start_limit(std::optional<std::uint32_t> max_seconds);

// The checks of a finished recording, in order: empty with a stream error, too short, silent.
std::optional<DictationError> check_recording(std::size_t samples, const std::optional<std::string>& stream_error, float peak);

// Trimmed; empty or exactly "auto" is none.
std::optional<std::string> request_language(const std::optional<std::string>& language);

// The cloud half of a transcription: the engine, the key, then the request.
std::expected<std::string, DictationError> transcribe_cloud(const TranscribeRequest& request,
                                                            const std::vector<float>& samples,
                                                            http_client::Limits limits = cloud::speech_limits());

// The local half: the model id (none: "base.en"), then its file must be installed.
std::expected<std::string, DictationError> transcribe_local(const TranscribeRequest& request,
                                                            std::vector<float> samples,
                                                            const std::filesystem::path& data_dir);

void register_commands(shell::Registrar& r);

// At exit: the recording stops and the level threads are gone before the application is.
void shutdown(shell::App& app);

}  // namespace dictation
