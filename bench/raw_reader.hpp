#pragma once
// The anchor of the output benches: the plainest reader of a pseudo-terminal, blocking reads
// of 64 KiB and nothing else. Returns the bytes read until the end of the output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/pty.hpp"

inline std::size_t raw_read_to_end(platform::PtyChild& child) {
  const int fd = child.master_fd();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<char> buf(65536);
  std::size_t bytes = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) bytes += static_cast<std::size_t>(n);
  return bytes;
}
