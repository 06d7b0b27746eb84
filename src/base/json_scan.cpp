#include "base/json_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace shell::json_scan {

namespace {

using nlohmann::json;

// Deeper documents are left to nlohmann (the callers refuse them before).
constexpr int kMaxDepth = 1024;
// Strings from this length on are measured before they are unescaped.
constexpr std::ptrdiff_t kLongString = 64 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Where a string's unescaped text goes: a growing string, room made for it beforehand, or
// nowhere (only checked).
struct Out {
  std::string* s = nullptr;
  char* w = nullptr;
  void append(const char* a, const char* b) {
    if (w) {
      std::memcpy(w, a, static_cast<std::size_t>(b - a));
      w += b - a;
    } else if (s) {
      s->append(a, b);
    }
  }
  void put(char c) {
    if (w) *w++ = c;
    else if (s) s->push_back(c);
  }
};

void put_utf8(Out& s, unsigned cp) {
  if (cp < 0x80) {
    s.put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.put(static_cast<char>(0xC0 | (cp >> 6)));
    s.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.put(static_cast<char>(0xE0 | (cp >> 12)));
    s.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.put(static_cast<char>(0xF0 | (cp >> 18)));
    s.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Builds the document when Build is set; only checks it otherwise. Every `false` means "not
// taken here": the caller asks nlohmann, which decides.
template <bool Build>
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(json* out) {
    // nlohmann skips a UTF-8 byte-order mark.
    if (end_ - p_ >= 3 && byte(p_[0]) == 0xEF && byte(p_[1]) == 0xBB && byte(p_[2]) == 0xBF) p_ += 3;
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool value(json* out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return depth < kMaxDepth && object(out, depth + 1);
      case '[': return depth < kMaxDepth && array(out, depth + 1);
      case '"': {
        ++p_;
        if constexpr (Build) {
          std::string s;
          if (!string(&s)) return false;
          *out = std::move(s);
          return true;
        } else {
          return string(nullptr);
        }
      }
      case 't':
        if (!word("true")) return false;
        if constexpr (Build) *out = true;
        return true;
      case 'f':
        if (!word("false")) return false;
        if constexpr (Build) *out = false;
        return true;
      case 'n':
        if (!word("null")) return false;
        if constexpr (Build) *out = nullptr;
        return true;
      default: return number(out);
    }
  }

  bool object(json* out, int depth) {
    ++p_;
    if constexpr (Build) *out = json::object();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      ++p_;
      std::string key;
      if (!string(Build ? &key : nullptr)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      if constexpr (Build) {
        json v;
        if (!value(&v, depth)) return false;
        (*out)[std::move(key)] = std::move(v);  // a repeated key: the last one holds, as in nlohmann
      } else {
        if (!value(nullptr, depth)) return false;
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool array(json* out, int depth) {
    ++p_;
    if constexpr (Build) *out = json::array();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if constexpr (Build) {
        json v;
        if (!value(&v, depth)) return false;
        out->get_ref<json::array_t&>().push_back(std::move(v));
      } else {
        if (!value(nullptr, depth)) return false;
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  // From after the opening quote to after the closing one; the text unescaped into `s`.
  bool string(std::string* s) {
    // A long string (a document carried inside a call) gets its room once, not by doubling:
    // each new block of memory is paid for again as it is first touched.
    if (s && end_ - p_ >= kLongString) {
      const std::size_t n = escaped_length();
      if (n >= static_cast<std::size_t>(kLongString)) {
        bool ok = false;
        s->resize_and_overwrite(n, [&](char* room, std::size_t) {
          Out o{nullptr, room};
          ok = unescape(o);
          return ok ? static_cast<std::size_t>(o.w - room) : 0;
        });
        return ok;
      }
    }
    Out o{s, nullptr};
    return unescape(o);
  }

  bool unescape(Out& s) {
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        const unsigned char c = byte(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      s.append(run, p_);
      if (p_ == end_) return false;
      const unsigned char c = byte(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(s)) return false;
        continue;
      }
      const char* start = p_;
      if (!utf8()) return false;
      s.append(start, p_);
    }
  }

  // Bytes up to the string's closing quote (or the end): at least its unescaped length.
  std::size_t escaped_length() const {
    const char* q = p_;
    while (q < end_ && *q != '"') q += *q == '\\' ? 2 : 1;
    return static_cast<std::size_t>(std::min(q, end_) - p_);
  }

  // One well-formed UTF-8 sequence of two to four bytes, as nlohmann's lexer takes them.
  bool utf8() {
    const unsigned char c = byte(*p_);
    int n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c == 0xE0) {
      n = 2, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      n = 2;
    } else if (c == 0xED) {
      n = 2, hi = 0x9F;
    } else if (c == 0xF0) {
      n = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      n = 3;
    } else if (c == 0xF4) {
      n = 3, hi = 0x8F;
    } else {
      return false;
    }
    if (end_ - p_ < n + 1) return false;
    for (int i = 1; i <= n; ++i) {
      const unsigned char b = byte(p_[i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return false;
    }
    p_ += n + 1;
    return true;
  }

  bool hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool escape(Out& s) {
    ++p_;
    if (p_ == end_) return false;
    char plain = 0;
    switch (*p_++) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        unsigned cp = 0;
        if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate needs its low one, escaped right after it.
          unsigned low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(s, cp);
        return true;
      }
      default: return false;
    }
    s.put(plain);
    return true;
  }

  bool number(json* out) {
    const char* start = p_;
    bool integer = true;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    // As nlohmann: integers as such while they fit, the rest as double.
    if (integer && *start == '-') {
      int64_t v = 0;
      auto [at, ec] = std::from_chars(start, p_, v);
      if (ec == std::errc() && at == p_) {
        if constexpr (Build) *out = v;
        return true;
      }
    } else if (integer) {
      uint64_t v = 0;
      auto [at, ec] = std::from_chars(start, p_, v);
      if (ec == std::errc() && at == p_) {
        if constexpr (Build) *out = v;
        return true;
      }
    }
    // Out of range (nlohmann refuses an infinite value and keeps an underflow): nlohmann's.
    double d = 0;
    auto [at, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || at != p_ || !std::isfinite(d)) return false;
    if constexpr (Build) *out = d;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool valid(std::string_view text) { return Scanner<false>(text).document(nullptr); }

std::optional<nlohmann::json> parse(std::string_view text) {
  json out;
  if (!Scanner<true>(text).document(&out)) return std::nullopt;
  return out;
}

}  // namespace shell::json_scan
