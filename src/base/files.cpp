/*
 * Reads a whole file into memory in blocks of up to 64 KiB, and returns a failed system call's
 * errno instead of throwing.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace files {

std::expected<std::string, int> read_whole(const std::filesystem::path& path, uintmax_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Saved before the close, which may overwrite errno. A total equal to `limit` still passes.
    int err = n < 0 ? errno : out.size() + size_t(n) > limit ? EFBIG : 0;
    if (err) {
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace files
