/*
 * Cuts an agent's output into lines and turns each into a message, a log line or a note of dropped
 * bytes. LineFramer keeps an unfinished line between pushes, and finish hands out what is left
 * when the output ends. Once the unfinished part passes kMaxHeldLine, it is discarded and its
 * bytes are only counted up to the next line feed.
 */
#include "agents/acp_frame.hpp"

#include "base/json_read.hpp"
#include "base/text.hpp"

namespace acp {

std::string cut_log_line(std::string_view text) {
  if (text.size() <= kMaxLogLine) return std::string(text);
  // If the limit falls inside a three-byte character, that whole character is left out. The
  // ellipsis is added on top of the limit.
  std::size_t end = kMaxLogLine;
  // Back to the first byte of the character that crosses the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "\xE2\x80\xA6";
  return out;
}

std::string dropped_line(uint64_t bytes) {
  return "(dropped a " + std::to_string(bytes) + " byte line from the agent)";
}

namespace {

// The frame of one line into `out`; false for a line that makes none.
bool parse_into(std::string_view bytes, Frame& out) {
  // A byte order mark would hide the opening brace from the test below.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::string decoded = text::lossy_utf8(bytes);
  const std::string_view t = text::trim(decoded);
  if (t.empty()) return false;
  if (t.front() == '{') {
    auto parsed = shell::parse_json(t);
    if (parsed && parsed->is_object()) {
      out = MessageFrame{std::move(*parsed)};
      return true;
    }
  }
  out = LogFrame{cut_log_line(t)};
  return true;
}

void append_line(std::vector<Frame>& out, std::string_view line) {
  Frame f;
  if (parse_into(line, f)) out.push_back(std::move(f));
}

}  // namespace

std::optional<Frame> parse_line(std::string_view bytes) {
  Frame f;
  if (!parse_into(bytes, f)) return std::nullopt;
  return f;
}

// Pushing "a\nb" and then "c\n" gives "a" first and "bc" second.
std::vector<Frame> LineFramer::push(std::string_view bytes) {
  std::vector<Frame> out;
  for (;;) {
    const auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) break;
    const auto piece = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    if (dropping_) {
      out.emplace_back(std::in_place_type<DroppedFrame>, DroppedFrame{dropped_ + piece.size()});
      dropping_ = false;
      dropped_ = 0;
      continue;
    }
    if (held_.empty()) {
      append_line(out, piece);
      continue;
    }
    held_.append(piece);
    std::string line = std::exchange(held_, {});
    append_line(out, line);
  }
  if (dropping_) {
    dropped_ += bytes.size();
  } else if (!bytes.empty()) {
    held_.append(bytes);
    if (held_.size() > kMaxHeldLine) {
      dropping_ = true;
      dropped_ = held_.size();
      // Swapping gives the memory back, which clear need not do.
      std::string().swap(held_);
    }
  }
  return out;
}

// A last line without a line feed still counts; with nothing held there is no frame.
std::optional<Frame> LineFramer::finish() {
  std::optional<Frame> out;
  if (dropping_) out = DroppedFrame{dropped_};
  else out = parse_line(held_);
  dropping_ = false;
  dropped_ = 0;
  std::string().swap(held_);
  return out;
}

}  // namespace acp
