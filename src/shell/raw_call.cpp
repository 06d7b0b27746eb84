/*
 * Wraps a handler into an asynchronous command that first turns the call into an id and a byte
 * string, answering with an error if either is unusable.
 */
#include "shell/raw_call.hpp"

#include <algorithm>

namespace shell {

bool readable_header_value(std::string_view v) {
  // An empty value passes; any byte from 0x80 up, so all non-ASCII UTF-8, fails.
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

std::expected<std::string, std::string> read_raw_target(const CommandCall& call,
                                                        const RawHeader& header) {
  const std::string* v = call.header(header.name);
  if (!v || !readable_header_value(*v)) return std::unexpected(std::string(header.missing));
  if (!call.is_raw) return std::unexpected(std::string(kExpectedRawBytes));
  return *v;
}

Command raw_command(std::string name, RawHeader header, RawHandler handler) {
  Command c;
  c.name = std::move(name);
  c.kind = CommandKind::Async;
  // The header's views are copied, not their text, which must outlive the command.
  c.async = [header, handler = std::move(handler)](
                CommandCall& call) -> boost::asio::awaitable<CommandResult> {
    auto id = read_raw_target(call, header);
    if (!id) co_return command_error(id.error());
    // Moves the body out: the handler must take the bytes from `input`, not `call.raw`.
    RawInput input{std::move(*id), std::move(call.raw)};
    co_return co_await handler(call, input);
  };
  return c;
}

}  // namespace shell
