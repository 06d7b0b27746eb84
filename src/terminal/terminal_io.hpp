#pragma once
// Bytes in and out of a terminal beside its text: the raw output switch of a built-in shell
// (its output then travels as raw frames, U+FDD0 + one character per byte + U+FDD1, inside the
// ordinary output events) and raw-byte input.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/term_encoding.hpp"

namespace shell {
class App;
class Registrar;
struct CommandCall;
}

namespace terminal_io {

using RawSwitch = std::atomic<bool>;

inline constexpr std::string_view kFrameStart = "\xEF\xB7\x90";  // U+FDD0
inline constexpr std::string_view kFrameEnd = "\xEF\xB7\x91";    // U+FDD1

// A new switch (off) registered under the session id; unregistered when the registry's lock
// is poisoned.
std::shared_ptr<RawSwitch> switch_for(const std::string& session_id);

// The session's switch no longer answers to its id (the session closed).
void forget_switch(const std::string& session_id);

// True when the session has a live switch, which is then set to `raw`.
bool set_terminal_raw_output(const std::string& session_id, bool raw);

// The text to push for one chunk of a stream: a raw frame while the switch is on, else the
// decoded text with any frame marker masked as U+FFFD.
std::string decode(const RawSwitch* sw, term_encoding::StreamDecoder& decoder,
                   std::string_view bytes);

// The text side of one terminal's byte stream, the same for every back end: output decoded in
// the session's character encoding (as raw frames while a switch it holds is on) and typed text
// encoded in it. Owned by the stream's one reader.
class TextStream {
 public:
  explicit TextStream(std::optional<std::string> session_id = std::nullopt,
                      std::shared_ptr<RawSwitch> raw = nullptr)
      : decoder_(std::move(session_id)), raw_(std::move(raw)) {}
  std::string text(std::string_view bytes) { return decode(raw_.get(), decoder_, bytes); }
  std::string encode(std::string_view text) { return decoder_.encode(text); }

 private:
  term_encoding::StreamDecoder decoder_;
  std::shared_ptr<RawSwitch> raw_;
};

// A raw frame of `bytes`.
std::string raw_frame(std::string_view bytes);

// A request header: missing, or holding anything but tab and visible ASCII, fails with
// "Missing " + name.
std::expected<std::string, std::string> header(const shell::CommandCall& call,
                                               std::string_view name);
// The raw body, or "Expected raw bytes" for a JSON call.
std::expected<std::string_view, std::string> body(const shell::CommandCall& call);

void register_commands(shell::Registrar& r);

}  // namespace terminal_io
