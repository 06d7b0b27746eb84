/*
 * Finds serial ports in sysfs and drives an opened one through termios. list_ports resolves each
 * tty to its device and lets classify name the bus behind it. Port::open takes the descriptor
 * exclusively, then applies the framing and the speed, and only then makes it blocking. read and
 * write_all work on plain descriptors, so they serve a Port and its duplicates alike; those share
 * one open file description and with it the lock.
 */
#include "platform/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace platform::serial {

bool set_exact_speed(int fd, uint32_t baud);  // serial_speed.cpp

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_attribute(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  auto target = fs::read_symlink(dir / "subsystem", ec);
  // The target is not resolved, as only its last component matters: "../../../bus/usb" gives
  // "usb".
  return ec ? std::string() : target.filename().string();
}

// What the device is, from the first USB device or PCI function above it.
void classify(PortInfo& port, const fs::path& device, const fs::path& top) {
  if (port.name.starts_with("/dev/rfcomm")) {
    port.kind = PortInfo::Kind::Bluetooth;
    return;
  }
  // The walk ends at top or, should the device lie outside it, at the root folder, which is its
  // own parent.
  for (fs::path p = device; p != top && p.has_relative_path(); p = p.parent_path()) {
    // A USB interface also has the subsystem usb but no idVendor, so the walk climbs past it to
    // the device that carries the product texts.
    if (subsystem_of(p) == "usb" && fs::exists(p / "idVendor")) {
      port.kind = PortInfo::Kind::Usb;
      port.product = read_attribute(p / "product");
      port.manufacturer = read_attribute(p / "manufacturer");
      return;
    }
  }
  // Runs only when no USB device was found: a USB adapter often sits below a PCI host controller
  // and would match here too.
  for (fs::path p = device; p != top && p.has_relative_path(); p = p.parent_path())
    if (subsystem_of(p) == "pci") {
      port.kind = PortInfo::Kind::Pci;
      return;
    }
}

std::string errno_text(int code) { return std::system_category().message(code); }

struct Rate {
  uint32_t baud;
  speed_t code;
};
// cfsetspeed is given the termios constant, not the number. A rate missing here, such as 250000,
// goes to set_exact_speed.
constexpr std::array<Rate, 30> kStandardRates{{
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

}  // namespace

std::expected<std::vector<PortInfo>, std::string> list_ports() {
  const char* env = std::getenv(kSysfsRootVariable);
  const fs::path root = env && *env ? fs::path(env) : fs::path("/sys");
  std::error_code ec;
  // classify compares this with the parents of a canonical path, so links in the root have to be
  // resolved as well.
  const fs::path top = fs::weakly_canonical(root, ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return std::unexpected(ec.message());
  // Sorted as text, so ttyS10 comes before ttyS2.
  std::sort(entries.begin(), entries.end());
  std::vector<PortInfo> ports;
  for (const auto& entry : entries) {
    std::error_code dev_ec;
    const fs::path device = fs::canonical(entry / "device", dev_ec);
    if (dev_ec) continue;  // a virtual terminal, a pseudo-terminal: no device behind it
    const std::string tty = entry.filename().string();
    // The 8250 driver registers placeholders for UARTs that are not there.
    if (tty.starts_with("ttyS") && read_attribute(entry / "type").value_or("0") == "0") continue;
    PortInfo port{"/dev/" + tty, PortInfo::Kind::Unknown, std::nullopt, std::nullopt};
    classify(port, device, top);
    ports.push_back(std::move(port));
  }
  return ports;
}

void apply_line(termios& t, const Line& line) {
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  // Cleared first because the lines below only add bits; what the port was set to before would
  // otherwise remain. Seven data bits with even parity end as CS7 and PARENB, without PARODD.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (line.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (line.parity != Parity::None) t.c_cflag |= PARENB;
  if (line.parity == Parity::Odd) t.c_cflag |= PARODD;
  if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (line.flow == Flow::Hardware) t.c_cflag |= CRTSCTS;
  if (line.flow == Flow::Software) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;  // tenths of a second
}

bool set_speed(int fd, termios& t, uint32_t baud) {
  auto it = std::find_if(kStandardRates.begin(), kStandardRates.end(),
                         [&](const Rate& r) { return r.baud == baud; });
  if (it != kStandardRates.end()) return cfsetspeed(&t, it->code) == 0 && tcsetattr(fd, TCSANOW, &t) == 0;
  // The exact rate goes last, since tcsetattr also writes the speed held in t and would overwrite
  // it.
  return tcsetattr(fd, TCSANOW, &t) == 0 && set_exact_speed(fd, baud);
}

Port::~Port() {
  if (fd_ >= 0) ::close(fd_);
}
Port::Port(Port&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
Port& Port::operator=(Port&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::expected<Port, OpenError> Port::open(const std::string& path, const Line& line) {
  auto fail = [] {
    // errno is saved before building the text or closing the descriptor can change it.
    const int e = errno;
    return std::unexpected(OpenError{e, errno_text(e)});
  };
  // Non-blocking for the open only: a line without carrier must not hold it up.
  Port port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (port.fd_ < 0) return fail();
  // TIOCEXCL alone lets root through; the lock holds for every process that takes it.
  if (ioctl(port.fd_, TIOCEXCL) != 0) return fail();
  if (flock(port.fd_, LOCK_EX | LOCK_NB) != 0) return fail();
  termios t{};
  if (tcgetattr(port.fd_, &t) != 0) return fail();
  apply_line(t, line);
  if (!set_speed(port.fd_, t, line.baud)) return fail();
  // VMIN and VTIME take effect only on a blocking descriptor: from here a read without bytes
  // returns 0 after about 100 ms instead of failing with EAGAIN.
  const int flags = fcntl(port.fd_, F_GETFL);
  if (flags < 0 || fcntl(port.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail();
  return port;
}

std::expected<Port, OpenError> Port::duplicate() const {
  // The copy refers to the same open file description, so closing one of the two keeps the flock
  // until the other is closed as well.
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    const int e = errno;
    return std::unexpected(OpenError{e, errno_text(e)});
  }
  return Port(fd);
}

// The lock belongs to the shared description, so this gives it up for the duplicates too.
void Port::release_exclusive() const {
  if (fd_ < 0) return;
  (void)flock(fd_, LOCK_UN);
  (void)ioctl(fd_, TIOCNXCL);
}

ReadResult read(int fd, int wake_fd, char* buf, std::size_t size, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return {};
    return {ReadResult::Status::Failed, 0, errno_text(errno)};
  }
  if (ready == 0) return {};
  // A wake-up wins over waiting bytes, which stay queued for a later call. wake_fd is not read
  // here, so clearing it is up to the caller.
  if (wake_fd >= 0 && fds[1].revents) return {ReadResult::Status::Woken, 0, {}};
  const short ev = fds[0].revents;
  if (ev & POLLNVAL) return {ReadResult::Status::Failed, 0, errno_text(EBADF)};
  const ssize_t n = ::read(fd, buf, size);
  // Bytes are handed over even when poll also reported a hang-up; the failure comes from a later
  // call that finds nothing left to read.
  if (n > 0) return {ReadResult::Status::Data, static_cast<std::size_t>(n), {}};
  if (n < 0 && errno != EAGAIN && errno != EINTR) return {ReadResult::Status::Failed, 0, errno_text(errno)};
  // A tty whose other end went away reads 0 bytes at once, forever: the hang-up is the end.
  if (ev & (POLLHUP | POLLERR)) return {ReadResult::Status::Failed, 0, errno_text(EIO)};
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A duplicate may have been switched to non-blocking. The wait is capped at 100 ms, after
        // which the write is simply tried again.
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return tcdrain(fd) == 0;
}

}  // namespace platform::serial
