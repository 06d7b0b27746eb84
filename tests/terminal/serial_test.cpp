// Serial sessions: the checks and messages by their tables, the port list over a made-up sysfs
// tree, and sessions of the served core on socat pseudo-terminal pairs as stand-in lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/daemon.hpp"
#include "peers/tools.hpp"
#include "terminal/serial.hpp"
#include "support/event_log.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::serial::Flow;
using platform::serial::Parity;
using testsupport::ServedCore;

TEST(SerialSettings, AreCheckedInOrderWithTheirMessages) {
  struct Case {
    uint32_t baud;
    std::optional<uint8_t> data;
    std::optional<std::string> parity;
    std::optional<uint8_t> stop;
    std::optional<std::string> flow;
    std::string error;  // empty: accepted
  };
  // Rows with several bad values fix the order of the checks: rate, data bits, parity, stop bits,
  // flow control. The first row is wrong in all five and reports the rate. The third differs only
  // in having 50, the lowest accepted rate, and reports the data bits. Words are matched exactly,
  // so "Even" and "Hardware" are refused.
  const std::vector<Case> cases = {
      {49, 4, "Even", 0, "x", "Unsupported baud rate: 49"},
      {4'000'001, {}, {}, {}, {}, "Unsupported baud rate: 4000001"},
      {50, 4, "Even", 0, "x", "Unsupported data bits: 4"},
      {4'000'000, 9, {}, {}, {}, "Unsupported data bits: 9"},
      {9600, 5, "Even", 0, "x", "Unsupported parity: Even"},
      {9600, 8, "odd", 0, "x", "Unsupported stop bits: 0"},
      {9600, 8, "none", 3, {}, "Unsupported stop bits: 3"},
      {9600, 8, "none", 2, "Hardware", "Unsupported flow control: Hardware"},
      {9600, {}, {}, {}, {}, ""},
      {115200, 7, "even", 2, "hardware", ""},
  };
  for (const auto& c : cases) {
    auto r = serial::line_settings(c.baud, c.data, c.parity, c.stop, c.flow);
    // An accepted row yields the empty string, so one comparison covers both outcomes and also
    // fails when bad settings are let through.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.baud;
  }
  // With only a rate given, the rest falls back to eight data bits, no parity, one stop bit and no
  // flow control.
  auto d = *serial::line_settings(9600, {}, {}, {}, {});
  EXPECT_EQ(d.data_bits, 8);
  EXPECT_EQ(d.parity, Parity::None);
  EXPECT_EQ(d.stop_bits, 1);
  EXPECT_EQ(d.flow, Flow::None);
}

TEST(SerialSettings, FramingOnTheTerminalFlags) {
  // Bits in set must be on afterwards and bits in clear must be off. The input flags are compared
  // as a whole, so iset lists all that may remain of the three that are checked.
  struct Case {
    platform::serial::Line line;
    tcflag_t set, clear;  // c_cflag bits
    tcflag_t iset;        // c_iflag bits
  };
  const std::vector<Case> cases = {
      {{9600, 8, Parity::None, 1, Flow::None}, CS8 | CLOCAL | CREAD, PARENB | CSTOPB | CRTSCTS, 0},
      {{9600, 7, Parity::Even, 2, Flow::Hardware}, CS7 | PARENB | CSTOPB | CRTSCTS, PARODD, 0},
      {{9600, 5, Parity::Odd, 1, Flow::Software}, CS5 | PARENB | PARODD, CSTOPB | CRTSCTS, IXON | IXOFF},
      {{9600, 6, Parity::None, 1, Flow::None}, CS6, PARENB, 0},
  };
  for (const auto& c : cases) {
    termios t{};
    // Starting from flags that are already on shows that apply_line also clears what the new
    // settings don't ask for, and doesn't merely add bits.
    t.c_cflag = PARENB | PARODD | CSTOPB | CRTSCTS | CS8;  // what a previous user left
    t.c_iflag = IXON | ICRNL;
    t.c_lflag = ECHO | ICANON;
    platform::serial::apply_line(t, c.line);
    // The character size is a field of several bits, so the whole field goes into the mask. On
    // Linux CS8 contains the bit of CS7, and masking with the expected bits alone would accept
    // eight data bits where seven were asked for.
    EXPECT_EQ(t.c_cflag & (CSIZE | c.set), c.set) << int(c.line.data_bits);
    EXPECT_EQ(t.c_cflag & c.clear, 0u) << int(c.line.data_bits);
    // ICRNL must be off in every row, or a carriage return from the device would arrive as a
    // newline.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), c.iset) << int(c.line.data_bits);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    // With no minimum count and a timer of one tenth of a second, a read on a quiet line returns
    // empty after 100 ms instead of blocking for good. These two values work this way only with
    // ICANON off, as checked above.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 1);
  }
}

TEST(SerialSettings, OpenFailureMessages) {
  const std::string p = "/dev/ttyUSB0";
  const std::string missing = p + " wasn't found. Check that the device is plugged in.";
  const std::string busy = p + " is in use by another program, or you don't have access to it.";
  // The system's text, here "x", doesn't appear in this message or the busy one. Only the error
  // number decides which is used.
  for (int e : {ENOENT, ENODEV, ENXIO}) EXPECT_EQ(serial::open_error(p, {e, "x"}), missing) << e;
  for (int e : {EACCES, EPERM, EBUSY, EWOULDBLOCK}) EXPECT_EQ(serial::open_error(p, {e, "x"}), busy) << e;
  // An error number outside both groups falls through to a general message that passes the
  // system's text on.
  EXPECT_EQ(serial::open_error(p, {ENOTTY, "Inappropriate ioctl for device"}),
            "Couldn't open /dev/ttyUSB0: Inappropriate ioctl for device");
}

namespace {

// A sysfs tree as the kernel lays it out for the kinds of ports, under a scratch root.
struct FakeSysfs {
  fs::path root = testsupport::scratch_dir("sysfs");
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  // The added newline matches the kernel's attribute files, so the code that reads them has to
  // strip it. The descriptions expected below have none.
  void attr(const fs::path& at, const std::string& text) { peers::write_file(at, text + "\n", 0644); }
  // Makes a device directory whose "subsystem" link ends in the name of its bus, which is how a
  // reader learns what kind of device it is. Call it once per path: creating the link a second
  // time throws. For several ports on one device, keep the returned path, as the test does with
  // platform_uart.
  fs::path device(const std::string& path, const std::string& subsystem) {
    fs::path d = root / "devices" / path;
    fs::create_directories(d);
    fs::create_directories(root / "bus" / subsystem);
    link(d / "subsystem", root / "bus" / subsystem);
    return d;
  }
  // Without a device no link is made, as with a virtual console, and without a type the file is
  // missing altogether, which isn't the same as a type of "0".
  void tty(const std::string& name, const std::optional<fs::path>& dev, const std::string& type = "") {
    fs::path t = root / "class" / "tty" / name;
    fs::create_directories(t);
    if (dev) link(t / "device", *dev);
    if (!type.empty()) attr(t / "type", type);
  }
};

}  // namespace

TEST(SerialPorts, ListedFromSysfsInNaturalOrder) {
  FakeSysfs s;
  const fs::path pci = s.device("pci0000:00/0000:00:14.0", "pci");
  // A USB adapter: the tty's device is the usb-serial port below the interface.
  fs::path usb = s.device("pci0000:00/0000:00:14.0/usb1/1-2", "usb");
  // The vendor id marks the directory that stands for the USB device itself. The port's own device
  // lies two levels below it here and one level below it for ttyACM0, so the lookup has to climb
  // until it finds this file.
  s.attr(usb / "idVendor", "0403");
  s.attr(usb / "product", "USB Serial Device");
  s.attr(usb / "manufacturer", "Microsoft");
  s.device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb");
  s.tty("ttyUSB10", s.device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB10", "usb-serial"));
  // A modem class device: the interface itself, its device with only a manufacturer.
  fs::path acm = s.device("pci0000:00/0000:00:14.0/usb1/1-3", "usb");
  s.attr(acm / "idVendor", "2341");
  s.attr(acm / "manufacturer", "Arduino");
  s.tty("ttyACM0", s.device("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "usb"));
  // Has a vendor id but neither a product nor a manufacturer, so its description is the bare
  // "USB".
  fs::path bare = s.device("pci0000:00/0000:00:14.0/usb1/1-4", "usb");
  s.attr(bare / "idVendor", "1234");
  s.tty("ttyUSB2", s.device("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0", "usb"));
  s.tty("ttyS4", s.device("pci0000:00/0000:00:16.3", "pci"), "4");
  const fs::path platform_uart = s.device("platform/serial8250", "platform");
  // A UART on the platform bus is listed with no description, while the one on the PCI bus above
  // is called "Built-in".
  s.tty("ttyS0", platform_uart, "4");
  s.tty("ttyS1", platform_uart, "0");  // a placeholder without a UART
  s.tty("rfcomm0", s.device("virtual/bluetooth/hci0", "bluetooth"));
  // This entry and the next have no device behind them and must not show up in the list.
  s.tty("tty1", std::nullopt);
  s.tty("ptmx", std::nullopt);
  (void)pci;

  ::setenv(platform::serial::kSysfsRootVariable, s.root.c_str(), 1);
  auto listed = serial::list_serial_ports();
  ::unsetenv(platform::serial::kSysfsRootVariable);
  ASSERT_TRUE(listed) << listed.error();
  // Numbers in names are compared as numbers, so ttyUSB2 comes before ttyUSB10, although plain
  // text order would put it after. Of the ten entries made above, six remain.
  EXPECT_EQ(json(*listed), json::parse(R"([
    {"name":"/dev/rfcomm0","description":"Bluetooth"},
    {"name":"/dev/ttyACM0","description":"USB: Arduino"},
    {"name":"/dev/ttyS0","description":null},
    {"name":"/dev/ttyS4","description":"Built-in"},
    {"name":"/dev/ttyUSB2","description":"USB"},
    {"name":"/dev/ttyUSB10","description":"USB: USB Serial Device, Microsoft"}])"));

  ::setenv(platform::serial::kSysfsRootVariable, (s.root / "nowhere").c_str(), 1);
  // A root that doesn't exist is an error. An empty list would wrongly tell the user that the
  // machine has no ports.
  auto failed = serial::list_serial_ports();
  ::unsetenv(platform::serial::kSysfsRootVariable);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't list serial ports: ")) << failed.error();
}

TEST(SerialPorts, NaturalOrderKeepsTheLayersOrderForEqualKeys) {
  using K = platform::serial::PortInfo::Kind;
  // "COM" has no number, and the number of COM99999999999 doesn't fit in 32 bits. Both sort ahead
  // of COM0 and keep the order in which they are given here, so the sort has to be stable.
  std::vector<platform::serial::PortInfo> ports;
  for (const char* n : {"COM10", "COM2", "COM", "COM1", "COM3", "COM99999999999", "COM0"})
    ports.push_back({n, K::Unknown, {}, {}});
  std::vector<std::string> names;
  for (const auto& e : serial::port_entries(ports)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"COM", "COM99999999999", "COM0", "COM1", "COM2", "COM3", "COM10"}));
}

namespace {

// A socat pair of pseudo-terminals: the session opens `line`, the test plays the device at `far`.
struct LinePair {
  fs::path dir = testsupport::scratch_dir("serial-pair");
  // Both paths are built from dir, so dir has to stay declared before them: members are
  // initialised in the order of their declaration.
  fs::path line = dir / "line", far = dir / "far";
  std::unique_ptr<peers::Daemon> socat;
  int far_fd = -1;
  LinePair() {
    // Raw mode without echo on both ends, so socat's terminals neither change the bytes nor send
    // them back.
    socat = std::make_unique<peers::Daemon>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + line.string(),
                                 "pty,raw,echo=0,link=" + far.string()},
        dir / "socat.log");
    // socat makes the links some time after it starts. This waits up to about 30 seconds for both,
    // since opening too early would fail.
    for (int i = 0; i < 3000 && !(fs::exists(line) && fs::exists(far)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. If the open fails, far_fd stays -1 and the test has to check it.
    far_fd = ::open(far.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~LinePair() {
    if (far_fd >= 0) ::close(far_fd);
  }
  void send(const std::string& bytes) const { EXPECT_EQ(::write(far_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Returns everything read so far, also when 30 seconds pass in silence or the line ends. Callers
  // compare the result, so a timeout shows up as a text that is too short.
  std::string read_until(const std::string& needle) const {
    std::string got;
    while (got.find(needle) == std::string::npos) {
      pollfd p{far_fd, POLLIN, 0};
      if (::poll(&p, 1, 30'000) != 1) break;
      char buf[256];
      const ssize_t n = ::read(far_fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }
};

// Values in extra replace the defaults, so {"baudRate": 250000} overrides 115200. Success comes
// back as null and a refusal as a string. A body that isn't JSON gives a discarded value instead
// of throwing, which then fails the comparison.
json open_serial(ServedCore& core, const std::string& id, const std::string& port, json extra = json::object()) {
  json args{{"sessionId", id}, {"port", port}, {"baudRate", 115200}};
  args.update(extra);
  return json::parse(core.call("create_serial_session", args.dump()).body, nullptr, false);
}

}  // namespace

TEST(SerialSession, RunsOnAPseudoTerminalLine) {
  LinePair pair;
  ASSERT_GE(pair.far_fd, 0);
  ServedCore core("serial-session");
  // Connected before the session is opened, so that none of its events can be missed.
  testsupport::EventsClient events(core.origin(), core.token());
  const std::string P = pair.line.string();

  // The spaces around the path must be trimmed, or the open would fail.
  EXPECT_EQ(open_serial(core, "s1", "  " + P + " ", {{"stopBits", 2}, {"flowControl", "none"}}), nullptr);
  // Asks the terminal itself which settings are in force while the session holds it, independent
  // of what the session reports.
  const std::string stty = peers::sh_ok("stty -F " + peers::q(P) + " -a");
  EXPECT_NE(stty.find("speed 115200 baud"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" cstopb"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" clocal"), std::string::npos) << stty;

  pair.send("hello from the device");
  EXPECT_TRUE(events.log().wait_output("s1", "hello from the device"));
  ASSERT_EQ(core.call("send_terminal_input", R"({"sessionId":"s1","data":"AT\r"})").status, 200);
  EXPECT_EQ(pair.read_until("AT\r"), "AT\r");
  // The length is given because the second byte is zero and would end the string early. The first
  // byte, FF, never occurs in valid UTF-8, so any treatment as text would change it.
  const std::string raw("\xff\x00\r\n", 4);  // raw bytes pass unchanged
  auto sent = testsupport::http("POST", core.origin() + "/ipc/send_terminal_binary",
                                {"Authorization: Bearer " + core.token(),
                                 "Content-Type: application/octet-stream", "x-session-id: s1"},
                                raw);
  EXPECT_EQ(sent.status, 200) << sent.body;
  // The newline is the last of the four bytes, so reading up to it collects them all.
  EXPECT_EQ(pair.read_until("\n"), raw);
  EXPECT_EQ(core.call("resize_pty", R"({"sessionId":"s1","cols":100,"rows":30})").body, "null");

  // The line is taken: a second session is refused, also for root.
  EXPECT_EQ(open_serial(core, "s2", P), P + " is in use by another program, or you don't have access to it.");

  // Closing frees the line at once and emits nothing; a new session takes it.
  EXPECT_EQ(core.call("close_terminal_session", R"({"sessionId":"s1"})").body, "null");
  // Linux has no B constant for 250000, so this also takes the path for custom rates. There is no
  // wait after the close: the line must be free by the time that call returns.
  EXPECT_EQ(open_serial(core, "s3", P, {{"baudRate", 250000}}), nullptr);
  pair.send("second");
  EXPECT_TRUE(events.log().wait_output("s3", "second"));

  // The device goes away: the yellow line, then exit 255.
  ::kill(pair.socat->pid(), SIGKILL);
  // With socat gone the other side of the pseudo-terminal is closed, and the session's reads fail
  // with the input/output error that the message below quotes.
  ASSERT_TRUE(events.log().wait_exit("s3"));
  EXPECT_EQ((*events.log().exit_of("s3"))["code"], 255);
  const std::string shown = events.log().output_of("s3");
  EXPECT_NE(shown.find("\r\n\x1b[33mThe serial port was disconnected (Input/output error).\x1b[0m\r\n"),
            std::string::npos)
      << shown;
  EXPECT_FALSE(events.log().exit_of("s1"));
  // The text sent after the close went to s3 alone, so s1 still shows just what arrived while it
  // was open.
  EXPECT_EQ(events.log().output_of("s1"), "hello from the device");
}

TEST(SerialSession, RefusedBeforeAndAtTheOpen) {
  ServedCore core("serial-refusals");
  const auto dir = testsupport::scratch_dir("serial-refusals-files");
  // A plain file exists and can be opened but isn't a terminal, which leads to the ioctl error
  // instead of the missing-device one.
  peers::write_file(dir / "plain", "not a tty");
  struct Case {
    json args;
    std::string error;
  };
  // The first row has a blank port and a bad rate and reports the port. The second has a bad rate
  // and a path that doesn't exist and reports the rate, so the settings are checked before
  // anything is opened.
  const std::vector<Case> cases = {
      {{{"port", "   "}, {"baudRate", 1}}, "Choose a serial port"},
      {{{"port", "/dev/none"}, {"baudRate", 49}}, "Unsupported baud rate: 49"},
      {{{"port", "/dev/ttyNONE9"}}, "/dev/ttyNONE9 wasn't found. Check that the device is plugged in."},
      {{{"port", (dir / "plain").string()}},
       "Couldn't open " + (dir / "plain").string() + ": Inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    json args{{"sessionId", "r"}, {"baudRate", 9600}};
    args.update(c.args);
    EXPECT_EQ(json::parse(core.call("create_serial_session", args.dump()).body), c.error) << args.dump();
  }
  // None of the refused starts may leave a session behind under the id they all used.
  EXPECT_EQ(json::parse(core.call("send_terminal_input", R"({"sessionId":"r","data":"x"})").body),
            "Session is not running");
}
