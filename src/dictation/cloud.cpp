/*
 * Sends a WAV recording to one of three speech services and returns the transcript or an error
 * worded for the user. transcribe() drives it all: it builds the provider's request, posts it, and
 * passes a 2xx body to parse_response and other replies to status_error. Two providers take a
 * multipart form with the raw WAV bytes and a bearer key; the third takes JSON with the audio in
 * base64 and the instructions as prompt text. The request builders and reply readers do no network
 * work themselves and keep no state between calls.
 */
#include "dictation/cloud.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace dictation::cloud {

namespace {

constexpr std::size_t kDetailChars = 200;
constexpr std::size_t kMaxKeyterms = 100;
constexpr std::size_t kMaxKeytermChars = 50;
constexpr std::size_t kMaxGeminiTerms = 60;

// Three bytes, or a started group of three, become four characters: 5 bytes give 4 * (7 / 3) = 8.
// EVP_EncodeBlock also writes a closing NUL after them, which lands on the string's own
// terminator.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `limit` characters; a cut never falls inside a UTF-8 sequence.
std::string first_chars(std::string_view s, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // With a limit of 2, "aéb" passes a and é, skips the second byte of é, and at b finds seen
    // equal to 2, so the three bytes of "aé" are returned.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == limit) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

// Collects a multipart/form-data body part by part. Names and values are copied in unescaped.
// finish() closes the form and moves the body out, so it must be the last call.
struct Multipart {
  std::string boundary, body;
  void text(std::string_view name, std::string_view value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  void file(std::string_view name, std::string_view filename, std::string_view type, std::string_view bytes) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"; filename=\"";
    body += filename;
    body += "\"\r\nContent-Type: ";
    body += type;
    body += "\r\n\r\n";
    body += bytes;
    body += "\r\n";
  }
  std::string finish() {
    body += "--" + boundary + "--\r\n";
    return std::move(body);
  }
};

Prepared multipart_request(std::string_view host, std::string_view path, const std::string& key, const std::string& boundary,
                           std::string body) {
  Prepared p;
  p.url = "https://" + std::string(host) + std::string(path);
  p.headers = {{"Authorization", "Bearer " + key, true}, {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  p.body = std::move(body);
  return p;
}

// The check comes first because at() on a const value throws when the path is missing. The result
// points into v, so it is good only as long as v lives.
const nlohmann::json* at(const nlohmann::json& v, const char* pointer) {
  const nlohmann::json::json_pointer ptr(pointer);
  return v.contains(ptr) ? &v.at(ptr) : nullptr;
}

}  // namespace

std::optional<Provider> parse_provider(std::string_view engine) {
  if (engine == "openai") return Provider::openai;
  if (engine == "gemini") return Provider::gemini;
  if (engine == "xai") return Provider::xai;
  return std::nullopt;
}

std::string display_name(Provider p) {
  switch (p) {
    case Provider::openai: return "OpenAI";
    case Provider::gemini: return "Gemini";
    case Provider::xai: return "Grok";
  }
  return {};
}

std::string default_model(Provider p) {
  switch (p) {
    case Provider::openai: return "gpt-4o-transcribe";
    case Provider::gemini: return "gemini-3.8-flash";
    case Provider::xai: return "grok-voice-transcribe-2.0";
  }
  return {};
}

// Makes a 40-character boundary, the 8-character prefix and 16 random bytes as 32 hex digits, well
// within MIME's limit of 70.
std::string new_boundary() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's randomness failing is no reason to refuse a transcription: any boundary
    // absent from the body works, and the WAV bytes are sent as they are.
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  // Sets the version and variant bits of a random (version 4) UUID: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF on the next line.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return "quenvel-" + text::hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// Reduces a language setting to its primary code: "en-US" and "pt_BR" give "en" and "pt". Unset,
// blank or "auto" in any letter case gives nothing, and the request builders then leave the
// language out.
std::optional<std::string> base_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  const std::string_view t = text::trim(*language);
  if (t.empty() || text::ascii_lower(t) == "auto") return std::nullopt;
  return text::ascii_lower(t.substr(0, t.find_first_of("-_")));
}

std::string gemini_instruction(const std::optional<std::string>& language, const std::vector<std::string>& terms) {
  std::string out =
      "Transcribe the speech in this audio verbatim. Reply with the transcription only: no introduction, labels, "
      "quotation marks or commentary. If nobody speaks, reply with nothing.";
  if (auto code = base_language(language)) out += " The speech is in the language with code \"" + *code + "\".";
  std::string joined;
  std::size_t kept = 0;
  for (const auto& t : terms) {
    const std::string_view term = text::trim(t);
    if (term.empty()) continue;
    // Blank terms are skipped before this count, so they don't use up places. The 61st real term
    // ends the loop with kept at 61, which does no harm because kept is later only compared with
    // 0.
    if (kept++ == kMaxGeminiTerms) break;
    if (!joined.empty()) joined += ", ";
    joined += term;
  }
  if (kept > 0) out += " It may contain these names and commands, spelled like this: " + joined + ".";
  return out;
}

Prepared openai_request(const std::string& wav, const std::string& model, const std::string& key, const Options& o,
                        const std::string& boundary) {
  Multipart m{boundary, {}};
  m.body.reserve(wav.size() + 1024);
  m.text("model", model);
  if (auto code = base_language(o.language)) m.text("language", *code);
  if (const std::string_view prompt = text::trim(o.prompt); !prompt.empty()) m.text("prompt", prompt);
  m.text("response_format", "json");
  m.file("file", "audio.wav", "audio/wav", wav);
  return multipart_request(kOpenAiHost, "/v1/audio/transcriptions", key, boundary, m.finish());
}

Prepared xai_request(const std::string& wav, const std::string& model, const std::string& key, const Options& o,
                     const std::string& boundary) {
  Multipart m{boundary, {}};
  m.body.reserve(wav.size() + 1024);
  m.text("model", model);
  if (auto code = base_language(o.language)) {
    m.text("language", *code);
    m.text("format", "true");
  }
  std::size_t sent = 0;
  for (const auto& t : o.terms) {
    const std::string_view term = text::trim(t);
    // Terms over 50 characters are dropped rather than cut, and before the count, so they don't
    // use up any of the 100 places.
    if (term.empty() || utf8_chars(term) > kMaxKeytermChars) continue;
    if (sent++ == kMaxKeyterms) break;
    m.text("keyterm", term);
  }
  m.file("file", "audio.wav", "audio/wav", wav);
  return multipart_request(kXaiHost, "/v1/stt", key, boundary, m.finish());
}

Prepared gemini_request(const std::string& wav, const std::string& model, const std::string& key, const Options& o) {
  Prepared p;
  // The model name is encoded because it is part of the path: a "/" in it becomes %2F. The key
  // travels in a header, not in the URL.
  p.url = "https://" + std::string(kGeminiHost) + "/v1beta/models/" + text::percent_encode(model) + ":generateContent";
  p.headers = {{"x-goog-api-key", key, true}, {"Content-Type", "application/json"}};
  // nlohmann::json keeps its keys sorted, as the request's form wants.
  nlohmann::json part_text = {{"text", gemini_instruction(o.language, o.terms)}};
  nlohmann::json part_audio = {{"inline_data", {{"data", base64(wav)}, {"mime_type", "audio/wav"}}}};
  nlohmann::json body = {
      {"contents", nlohmann::json::array({{{"parts", nlohmann::json::array({part_text, part_audio})}, {"role", "user"}}})},
      {"generationConfig", {{"thinkingConfig", {{"thinkingLevel", "low"}}}}}};
  // With the default handler dump() would throw on invalid UTF-8, for example in a term; this one
  // writes U+FFFD instead. An indent of -1 gives the compact form.
  p.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return p;
}

// Gets the transcript out of a successful reply. An empty transcript is a valid result, so silence
// isn't reported as an error; an unreadable reply or one without the expected fields is.
std::expected<std::string, std::string> parse_response(Provider p, std::string_view body) {
  const std::string name = display_name(p);
  auto parsed = shell::parse_json(body);
  if (!parsed) return std::unexpected(name + " sent a response that couldn't be read");
  const nlohmann::json& v = *parsed;
  if (p == Provider::gemini) {
    const nlohmann::json* candidates = v.is_object() ? at(v, "/candidates") : nullptr;
    if (candidates && candidates->is_array() && !candidates->empty()) {
      std::string out;
      const nlohmann::json& first = (*candidates)[0];
      const nlohmann::json* parts = first.is_object() ? at(first, "/content/parts") : nullptr;
      // A candidate without parts counts as an answer with no speech, which fits the instruction
      // to reply with nothing.
      if (!parts || !parts->is_array()) return out;
      for (const auto& part : *parts) {
        if (!part.is_object()) continue;
        auto thought = part.find("thought");
        // Parts marked as thoughts are the model's reasoning, not transcript. The text of the
        // others is joined without a separator.
        if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
        auto t = part.find("text");
        if (t != part.end() && t->is_string()) out += t->get<std::string>();
      }
      return out;
    }
    const nlohmann::json* reason = v.is_object() ? at(v, "/promptFeedback/blockReason") : nullptr;
    if (reason && reason->is_string()) return std::unexpected("Gemini declined the audio (" + reason->get<std::string>() + ")");
    return std::unexpected(std::string("Gemini sent no transcript"));
  }
  if (v.is_object()) {
    auto t = v.find("text");
    if (t != v.end() && t->is_string()) return t->get<std::string>();
  }
  return std::unexpected(name + " sent no transcript");
}

DictationError status_error(Provider p, long status, std::string_view body) {
  const std::string name = display_name(p);
  const std::string code = std::to_string(status);
  std::optional<std::string> detail;
  if (auto parsed = shell::parse_json(body); parsed && parsed->is_object()) {
    // The "error" field may be an object with a message or a plain string, so both forms are
    // tried. An object at "/error" isn't a string, and the search then goes on to "/message".
    for (const char* pointer : {"/error/message", "/error", "/message"}) {
      const nlohmann::json* found = at(*parsed, pointer);
      if (found && found->is_string()) {
        detail = first_chars(found->get<std::string>(), kDetailChars);
        break;
      }
    }
  }
  if (status == 401 || status == 403)
    return error("unauthorized", name + " rejected the API key (" + code + "). Check the key in Viruz settings");
  if (status == 413) return error("too_large", "The recording is too long for " + name + ". Try a shorter one");
  if (status == 429)
    return error("rate_limited",
                 name + " is rate limiting requests or the quota is used up (429). Wait a moment or check your plan");
  if (status >= 500 && status <= 599) return error("provider", name + " had a problem (" + code + "). Try again");
  // The service's own text is shown only for statuses without a fixed message above, such as 400
  // or 404.
  if (detail) return error("provider", name + " couldn't transcribe the audio (" + code + "): " + *detail);
  return error("provider", name + " couldn't transcribe the audio (" + code + ")");
}

http_client::Limits speech_limits() {
  http_client::Limits l;
  l.connect = std::chrono::seconds(15);
  l.total = std::chrono::seconds(180);
  return l;
}

std::expected<std::string, DictationError> transcribe(Provider p, const std::string& wav, const std::string& model,
                                                      const std::string& key, const Options& o, http_client::Limits limits) {
  const std::string name = display_name(p);
  auto client = http_client::Client::make(limits);
  if (!client) return std::unexpected(error("network", "Couldn't start the HTTP client: " + client.error()));
  Prepared req = p == Provider::gemini ? gemini_request(wav, model, key, o)
                 : p == Provider::openai ? openai_request(wav, model, key, o, new_boundary())
                                         : xai_request(wav, model, key, o, new_boundary());
  // The body is moved into the call, so req can't be posted a second time; a retry would have to
  // build it again.
  auto reply = client->post(req.url, req.headers, std::move(req.body));
  if (!reply) {
    switch (reply.error().kind) {
      case http_client::FailureKind::time_limit:
        return std::unexpected(error("network", name + " took too long to answer. Try again"));
      case http_client::FailureKind::connect:
        return std::unexpected(error("network", "Couldn't reach " + name + ". Check your internet connection"));
      case http_client::FailureKind::after_answer:
        return std::unexpected(error("network", "The connection to " + name + " dropped. Try again"));
      case http_client::FailureKind::stopped:  // no sink here
      case http_client::FailureKind::other: break;
    }
    return std::unexpected(error("network", "The request to " + name + " failed. Check your internet connection"));
  }
  // A 2xx status alone isn't success: the body must still yield a transcript, and if it doesn't,
  // the text from parse_response becomes a provider error.
  if (reply->status >= 200 && reply->status <= 299) {
    auto text = parse_response(p, reply->body);
    if (!text) return std::unexpected(error("provider", text.error()));
    return std::move(*text);
  }
  return std::unexpected(status_error(p, reply->status, reply->body));
}

}  // namespace dictation::cloud
