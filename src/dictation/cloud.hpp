#pragma once
// Cloud transcription: the recording as a 16 kHz WAV file to OpenAI's, Gemini's or xAI's
// speech-to-text API with the user's key, and every failure as an error that names the
// provider and says what to do. The key goes only into its request header, marked sensitive:
// no message, log line or trace holds it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/records.hpp"
#include "tools/http_client.hpp"

namespace dictation::cloud {

inline constexpr std::string_view kOpenAiHost = "api.openai.com";
inline constexpr std::string_view kGeminiHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kXaiHost = "api.x.ai";

enum class Provider { openai, gemini, xai };

// "openai", "gemini" or "xai", exactly.
std::optional<Provider> parse_provider(std::string_view engine);
std::string display_name(Provider p);  // "OpenAI", "Gemini", "Grok"
std::string default_model(Provider p);

struct Options {
  std::string prompt;
  std::vector<std::string> terms;
  std::optional<std::string> language;  // "auto" already taken out
};

struct Prepared {
  std::string url;
  std::vector<http_client::Header> headers;
  std::string body;
};

// "quenvel-" and a random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_boundary();
// The part before the first "-" or "_", in lower case; none for nothing, blank or "auto".
std::optional<std::string> base_language(const std::optional<std::string>& language);
std::string gemini_instruction(const std::optional<std::string>& language, const std::vector<std::string>& terms);

Prepared openai_request(const std::string& wav, const std::string& model, const std::string& key, const Options& o,
                        const std::string& boundary);
Prepared xai_request(const std::string& wav, const std::string& model, const std::string& key, const Options& o,
                     const std::string& boundary);
Prepared gemini_request(const std::string& wav, const std::string& model, const std::string& key, const Options& o);

// The transcript of a 2xx answer, or the error text.
std::expected<std::string, std::string> parse_response(Provider p, std::string_view body);
// Any other status.
DictationError status_error(Provider p, long status, std::string_view body);

// 15 seconds to connect, 180 for the whole request.
http_client::Limits speech_limits();

// Sends the WAV file and returns the transcript as the provider wrote it.
std::expected<std::string, DictationError> transcribe(Provider p, const std::string& wav, const std::string& model,
                                                      const std::string& key, const Options& o,
                                                      http_client::Limits limits = speech_limits());

}  // namespace dictation::cloud
