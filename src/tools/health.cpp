/*
 * Checks a process id before a kill, and afterwards turns the kill script's text into success or
 * an error. The reader finds the exit code line, parses its number and, when that is not zero,
 * builds the error from the other lines. Nothing is kept between calls.
 */
#include "tools/health.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace health {

namespace {

constexpr const char* kUnexpected = "Unexpected response from the server";
constexpr std::string_view kCodeMark = "@@code:";

// An optional sign, then digits, within the signed 32-bit range.
std::optional<int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked at each digit, so a long run of digits cannot overflow v. The bound is one above the
    // maximum to let -2147483648 through; +2147483648 passes here but is refused after the sign is
    // applied.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

std::expected<void, std::string> check_kill_target(uint32_t pid) {
  if (pid < 2 || pid > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return std::unexpected(kCannotStop);
  return {};
}

std::expected<void, std::string> kill_result(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = output.find('\n', start);
    lines.push_back(text::trim(output.substr(start, nl == std::string_view::npos ? nl : nl - start)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::optional<std::string_view> mark;
  // Searched from the end because the script prints its code last: an earlier line of kill's own
  // output that starts with the mark is not taken for it.
  for (auto it = lines.rbegin(); it != lines.rend() && !mark; ++it)
    if (it->starts_with(kCodeMark)) mark = *it;
  if (!mark) return std::unexpected(kUnexpected);
  const auto code = parse_i32(text::trim(mark->substr(kCodeMark.size())));
  if (!code) return std::unexpected(kUnexpected);
  if (*code == 0) return {};
  std::string message;
  for (auto l : lines) {
    if (l.empty() || l.starts_with(kCodeMark)) continue;
    if (!message.empty()) message += ' ';
    message += l;
  }
  // A silent failure still gets a text: "\n@@code:1\n" leaves no message lines and gives "kill
  // failed (exit code 1)".
  if (message.empty()) return std::unexpected("kill failed (exit code " + std::to_string(*code) + ")");
  return std::unexpected(message);
}

}  // namespace health
