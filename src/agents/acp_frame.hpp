#pragma once
// What an agent writes, cut into lines: a JSON object per line is a message, anything else a log
// line. Pure functions over bytes, so that every chunking of the same output gives the same
// frames.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace acp {

// The unfinished line held between chunks; a longer one is counted and dropped.
inline constexpr std::size_t kMaxHeldLine = 33554432;
// Log lines are cut to this many bytes, on a character boundary, then "…".
inline constexpr std::size_t kMaxLogLine = 2000;

struct MessageFrame {
  nlohmann::json message;  // always an object
};
struct LogFrame {
  std::string line;
};
struct DroppedFrame {
  uint64_t bytes = 0;
};
using Frame = std::variant<MessageFrame, LogFrame, DroppedFrame>;

// At most one frame for one line (without its line feed).
std::optional<Frame> parse_line(std::string_view bytes);

// `text` (valid UTF-8) of at most kMaxLogLine bytes, cut before a character that would cross
// the limit and followed by "…" when it was cut.
std::string cut_log_line(std::string_view text);

// The log line of a dropped frame.
std::string dropped_line(uint64_t bytes);

class LineFramer {
 public:
  // The frames of every line the bytes complete, in order.
  std::vector<Frame> push(std::string_view bytes);
  // The frame of what is left (a last line without its line feed); the framer is left empty.
  std::optional<Frame> finish();
  std::size_t held() const { return held_.size(); }

 private:
  bool dropping_ = false;
  uint64_t dropped_ = 0;
  std::string held_;
};

}  // namespace acp
