#pragma once
// Character encodings of terminal sessions: UTF-8 by default, a built-in Latin-1 (byte value
// equals code point) and every WHATWG encoding label through ICU converters. One encoding per
// session applies to output (decoded here) and typed input (encoded here).
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;
namespace shell {
class Registrar;
}

namespace term_encoding {

struct Codec {
  enum class Kind { Utf8, Latin1, Labelled };
  Kind kind = Kind::Utf8;
  std::string name;  // Labelled: the WHATWG encoding name, e.g. "Shift_JIS"
  std::string icu;   // Labelled: the ICU converter that implements it

  static Codec utf8() { return {}; }
  static Codec latin1() { return {Kind::Latin1, {}, {}}; }
  bool same_as(const Codec& o) const { return kind == o.kind && name == o.name; }

  // Unrepresentable characters become "?".
  std::string encode(std::string_view text) const;
};

// The WHATWG encoding a label names (trimmed, ASCII case ignored), or none.
std::optional<Codec> whatwg_lookup(std::string_view label);

// The codec a label selects, or the refusal text.
std::expected<Codec, std::string> codec_for_label(std::string_view label);

// Body of `set_terminal_encoding`.
std::expected<void, std::string> set_terminal_encoding(const std::string& session_id,
                                                       std::string_view label);
void register_commands(shell::Registrar& r);  // term_encoding_commands.cpp
Codec codec_of(const std::string& session_id);
void forget(const std::string& session_id);
std::string encode_input(const std::string& session_id, std::string_view text);
uint64_t generation();

// The incremental decoder of one output stream; follows a change of the session's encoding at
// its next chunk. Owned by the stream's one reader.
class StreamDecoder {
 public:
  explicit StreamDecoder(std::optional<std::string> session_id = std::nullopt);
  // A decoder of one fixed encoding, for text that belongs to no session.
  explicit StreamDecoder(Codec codec);
  ~StreamDecoder();
  StreamDecoder(StreamDecoder&&) noexcept;
  StreamDecoder& operator=(StreamDecoder&&) noexcept;

  std::string decode(std::string_view bytes);
  std::string encode(std::string_view text);
  // The bytes held back for the next chunk; a labelled decoder restarts.
  std::string take_pending();
  void refresh();
  const Codec& codec() const { return codec_; }

 private:
  void open_labelled();
  void close_labelled();
  Codec codec_;
  std::string carry_;
  std::optional<std::string> session_id_;
  UConverter* cnv_ = nullptr;
  uint64_t generation_ = 0;
};

}  // namespace term_encoding

namespace pty {
// Decodes `carry` + `bytes` as a UTF-8 stream: each maximal invalid subpart becomes one U+FFFD;
// an incomplete sequence at the very end stays in `carry`.
std::string decode_utf8_stream(std::string& carry, std::string_view bytes);
}  // namespace pty
