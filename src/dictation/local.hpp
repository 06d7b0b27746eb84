#pragma once
// Local transcription with whisper.cpp. The last model used stays loaded, so the next dictation
// starts at once; it is let go after five idle minutes, on a forced release, or when its file
// is deleted. The text comes back as one line without whisper's bracketed annotations.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/records.hpp"

namespace dictation::local {

inline constexpr std::size_t kMinSamples = 17'600;  // 1.1 seconds at 16 kHz
inline constexpr std::chrono::seconds kIdle{300};

// Whether this build has the engine at all.
bool available();

std::expected<std::string, DictationError> transcribe(const std::filesystem::path& model, std::vector<float> samples,
                                                      bool english_only, const std::optional<std::string>& language,
                                                      const std::string& prompt);

// Force: unload now; otherwise only after kIdle without use. false when a load holds the model
// lock and `wait` is false: the caller hands the release to a thread that may wait.
bool release(bool force, bool wait = true);
// Unloads the model if it was loaded from `path`; false as above.
bool release_path(const std::filesystem::path& path, bool wait = true);

// ---- the parts below, for the tests ----

// whisper's text, annotations in brackets and parentheses taken out, words joined by one space.
std::string clean(std::string_view text);
// Zeros appended up to kMinSamples.
void pad(std::vector<float>& samples);
// min(the processors this process may run on, 8), else 4.
int threads();
// The language whisper is given: "en" for an English-only model, else the code or "auto".
std::string language_for(bool english_only, const std::optional<std::string>& language);

using Clock = std::function<std::chrono::steady_clock::time_point()>;
void set_clock(Clock clock);                  // none: the steady clock
void set_cpu_check(std::function<bool()> f);  // none: the processor's own answer
std::uint64_t loads();                        // models loaded since start
std::optional<std::filesystem::path> loaded();

}  // namespace dictation::local
