/*
 * Sorts failures from Asio error codes, system errno values and libssh's error text into the one
 * ErrorCode list. Both classifiers hand a system error number to the same errno table, so a
 * refused connection gets the same class by either road. What nothing recognises ends as other;
 * dns, cancelled, host_key_changed and the two auth classes are not produced here and have to come
 * from callers. The rest turns a class into its name for JSON and a channel refusal into a named
 * reason.
 */
#include "sshclient/error.hpp"

#include <cerrno>

#include <boost/asio/error.hpp>

namespace sshclient {

std::string_view to_string(ErrorCode c) {
  switch (c) {
    case ErrorCode::auth_failed: return "auth_failed";
    case ErrorCode::auth_cancelled: return "auth_cancelled";
    case ErrorCode::host_key_changed: return "host_key_changed";
    case ErrorCode::host_key_rejected: return "host_key_rejected";
    case ErrorCode::host_unreachable: return "host_unreachable";
    case ErrorCode::dns: return "dns";
    case ErrorCode::timeout: return "timeout";
    case ErrorCode::refused: return "refused";
    case ErrorCode::network_lost: return "network_lost";
    case ErrorCode::cancelled: return "cancelled";
    case ErrorCode::other: return "other";
  }
  // Reached only by a value from outside the enum; with no default above, a compiler can warn when
  // a new class has no name.
  return "other";
}

namespace {
ErrorCode from_errno(int e) {
  switch (e) {
    case ECONNREFUSED: return ErrorCode::refused;
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENETDOWN:
    case EPIPE: return ErrorCode::network_lost;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EADDRNOTAVAIL: return ErrorCode::host_unreachable;
    case ETIMEDOUT: return ErrorCode::timeout;
    default: return ErrorCode::other;
  }
}
}  // namespace

ErrorCode from_io_error(const boost::system::error_code& ec) {
  if (!ec) return ErrorCode::other;
  // Asio reports an early end of stream as eof in its own category.
  if (ec == boost::asio::error::eof) return ErrorCode::network_lost;
  // Errno numbers have their meaning only in these two categories; a value from another one must
  // not go through the table.
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category())
    return from_errno(ec.value());
  return ErrorCode::other;
}

ErrorCode from_library_error(int error_code, std::string_view text, int os_errno) {
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  // A system error number is exact, so it settles the class before the text is searched. After it
  // the order decides: a text with both "timed out" and "disconnected" is a timeout.
  if (os_errno != 0) return from_errno(os_errno);
  if (has("Timeout") || has("timeout") || has("timed out")) return ErrorCode::timeout;
  if (has("Received SSH_MSG_DISCONNECT") || has("Socket error: disconnected") ||
      has("Connection closed") || has("disconnected") || has("Remote host closed"))
    return ErrorCode::network_lost;
  if (has("signature") && has("verif")) return ErrorCode::host_key_rejected;
  if (has("Connection refused")) return ErrorCode::refused;
  if (has("Connection reset") || has("Broken pipe")) return ErrorCode::network_lost;
  if (has("No route to host") || has("Network is unreachable")) return ErrorCode::host_unreachable;
  (void)error_code;  // SSH_FATAL or SSH_REQUEST_DENIED carry no class of their own
  return ErrorCode::other;
}

nlohmann::json ConnectError::to_json() const {
  return nlohmann::json{{"code", std::string(to_string(code))}, {"message", message}};
}

std::string refusal_reason(const std::string& error) {
  auto p = error.find("error (");
  if (p == std::string::npos) return error;
  auto close = error.find(')', p);
  // The 7 skips "error (". So "error (9) odd" becomes "Other(9): odd", while "error (2) odd" is
  // just ConnectFailed. With no closing bracket the whole rest is the code.
  auto code = error.substr(p + 7, close == std::string::npos ? std::string::npos : close - (p + 7));
  auto desc = close == std::string::npos ? std::string() : error.substr(close + 1);
  while (!desc.empty() && desc.front() == ' ') desc.erase(0, 1);
  if (code == "1") return "AdministrativelyProhibited";
  if (code == "2") return "ConnectFailed";
  if (code == "3") return "UnknownChannelType";
  if (code == "4") return "ResourceShortage";
  return "Other(" + code + ")" + (desc.empty() ? "" : ": " + desc);
}

}  // namespace sshclient
