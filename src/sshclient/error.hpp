#pragma once
// Connection failures as the page sees them: a class from a fixed list and a sentence.
#include <cstdint>
#include <string>
#include <string_view>
#include <boost/system/error_code.hpp>

#include <nlohmann/json.hpp>

namespace sshclient {

enum class ErrorCode : uint8_t {
  auth_failed,
  auth_cancelled,
  host_key_changed,
  host_key_rejected,
  host_unreachable,
  dns,
  timeout,
  refused,
  network_lost,
  cancelled,
  other,
};

std::string_view to_string(ErrorCode c);

// The class of an operating-system I/O failure.
ErrorCode from_io_error(const boost::system::error_code& ec);

// What a libssh failure on a session means; `error_code` is ssh_get_error_code's value, `text`
// ssh_get_error's text (libssh keeps no finer kind, so the text decides the rest).
ErrorCode from_library_error(int error_code, std::string_view text, int os_errno = 0);

// The server's reason for refusing a channel, named as the protocol's codes are:
// libssh writes "Channel opening failure: channel N error (CODE) DESCRIPTION".
std::string refusal_reason(const std::string& error);

struct ConnectError {
  ErrorCode code = ErrorCode::other;
  std::string message;

  ConnectError() = default;
  ConnectError(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}
  // Plain text is always `other`.
  explicit ConnectError(std::string m) : code(ErrorCode::other), message(std::move(m)) {}

  const std::string& text() const { return message; }
  nlohmann::json to_json() const;
  bool operator==(const ConnectError&) const = default;
};

}  // namespace sshclient
