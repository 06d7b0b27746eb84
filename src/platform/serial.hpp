#pragma once
// Serial ports on termios: the ttys of sysfs that have a device behind them, and opening one
// for a session with its line settings, exclusively (a tty, unlike a COM port, is not
// exclusive by itself).
#include <termios.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::serial {

enum class Parity { None, Odd, Even };
enum class Flow { None, Software, Hardware };

struct Line {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  Parity parity = Parity::None;
  uint8_t stop_bits = 1;
  Flow flow = Flow::None;
};

struct PortInfo {
  enum class Kind { Usb, Pci, Bluetooth, Unknown };
  std::string name;  // the path in /dev
  Kind kind = Kind::Unknown;
  std::optional<std::string> product, manufacturer;  // USB only
};

// The environment variable that points the lister at another sysfs root (tests only).
inline constexpr const char* kSysfsRootVariable = "QUENVEL_SYSFS_ROOT";

// The ports under <root>/class/tty, in the order the folder lists them.
std::expected<std::vector<PortInfo>, std::string> list_ports();

// The framing and flow control of `line` set on `t` (raw mode, CLOCAL|CREAD, 100 ms reads).
void apply_line(termios& t, const Line& line);

struct OpenError {
  int code = 0;             // errno
  std::string description;  // the system's text
};

// An open port; the descriptor closes with the object.
class Port {
 public:
  Port() = default;
  explicit Port(int fd) : fd_(fd) {}
  ~Port();
  Port(Port&& o) noexcept;
  Port& operator=(Port&& o) noexcept;

  // Opens without waiting for carrier, takes the port exclusively and sets the line.
  static std::expected<Port, OpenError> open(const std::string& path, const Line& line);
  std::expected<Port, OpenError> duplicate() const;
  int fd() const { return fd_; }
  // Lets another open take the port at once, while this descriptor is still open.
  void release_exclusive() const;

 private:
  int fd_ = -1;
};

// One wait of at most `timeout_ms` for bytes, or for `wake_fd` to become readable.
struct ReadResult {
  enum class Status { Data, Idle, Woken, Failed };
  Status status = Status::Idle;
  std::size_t n = 0;
  std::string error;  // Failed: the system's description
};
ReadResult read(int fd, int wake_fd, char* buf, std::size_t size, int timeout_ms);

// Writes all bytes, then waits until they have gone out (never discards them).
bool write_all(int fd, std::string_view bytes);

// Any rate from 50 to 4,000,000: a standard one through cfsetspeed, else an exact one.
bool set_speed(int fd, termios& t, uint32_t baud);

}  // namespace platform::serial
