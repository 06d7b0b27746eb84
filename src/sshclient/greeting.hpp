#pragma once
// A server's first bytes, looked at before libssh reads them: lines before the identification
// within their bounds, and a first packet whose length SSH allows. A server that breaks them
// ends the connect at once instead of leaving libssh to wait for bytes that never come.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sshclient::greeting {

inline constexpr std::size_t kMaxLinesBefore = 1024;
inline constexpr std::size_t kMaxBytesBefore = 1024 * 1024;
inline constexpr std::uint32_t kMaxPacket = 256 * 1024;

// What came before the identification so far.
struct Before {
  std::size_t lines = 0, bytes = 0;
  bool mid_line = false;  // what was read away ended inside a line
};

struct Look {
  std::size_t take = 0;                   // leading bytes to read away: what libssh would skip
  std::optional<std::size_t> banner_end;  // just past the identification line, when it is here
  bool banner_begun = false;              // the head is the start of the identification, not whole yet
  std::optional<std::string> fault;       // what the server did wrong
};

// Looks at the unread head of the stream; `before` counts what was read away earlier and is
// updated for `take`.
Look look(std::string_view head, Before& before);

// The fault of a first packet whose 4 length bytes are at the start of `bytes`, if any.
std::optional<std::string> packet_fault(std::string_view bytes);

// The stream position of the socket's unread head: what the kernel received minus what waits
// unread. None when the socket is not TCP.
std::optional<std::uint64_t> read_position(int fd);

}  // namespace sshclient::greeting
