#pragma once
// The three commands that carry raw bytes: the target's id comes from one header, the data is
// the call's whole body. The header is read first, then the body is checked to be bytes.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "shell/dispatcher.hpp"

namespace shell {

struct RawHeader {
  std::string_view name;     // lower-case header name
  std::string_view missing;  // the error when it is absent or unreadable
};

inline constexpr RawHeader kSessionIdHeader{"x-session-id", "Missing x-session-id"};
inline constexpr RawHeader kSaveIdHeader{"x-save-id", "Missing x-save-id"};
inline constexpr RawHeader kTransferIdHeader{"x-transfer-id", "Missing transfer id"};
inline constexpr std::string_view kExpectedRawBytes = "Expected raw bytes";

// Visible ASCII (space to "~") and tab only.
bool readable_header_value(std::string_view v);

// The id from the call's header; an empty value is an empty id.
std::expected<std::string, std::string> read_raw_target(const CommandCall& call,
                                                        const RawHeader& header);

// The id and the bytes handed to a raw-byte command's body.
struct RawInput {
  std::string id;
  std::string bytes;
};
// The input lives in the command's task until the handler's answer; take it by reference
// (g++ 12 mishandles by-value parameters of coroutine lambdas).
using RawHandler = std::function<boost::asio::awaitable<CommandResult>(CommandCall&, RawInput&)>;

// An asynchronous command that reads its header and its bytes before `handler` runs.
Command raw_command(std::string name, RawHeader header, RawHandler handler);

}  // namespace shell
