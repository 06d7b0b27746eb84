// Exact line speeds through termios2: the kernel's own header, which cannot share a file with
// <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace platform::serial {

bool set_exact_speed(int fd, uint32_t baud) {
  struct termios2 t2 {};
  if (ioctl(fd, TCGETS2, &t2) != 0) return false;
  t2.c_cflag &= ~CBAUD;
  t2.c_cflag |= BOTHER;
  t2.c_ispeed = baud;
  t2.c_ospeed = baud;
  t2.c_cflag &= ~(CBAUD << IBSHIFT);
  t2.c_cflag |= BOTHER << IBSHIFT;
  return ioctl(fd, TCSETS2, &t2) == 0;
}

}  // namespace platform::serial
