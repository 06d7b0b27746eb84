// The scan of a log folder for a text. ASCII stretches of a file are searched a block at a
// time and every hit is checked again line by line; lines with other bytes are decoded and
// compared one by one. Both give the same answer as comparing each decoded line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "terminal/session_log.hpp"

namespace fs = std::filesystem;

namespace session_log {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

constexpr uint64_t kHigh = 0x8080808080808080ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kOnes = 0x0101010101010101ULL;

uint64_t load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

bool is_ascii(const char* p, std::size_t n) {
  uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) acc |= load(p + i);
  for (; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return (acc & kHigh) == 0;
}

// Eight bytes at a time: A..Z get 0x20 added; bytes with the high bit are left alone.
void ascii_lower_into(const char* p, std::size_t n, std::string& out) {
  out.resize(n);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = load(p + i);
    const uint64_t low = w & kLow7;
    const uint64_t from_a = low + (0x80 - 'A') * kOnes;      // high bit: byte >= 'A'
    const uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
    const uint64_t upper = (from_a ^ past_z) & ~w & kHigh;
    const uint64_t lowered = w | (upper >> 2);
    std::memcpy(o + i, &lowered, 8);
  }
  for (; i < n; ++i) {
    const char c = p[i];
    o[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
}

// LF bytes, eight at a time, exactly.
uint64_t count_lf(const char* p, std::size_t n) {
  uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = load(p + i) ^ (uint64_t{'\n'} * kOnes);
    const uint64_t nonzero = ((x & kLow7) + kLow7) | x;
    count += static_cast<uint64_t>(__builtin_popcountll(~nonzero & kHigh));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The line, or the 240 characters around the match with "…" where it was cut.
std::string cut_out(std::string_view line, std::size_t g) {
  const std::u32string chars = text::decode_utf8(line);
  const std::size_t h = chars.size();
  if (h <= kCutChars) return std::string(line);
  const std::size_t p = std::min(g > kCutLead ? g - kCutLead : 0, h - kCutChars);
  std::string out;
  if (p > 0) out += kEllipsis;
  out += text::encode_utf8(std::u32string_view(chars).substr(p, kCutChars));
  if (p + kCutChars < h) out += kEllipsis;
  return out;
}

struct Scan {
  std::string needle;
  bool case_sensitive = false;
  uint64_t limit = 0;
  uint64_t budget = kSearchBudget;
  uint64_t count = 0;
  LogSearchResult result;
};

struct FileScan {
  Scan& s;
  LogSearchFile file;
  uint64_t line_no = 0;
  bool done = false;  // a match could not be recorded: the rest is not read
  std::string lowered;

  // One whole line as read (terminator included): its exact comparison.
  void line(std::string_view raw) {
    s.budget -= std::min<uint64_t>(s.budget, raw.size());
    ++line_no;
    std::string decoded = text::valid_utf8(raw) ? std::string(raw) : text::lossy_utf8(raw);
    const auto end = decoded.find_last_not_of("\r\n");
    decoded.resize(end == std::string::npos ? 0 : end + 1);
    const std::string compared = s.case_sensitive ? std::string() : unicode_lower(decoded);
    const std::string_view text = s.case_sensitive ? std::string_view(decoded) : std::string_view(compared);
    const auto at = text.find(s.needle);
    if (at == std::string_view::npos) return;
    if (file.matches.size() < kFileMatches && s.count < s.limit) {
      file.matches.push_back({line_no, cut_out(decoded, count_chars(text.substr(0, at)))});
      ++s.count;
      return;
    }
    file.more = true;
    if (s.count >= s.limit) s.result.truncated = true;
    done = true;
  }

  // Whole lines that are all ASCII: the block is searched once, and only the lines it hits are
  // compared one by one.
  void ascii_block(std::string_view block) {
    std::string_view hay = block;
    if (!s.case_sensitive) {
      ascii_lower_into(block.data(), block.size(), lowered);
      hay = lowered;
    }
    std::size_t pos = 0;
    while (pos < block.size() && !done) {
      const void* hit = ::memmem(hay.data() + pos, hay.size() - pos, s.needle.data(), s.needle.size());
      if (!hit) {
        skip_lines(block.substr(pos));
        return;
      }
      const std::size_t at = static_cast<const char*>(hit) - hay.data();
      std::size_t start = pos;
      if (at > pos) {
        const auto before = block.rfind('\n', at - 1);
        if (before != std::string_view::npos && before >= pos) start = before + 1;
      }
      skip_lines(block.substr(pos, start - pos));
      const auto lf = block.find('\n', at);
      const std::size_t end = lf == std::string_view::npos ? block.size() : lf + 1;
      line(block.substr(start, end - start));
      pos = end;
    }
  }

  // Lines without a match: counted, and their bytes taken from the budget.
  void skip_lines(std::string_view lines) {
    s.budget -= std::min<uint64_t>(s.budget, lines.size());
    line_no += count_lf(lines.data(), lines.size());
    if (!lines.empty() && lines.back() != '\n') ++line_no;
  }

  // Whole lines (each ends with LF, but the last one of a file may not).
  void lines(std::string_view chunk) {
    if (is_ascii(chunk.data(), chunk.size())) return ascii_block(chunk);
    while (!chunk.empty() && !done) {
      // The ASCII stretch: the whole lines before the line holding the first other byte.
      const char* p = chunk.data();
      std::size_t i = 0;
      while (i < chunk.size()) {
        const std::size_t step = std::min<std::size_t>(4096, chunk.size() - i);
        if (!is_ascii(p + i, step)) {
          while (!(static_cast<unsigned char>(p[i]) & 0x80)) ++i;
          break;
        }
        i += step;
      }
      std::size_t stretch = chunk.size();
      if (i < chunk.size()) {
        const auto lf = i == 0 ? std::string_view::npos : chunk.rfind('\n', i - 1);
        stretch = lf == std::string_view::npos ? 0 : lf + 1;
      }
      if (stretch > 0) {
        ascii_block(chunk.substr(0, stretch));
        chunk.remove_prefix(stretch);
        continue;
      }
      const auto lf = chunk.find('\n');
      const std::size_t end = lf == std::string_view::npos ? chunk.size() : lf + 1;
      line(chunk.substr(0, end));
      chunk.remove_prefix(end);
    }
  }
};

// Reads the file in chunks of whole lines, never more than the budget left.
Result<void> scan_file(int fd, FileScan& f) {
  std::string buf(kReadChunk, '\0');
  std::size_t have = 0;  // bytes of an unfinished line at the front of buf
  uint64_t allowed = f.s.budget;
  while (!f.done) {
    // Grows only for a line longer than the chunk.
    if (buf.size() - have < kReadChunk / 2) buf.resize(have + kReadChunk);
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buf.size() - have, allowed));
    ssize_t n = 0;
    if (want > 0) {
      n = ::read(fd, buf.data() + have, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) {
      if (have > 0) f.lines(std::string_view(buf.data(), have));
      return {};
    }
    allowed -= static_cast<uint64_t>(n);
    have += static_cast<std::size_t>(n);
    const void* lf = ::memrchr(buf.data(), '\n', have);
    const std::size_t whole = lf ? static_cast<const char*>(lf) - buf.data() + 1 : 0;
    f.lines(std::string_view(buf.data(), whole));
    std::memmove(buf.data(), buf.data() + whole, have - whole);
    have -= whole;
  }
  return {};
}

}  // namespace

Result<LogSearchResult> search_dir(const fs::path& dir, std::string_view query, bool case_sensitive,
                                   uint64_t max_results) {
  Scan s;
  const std::string trimmed(text::trim(query));
  s.needle = case_sensitive ? trimmed : unicode_lower(trimmed);
  s.case_sensitive = case_sensitive;
  if (s.needle.empty()) return s.result;
  s.limit = max_results == 0 ? 1 : std::min<uint64_t>(max_results, kMaxResults);
  auto listed = list_dir(dir);
  if (!listed) return std::unexpected(listed.error());
  std::vector<const LogFileInfo*> files;
  for (const auto& f : *listed)
    if (f.kind != "cast") files.push_back(&f);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (s.count >= s.limit || s.budget == 0) {
      s.result.truncated = true;
      break;
    }
    const LogFileInfo& info = *files[i];
    const int fd = ::open((dir / info.name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ++s.result.filesSearched;
    FileScan f{s, {info.name, info.kind, info.modified, {}, false}, 0, false, {}};
    auto scanned = scan_file(fd, f);
    ::close(fd);
    if (!scanned) return std::unexpected(scanned.error());
    if (s.budget == 0) s.result.truncated = true;
    if (!f.file.matches.empty()) s.result.files.push_back(std::move(f.file));
  }
  return s.result;
}

}  // namespace session_log
