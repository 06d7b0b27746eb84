/*
 * Keeps one character encoding per terminal session and uses it to turn output bytes into UTF-8
 * and typed text back into bytes. A label is resolved to a Codec and recorded in a lock-guarded
 * table, and then an atomic generation counter is raised. A StreamDecoder remembers the counter
 * value it last saw and reads the table again when the number has moved. Characters split between
 * chunks wait in carry_ for UTF-8, or inside the ICU converter for labelled encodings.
 */
#include "terminal/term_encoding.hpp"
#include "base/text.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/guarded.hpp"

namespace term_encoding {

namespace {

constexpr std::string_view kRefused = " isn't a character encoding Quenvel supports";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Holds just the sessions whose encoding isn't UTF-8; an absent id means UTF-8. The map is
// allocated once and not deleted, so it outlives static destructors that may still ask for it.
shell::Guarded<std::unordered_map<std::string, Codec>>& codecs() {
  static auto* map = new shell::Guarded<std::unordered_map<std::string, Codec>>();
  return *map;
}
std::atomic<uint64_t> g_generation{0};

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Code points of valid UTF-8 text (the text of a JSON string always is).
std::vector<UChar> to_utf16(std::string_view text) {
  std::vector<UChar> out;
  out.reserve(text.size());
  // carry is discarded, so an unfinished sequence at the end of text is dropped. Other ill-formed
  // bytes arrive as U+FFFD, which lets the loop below read continuation bytes without bounds
  // checks.
  std::string carry;
  std::string valid = pty::decode_utf8_stream(carry, text);
  for (std::size_t i = 0; i < valid.size();) {
    auto c = static_cast<unsigned char>(valid[i]);
    uint32_t cp;
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // F0 9F 98 80 has length 4: the lead gives 0, the next bytes shift in 1F, 18 and 00, making
    // 0x1F600, which goes out as the pair D83D DE00.
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    if (cp >= 0x10000) {
      out.push_back(static_cast<UChar>(U16_LEAD(cp)));
      out.push_back(static_cast<UChar>(U16_TRAIL(cp)));
    } else {
      out.push_back(static_cast<UChar>(cp));
    }
  }
  return out;
}

UConverter* open_converter(const std::string& icu) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(icu.c_str(), &err);
  if (U_FAILURE(err)) return nullptr;
  return c;
}

}  // namespace

// ---- Codec ------------------------------------------------------------------------------

std::string Codec::encode(std::string_view text) const {
  switch (kind) {
    case Kind::Utf8:
      return std::string(text);
    case Kind::Latin1: {
      // A surrogate pair is one character: one "?".
      std::string fixed;
      fixed.reserve(text.size());
      auto units = to_utf16(text);
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
          fixed.push_back('?');
          ++i;
        } else {
          fixed.push_back(units[i] < 256 ? static_cast<char>(units[i]) : '?');
        }
      }
      return fixed;
    }
    case Kind::Labelled: {
      if (is_ascii(text)) return std::string(text);
      UConverter* cnv = open_converter(icu);
      if (!cnv) return std::string(text);
      UErrorCode err = U_ZERO_ERROR;
      // Replaces the converter's own substitute for characters it can't map. err is cleared
      // afterwards because ICU calls return at once when handed a failure code.
      ucnv_setSubstChars(cnv, "?", 1, &err);
      err = U_ZERO_ERROR;
      auto units = to_utf16(text);
      std::string out(units.size() * 2 + 16, '\0');
      const UChar* src = units.data();
      const UChar* src_end = units.data() + units.size();
      std::size_t used = 0;
      // ICU advances src and dst, so after an overflow the next round continues where the last one
      // stopped. dst is computed afresh from used because resize may move the buffer. The true
      // argument flushes, since this text is complete in itself.
      for (;;) {
        char* dst = out.data() + used;
        char* dst_end = out.data() + out.size();
        err = U_ZERO_ERROR;
        ucnv_fromUnicode(cnv, &dst, dst_end, &src, src_end, nullptr, true, &err);
        used = static_cast<std::size_t>(dst - out.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() + static_cast<std::size_t>(src_end - src) * 4 + 16);
      }
      ucnv_close(cnv);
      out.resize(used);
      return out;
    }
  }
  return std::string(text);
}

std::expected<Codec, std::string> codec_for_label(std::string_view label) {
  const std::string_view trimmed = text::trim_chars(label, text::kAsciiSpace);
  const std::string lower = text::ascii_lower(trimmed);
  if (lower.empty() || lower == "utf8" || lower == "utf-8") return Codec::utf8();
  // These names are caught before the lookup because the WHATWG standard maps latin1 and
  // iso-8859-1 to windows-1252; there the byte 0x80 is the euro sign, here it stays U+0080.
  if (lower == "l1" || lower == "latin1" || lower == "latin-1" || lower == "iso8859-1" ||
      lower == "iso-8859-1")
    return Codec::latin1();
  auto refused = [&] { return std::unexpected(std::string(trimmed) + std::string(kRefused)); };
  auto found = whatwg_lookup(lower);
  if (!found) return refused();
  if (found->name == "UTF-8") return Codec::utf8();
  if (found->icu.empty()) return refused();  // UTF-16, replacement, ISO-2022-JP, x-user-defined
  // A converter missing from this system's ICU data (Debian's lacks ISO-8859-16) is refused
  // like an unknown label rather than decoding wrongly.
  UConverter* probe = open_converter(found->icu);
  if (!probe) return refused();
  ucnv_close(probe);
  return *found;
}

// ---- The session table -------------------------------------------------------------------

std::expected<void, std::string> set_terminal_encoding(const std::string& id,
                                                       std::string_view label) {
  auto codec = codec_for_label(label);
  if (!codec) return std::unexpected(codec.error());
  (void)codecs().with([&](auto& m) {
    if (codec->kind == Codec::Kind::Utf8) m.erase(id);
    else m.insert_or_assign(id, *codec);
  });
  // Raised after the table is changed: a decoder that saw the new number first would fetch the old
  // codec, record the number and miss the change.
  g_generation.fetch_add(1);
  return {};
}

Codec codec_of(const std::string& id) {
  auto r = codecs().with([&](auto& m) -> Codec {
    auto it = m.find(id);
    return it == m.end() ? Codec::utf8() : it->second;
  });
  return r ? *r : Codec::utf8();
}

void forget(const std::string& id) {
  auto removed = codecs().with([&](auto& m) { return m.erase(id) > 0; });
  if (removed && *removed) g_generation.fetch_add(1);
}

std::string encode_input(const std::string& id, std::string_view text) {
  // ASCII comes out the same from every Codec kind, so plain typing skips the table's lock.
  if (is_ascii(text)) return std::string(text);
  return codec_of(id).encode(text);
}

uint64_t generation() { return g_generation.load(); }

// ---- StreamDecoder -----------------------------------------------------------------------

StreamDecoder::StreamDecoder(std::optional<std::string> session_id)
    : session_id_(std::move(session_id)) {
  // The number is read before the codec. A change between the two leaves an older number here, and
  // the next refresh picks it up. Zero means no encoding was ever set, so the default UTF-8 stands
  // without a lookup.
  generation_ = g_generation.load();
  if (session_id_ && generation_ != 0) codec_ = codec_of(*session_id_);
  if (codec_.kind == Codec::Kind::Labelled) open_labelled();
}

StreamDecoder::~StreamDecoder() { close_labelled(); }

StreamDecoder::StreamDecoder(Codec codec) : codec_(std::move(codec)) {
  if (codec_.kind == Codec::Kind::Labelled) open_labelled();
}

// The source's converter pointer is nulled, so exactly one object closes the converter.
StreamDecoder::StreamDecoder(StreamDecoder&& o) noexcept
    : codec_(std::move(o.codec_)),
      carry_(std::move(o.carry_)),
      session_id_(std::move(o.session_id_)),
      cnv_(std::exchange(o.cnv_, nullptr)),
      generation_(o.generation_) {}

StreamDecoder& StreamDecoder::operator=(StreamDecoder&& o) noexcept {
  if (this != &o) {
    close_labelled();
    codec_ = std::move(o.codec_);
    carry_ = std::move(o.carry_);
    session_id_ = std::move(o.session_id_);
    cnv_ = std::exchange(o.cnv_, nullptr);
    generation_ = o.generation_;
  }
  return *this;
}

void StreamDecoder::open_labelled() {
  close_labelled();
  cnv_ = open_converter(codec_.icu);
}

void StreamDecoder::close_labelled() {
  if (cnv_) ucnv_close(cnv_);
  cnv_ = nullptr;
}

void StreamDecoder::refresh() {
  if (!session_id_) return;
  const uint64_t now = g_generation.load();
  if (now == generation_) return;
  // Recorded even when the codec turns out the same, since another session's change raises the
  // shared counter too. An equal codec returns before the reset below and so keeps a half-received
  // character.
  generation_ = now;
  Codec next = codec_of(*session_id_);
  if (next.same_as(codec_)) return;
  codec_ = std::move(next);
  // Bytes held under the old encoding have no meaning in the new one.
  carry_.clear();
  if (codec_.kind == Codec::Kind::Labelled) open_labelled();
  else close_labelled();
}

std::string StreamDecoder::decode(std::string_view bytes) {
  refresh();
  switch (codec_.kind) {
    case Codec::Kind::Utf8:
      return pty::decode_utf8_stream(carry_, bytes);
    case Codec::Kind::Latin1: {
      std::string out;
      out.reserve(bytes.size() * 2);
      for (unsigned char b : bytes) text::append_utf8(out, b);
      return out;
    }
    case Codec::Kind::Labelled: {
      if (!cnv_) return pty::decode_utf8_stream(carry_, bytes);
      std::vector<UChar> units(bytes.size() * 2 + 16);
      const char* src = bytes.data();
      const char* src_end = bytes.data() + bytes.size();
      std::size_t used = 0;
      for (;;) {
        UChar* dst = units.data() + used;
        UErrorCode err = U_ZERO_ERROR;
        // flush is false, so a trailing partial character stays inside the converter: in Shift_JIS
        // a chunk ending in 82 yields nothing for it, and A0 at the start of the next completes
        // U+3042.
        ucnv_toUnicode(cnv_, &dst, units.data() + units.size(), &src, src_end, nullptr, false,
                       &err);
        used = static_cast<std::size_t>(dst - units.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        units.resize(units.size() + static_cast<std::size_t>(src_end - src) * 2 + 16);
      }
      std::string out;
      out.reserve(used * 3);
      for (std::size_t i = 0; i < used; ++i) {
        uint32_t u = units[i];
        if (U16_IS_LEAD(u) && i + 1 < used && U16_IS_TRAIL(units[i + 1])) {
          text::append_utf8(out, U16_GET_SUPPLEMENTARY(u, units[i + 1]));
          ++i;
        } else if (U16_IS_SURROGATE(u)) {
          out.append(kReplacement);
        } else {
          text::append_utf8(out, u);
        }
      }
      return out;
    }
  }
  return {};
}

std::string StreamDecoder::encode(std::string_view text) {
  refresh();
  return codec_.encode(text);
}

std::string StreamDecoder::take_pending() {
  // A reopened converter holds no partial character, so decoding that resumes after raw output
  // doesn't join old bytes to new ones.
  if (codec_.kind == Codec::Kind::Labelled) open_labelled();
  return std::exchange(carry_, std::string());
}

}  // namespace term_encoding

namespace pty {

namespace {
// Length of the valid prefix of a sequence starting at s[0] (1..4), whether it is complete,
// following the Unicode standard's table of well-formed UTF-8 byte sequences.
struct Step {
  std::size_t len;
  enum { Valid, Invalid, Incomplete } kind;
};

// Needs n >= 1. Just the second byte has special limits: E0 and F0 exclude overlong forms, ED
// excludes surrogates (ED A0 is refused), and F4 stops at U+10FFFF. C0, C1 and F5 upwards can't
// begin a sequence.
Step utf8_step(const unsigned char* s, std::size_t n) {
  unsigned char c = s[0];
  if (c < 0x80) return {1, Step::Valid};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c == 0xE0) need = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 3;
  else if (c == 0xED) need = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 3;
  else if (c == 0xF0) need = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 4;
  else if (c == 0xF4) need = 4, hi = 0x8F;
  else return {1, Step::Invalid};
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= n) return {k, Step::Incomplete};
    unsigned char b = s[k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // F0 9F 41 fails at k = 2, giving {2, Invalid}: one U+FFFD for two bytes, and 41 is then
    // decoded as A.
    if (b < l || b > h) return {k, Step::Invalid};
  }
  return {need, Step::Valid};
}
}  // namespace

std::string decode_utf8_stream(std::string& carry, std::string_view bytes) {
  std::string buf;
  if (carry.empty()) buf.assign(bytes);
  else {
    buf = std::move(carry);
    buf.append(bytes);
  }
  carry.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
  const std::size_t n = buf.size();
  // Fast path: all valid, nothing to rewrite; ASCII is checked eight bytes at a time.
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    Step st = utf8_step(p + i, n - i);
    if (st.kind != Step::Valid) break;
    i += st.len;
  }
  if (i == n) return buf;
  std::string out(buf, 0, i);
  while (i < n) {
    Step st = utf8_step(p + i, n - i);
    if (st.kind == Step::Valid) {
      out.append(buf, i, st.len);
    } else if (st.kind == Step::Incomplete) {
      // Incomplete arises just when the buffer runs out, so this tail is the last thing in it and
      // at most three bytes long, such as F0 9F 98.
      carry.assign(buf, i, std::string::npos);
      break;
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

}  // namespace pty
