#pragma once
// The error of every dictation command and the records that cross the bridge, with their keys
// in the order the page reads them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"

namespace dictation {

struct DictationError {
  std::string code;     // no_microphone, mic_denied, microphone, not_recording, silent, ...
  std::string message;  // a whole sentence for the user
};

inline DictationError error(std::string code, std::string message) {
  return {std::move(code), std::move(message)};
}

struct TranscribeRequest {
  std::string engine;
  std::optional<std::string> model, language, prompt;
  std::optional<std::vector<std::string>> terms;
  std::optional<std::string> api_key;
};

struct TranscribeResult {
  std::string text;
  std::uint64_t duration_ms = 0;
};

struct StartInfo {
  std::string device_name;
  std::uint32_t max_seconds = 0;
};

struct InputDevice {
  std::string id, name;
  bool is_default = false;
};

struct LevelEvent {
  float level = 0;
  std::uint64_t elapsed_ms = 0;
  bool limit_reached = false;
};

struct ModelStatus {
  std::string id, file;
  std::uint64_t size = 0;
  bool english_only = false, installed = false;
  std::uint64_t partial_bytes = 0;
  bool downloading = false;
};

struct ModelProgress {
  std::string id;
  std::uint64_t downloaded = 0, total = 0;
};

nlohmann::ordered_json to_json(const DictationError& e);
nlohmann::ordered_json to_json(const ModelStatus& m);
nlohmann::ordered_json to_json(const ModelProgress& p);
nlohmann::ordered_json to_json(const TranscribeResult& r);
nlohmann::ordered_json to_json(const StartInfo& s);
nlohmann::ordered_json to_json(const InputDevice& d);
nlohmann::ordered_json to_json(const LevelEvent& e);

// A request given as an object (other keys ignored, a missing key is null) or as the array of
// its six values in order. The error is the argument reader's reason.
std::expected<TranscribeRequest, std::string> read_request(const nlohmann::json& v);

}  // namespace dictation

namespace shell {
template <>
struct ArgType<dictation::TranscribeRequest> {
  static std::expected<dictation::TranscribeRequest, std::string> read(const nlohmann::json& v) {
    return dictation::read_request(v);
  }
};
}  // namespace shell
