/*
 * Turns the dictation records into JSON for the page and reads a transcription request back from
 * it. The to_json() overloads build ordered objects, so the pairs appear in the order written
 * here. read_request() accepts an object or an array, reduces both to the same six pointers, and
 * lets from_values() do the type checks, so both forms share one set of rules.
 */
#include "dictation/records.hpp"

namespace dictation {

using ojson = nlohmann::ordered_json;

ojson to_json(const DictationError& e) { return ojson{{"code", e.code}, {"message", e.message}}; }

ojson to_json(const TranscribeResult& r) { return ojson{{"text", r.text}, {"durationMs", r.duration_ms}}; }

ojson to_json(const StartInfo& s) { return ojson{{"deviceName", s.device_name}, {"maxSeconds", s.max_seconds}}; }

ojson to_json(const InputDevice& d) { return ojson{{"id", d.id}, {"name", d.name}, {"isDefault", d.is_default}}; }

ojson to_json(const LevelEvent& e) {
  return ojson{{"level", e.level}, {"elapsedMs", e.elapsed_ms}, {"limitReached", e.limit_reached}};
}

ojson to_json(const ModelStatus& m) {
  return ojson{{"id", m.id},           {"file", m.file},
               {"size", m.size},       {"englishOnly", m.english_only},
               {"installed", m.installed}, {"partialBytes", m.partial_bytes},
               {"downloading", m.downloading}};
}

ojson to_json(const ModelProgress& p) {
  return ojson{{"id", p.id}, {"downloaded", p.downloaded}, {"total", p.total}};
}

namespace {

// Array length, key list and the indexes in from_values() all depend on this number and on one
// field order; a new field must be added to each.
constexpr std::size_t kRequestFields = 6;

// Null or absent: none; otherwise it must be a T.
template <class T>
shell::Read<std::optional<T>> optional_value(const nlohmann::json* v) {
  // A null pointer (key absent) and a JSON null are treated alike. A value of the wrong type is an
  // error, not an empty optional.
  if (!v || v->is_null()) return std::optional<T>{};
  auto read = shell::ArgType<T>::read(*v);
  if (!read) return std::unexpected(read.error());
  return std::optional<T>(std::move(*read));
}

// The six values, each where it was found (or null when absent).
std::expected<TranscribeRequest, std::string> from_values(const nlohmann::json* const (&values)[kRequestFields]) {
  TranscribeRequest r;
  // Dereferenced without a test: the array form fills all six pointers, and the object form has
  // already refused a missing engine.
  auto engine = shell::ArgType<std::string>::read(*values[0]);
  if (!engine) return std::unexpected(engine.error());
  r.engine = std::move(*engine);
  std::optional<std::string>* texts[] = {&r.model, &r.language, &r.prompt};
  for (std::size_t i = 0; i < 3; ++i) {
    // Slot 0 is the engine, so text i comes from slot i + 1: model 1, language 2, prompt 3.
    auto v = optional_value<std::string>(values[i + 1]);
    if (!v) return std::unexpected(v.error());
    *texts[i] = std::move(*v);
  }
  auto terms = optional_value<std::vector<std::string>>(values[4]);
  if (!terms) return std::unexpected(terms.error());
  r.terms = std::move(*terms);
  auto key = optional_value<std::string>(values[5]);
  if (!key) return std::unexpected(key.error());
  r.api_key = std::move(*key);
  return r;
}

}  // namespace

std::expected<TranscribeRequest, std::string> read_request(const nlohmann::json& v) {
  const nlohmann::json* values[kRequestFields] = {};
  if (v.is_array()) {
    // The length must be exactly six: five or seven values are refused, and an unused one must be
    // sent as null.
    if (v.size() < kRequestFields)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct TranscribeRequest with 6 elements");
    if (v.size() > kRequestFields)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < kRequestFields; ++i) values[i] = &v[i];
    return from_values(values);
  }
  auto o = shell::record(v, "TranscribeRequest");
  if (!o) return std::unexpected(o.error());
  static constexpr std::string_view kKeys[kRequestFields] = {"engine", "model", "language", "prompt", "terms", "apiKey"};
  for (std::size_t i = 0; i < kRequestFields; ++i) {
    auto it = (*o)->find(kKeys[i]);
    if (it != (*o)->end()) values[i] = &*it;
  }
  // Only absence is caught here; an engine that is present but null goes on to the string reader.
  if (!values[0]) return std::unexpected("missing field `engine`");
  return from_values(values);
}

}  // namespace dictation
