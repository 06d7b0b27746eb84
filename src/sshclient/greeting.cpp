/*
 * Screens the first bytes of a stream. One step splits the unread head into lines to discard and
 * the identification, keeping its tallies in Before from call to call; another judges the packet
 * length that follows. The socket query turns such offsets into positions in the TCP stream, which
 * shows how far reading has gone.
 */
#include "sshclient/greeting.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace sshclient::greeting {

Look look(std::string_view head, Before& before) {
  Look out;
  std::size_t pos = 0;
  while (!out.banner_end && !out.fault) {
    const auto nl = head.find('\n', pos);
    if (nl == std::string_view::npos) break;
    const auto line = head.substr(pos, nl + 1 - pos);
    // The tail of a line partly read away can't be the identification, even if it starts with
    // "SSH-". For "hi\r\nSSH-2.0-x\r\n" the first line moves pos to 4 and the second sets
    // banner_end to 15, so take is 4.
    if (!before.mid_line && line.starts_with("SSH-")) {
      out.banner_end = nl + 1;
      break;
    }
    before.mid_line = false;
    ++before.lines;
    before.bytes += line.size();
    pos = nl + 1;
    if (before.lines > kMaxLinesBefore)
      out.fault = "it sent more than " + std::to_string(kMaxLinesBefore) + " lines before its SSH banner";
  }
  if (!out.banner_end && !out.fault && pos < head.size()) {
    const auto rest = head.substr(pos);
    const auto start = rest.substr(0, 4);
    // A shorter head counts too: "SS" may still become "SSH-", so it stays unread.
    if (!before.mid_line && std::string_view("SSH-").starts_with(start)) {
      out.banner_begun = true;
    } else {
      // Part of a line libssh would skip: read away now, so that only new bytes wake us.
      before.bytes += rest.size();
      before.mid_line = true;
      pos = head.size();
    }
  }
  if (!out.fault && before.bytes > kMaxBytesBefore)
    out.fault = "it sent more than " + std::to_string(kMaxBytesBefore) + " bytes before its SSH banner";
  out.take = pos;
  return out;
}

std::optional<std::string> packet_fault(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  // Big-endian: 00 00 05 DC is 1500. The cast stops bytes from 0x80 up from sign-extending over
  // the others.
  for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<unsigned char>(bytes[i]);
  if (n <= kMaxPacket) return std::nullopt;
  return "it sent a packet of " + std::to_string(n) + " bytes, more than the " + std::to_string(kMaxPacket) +
         " SSH allows";
}

std::optional<std::uint64_t> read_position(int fd) {
  // Two looks at the received count around the unread count: equal, nothing came between.
  for (int tries = 0; tries < 4; ++tries) {
    tcp_info a{}, b{};
    socklen_t la = sizeof a, lb = sizeof b;
    int waiting = 0;
    // A kernel may fill in a shorter tcp_info; la tells whether the field was written.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &a, &la) != 0 ||
        la < offsetof(tcp_info, tcpi_bytes_received) + sizeof a.tcpi_bytes_received)
      return std::nullopt;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) return std::nullopt;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &b, &lb) != 0) return std::nullopt;
    if (a.tcpi_bytes_received == b.tcpi_bytes_received) return a.tcpi_bytes_received - static_cast<std::uint64_t>(waiting);
  }
  // Also none when bytes kept arriving through all four tries.
  return std::nullopt;
}

}  // namespace sshclient::greeting
