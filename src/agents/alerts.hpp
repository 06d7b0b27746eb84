#pragma once
// Agent alerts posted to chat and push services (ntfy, webhooks, Slack, Discord) for the page,
// which a browser could not reach itself: one POST with a small body and at most two headers,
// over https:// or http://, never following a redirect, under a 10-second limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell { class Registrar; }

namespace agent_alerts {

inline constexpr std::size_t kMaxUrl = 2048;
inline constexpr std::size_t kMaxBody = 16384;
inline constexpr std::size_t kMaxHeaders = 2;
inline constexpr std::size_t kMaxHeaderValue = 1024;
inline constexpr std::chrono::milliseconds kTimeLimit{10'000};

inline constexpr const char* kTimedOut = "The alert timed out";
inline constexpr const char* kNoConnection = "Couldn't connect to the alert service";
inline constexpr const char* kNotSent = "The alert couldn't be sent";

struct AlertPost {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct AlertResponse {
  long status = 0;
  std::optional<uint64_t> retry_after;
};

// The first limit the post breaks, as the text the page shows; none when it may go.
std::optional<std::string> check(const AlertPost& post);

// Seconds from a Retry-After value: visible ASCII and tabs, trimmed an optional "+" and
// digits that fit in 64 bits; anything else (a date among them) is none.
std::optional<uint64_t> retry_after(std::string_view value);

// The post, checked first; any status the service answers is a result.
std::expected<AlertResponse, std::string> post(const AlertPost& post, std::chrono::milliseconds limit = kTimeLimit);

void register_commands(shell::Registrar& r);

}  // namespace agent_alerts
