/*
 * Runs a serial port as a raw terminal session. A create request is checked, the port is opened on
 * the blocking pool with a second handle, and the session is registered; then two detached threads
 * take over. The reader turns port bytes into output events, while the writer drains the session's
 * input channel into the port. Cancelling the session's token wakes the reader, so the wake
 * descriptor, the registration and the cancel callback are set up before either thread starts. The
 * port list is also built here.
 */
#include "terminal/serial.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "terminal/rawterm.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "registry/state.hpp"
#include "terminal/term_encoding.hpp"

namespace serial {

namespace port = platform::serial;

// The JSON library finds this by argument-dependent lookup, so it has to stay in the namespace of
// SerialPortEntry. A missing description becomes an explicit null, which keeps both keys in each
// row.
void to_json(nlohmann::json& j, const SerialPortEntry& e) {
  j = nlohmann::json::object();
  j["name"] = e.name;
  j["description"] = e.description ? nlohmann::json(*e.description) : nlohmann::json(nullptr);
}

namespace {

std::optional<std::string> describe(const port::PortInfo& p) {
  switch (p.kind) {
    case port::PortInfo::Kind::Usb: {
      std::string text;
      // Joins whichever of the two is present, product first: "Bridge" and "Maker" give "USB:
      // Bridge, Maker", and with neither the text is plain "USB".
      for (const auto& part : {p.product, p.manufacturer})
        if (part) text += (text.empty() ? "" : ", ") + *part;
      return text.empty() ? std::string("USB") : "USB: " + text;
    }
    case port::PortInfo::Kind::Pci:
      return "Built-in";
    case port::PortInfo::Kind::Bluetooth:
      return "Bluetooth";
    case port::PortInfo::Kind::Unknown:
      break;
  }
  return std::nullopt;
}

// The name without its trailing digits, then those digits as a number (0 when none or too big).
std::pair<std::string_view, uint32_t> natural_key(std::string_view name) {
  std::size_t cut = name.size();
  while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') --cut;
  uint32_t number = 0;
  const std::string_view digits = name.substr(cut);
  // Fails on an empty run of digits and on one too big for 32 bits, such as 4294967296; both then
  // sort as 0.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) number = 0;
  return {name.substr(0, cut), number};
}

}  // namespace

std::vector<SerialPortEntry> port_entries(std::vector<port::PortInfo> ports) {
  std::vector<SerialPortEntry> rows;
  // The name is moved out before describe runs, which works because describe does not read the
  // name.
  for (auto& p : ports) rows.push_back({std::move(p.name), describe(p)});
  // Comparing text first and number second puts ttyUSB2 before ttyUSB10. Names with equal keys,
  // such as tty1 and tty01, keep the order they came in.
  std::stable_sort(rows.begin(), rows.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
    return natural_key(a.name) < natural_key(b.name);
  });
  return rows;
}

std::expected<std::vector<SerialPortEntry>, std::string> list_serial_ports() {
  auto ports = port::list_ports();
  if (!ports) return std::unexpected("Couldn't list serial ports: " + ports.error());
  return port_entries(std::move(*ports));
}

// Fields are checked in order and the first bad one ends the call with its message. An absent
// option, or the word "none", leaves that field as LineSettings initialises it. Words must match
// exactly, so "Odd" is refused.
std::expected<LineSettings, std::string> line_settings(uint32_t baud, std::optional<uint8_t> data_bits,
                                                       const std::optional<std::string>& parity,
                                                       std::optional<uint8_t> stop_bits,
                                                       const std::optional<std::string>& flow) {
  LineSettings line;
  if (baud < kMinBaud || baud > kMaxBaud) return std::unexpected("Unsupported baud rate: " + std::to_string(baud));
  line.baud = baud;
  if (data_bits) {
    if (*data_bits < 5 || *data_bits > 8)
      return std::unexpected("Unsupported data bits: " + std::to_string(*data_bits));
    line.data_bits = *data_bits;
  }
  if (parity) {
    if (*parity == "odd") line.parity = port::Parity::Odd;
    else if (*parity == "even") line.parity = port::Parity::Even;
    else if (*parity != "none") return std::unexpected("Unsupported parity: " + *parity);
  }
  if (stop_bits) {
    if (*stop_bits != 1 && *stop_bits != 2)
      return std::unexpected("Unsupported stop bits: " + std::to_string(*stop_bits));
    line.stop_bits = *stop_bits;
  }
  if (flow) {
    if (*flow == "software") line.flow = port::Flow::Software;
    else if (*flow == "hardware") line.flow = port::Flow::Hardware;
    else if (*flow != "none") return std::unexpected("Unsupported flow control: " + *flow);
  }
  return line;
}

std::string open_error(const std::string& p, const port::OpenError& e) {
  switch (e.code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return p + " wasn't found. Check that the device is plugged in.";
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return p + " is in use by another program, or you don't have access to it.";
    default:
      return "Couldn't open " + p + ": " + e.description;
  }
}

namespace {

// What the reader and the cancellation share: the reader's port (so a close can free it for
// the next open at once) and the descriptor that wakes the reader.
struct ReaderSide {
  // Guards the port, which the cancelling thread and the reader thread both change. The wake
  // descriptor is set before the object is shared and closed only in the destructor, so it needs
  // no lock.
  std::mutex m;
  port::Port port;
  int wake = -1;
  ~ReaderSide() {
    if (wake >= 0) ::close(wake);
  }
  // Runs on the cancelling thread. An eventfd stays readable until its counter is read, so a
  // signal sent just before the reader starts to wait is not lost.
  void cancelled() {
    std::lock_guard lk(m);
    port.release_exclusive();
    const uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }
  void close_port() {
    std::lock_guard lk(m);
    port = port::Port();
  }
};

constexpr const char* kDisconnectedStart = "\r\n\x1b[33mThe serial port was disconnected (";
constexpr const char* kDisconnectedEnd = ").\x1b[0m\r\n";

// Reads through the plain fd so that the lock is not held during a wait. The fd stays valid
// because the port is replaced only by close_port, which this same thread calls after its loop.
void run_reader(std::shared_ptr<ReaderSide> side, int fd, rawterm::SessionEvents events,
                shell::CancellationToken token) {
  term_encoding::StreamDecoder decoder(events.session_id());
  std::vector<char> buf(kReadChunk);
  while (!token.is_cancelled()) {
    auto r = port::read(fd, side->wake, buf.data(), buf.size(), kReadLimitMs);
    // A cancel may arrive during the read; checking again drops that result, so a session closed
    // on purpose shows no disconnect notice.
    if (token.is_cancelled()) break;
    if (r.status == port::ReadResult::Status::Data) {
      events.output(decoder.decode(std::string_view(buf.data(), r.n)));
    } else if (r.status == port::ReadResult::Status::Failed) {
      // The notice has to go out before exit, since output is sent only while the session is
      // alive.
      events.output(kDisconnectedStart + r.error + kDisconnectedEnd);
      events.exit(255);
      break;
    }
  }
  side->close_port();
}

// Owns the second port handle and the session's receiving side, and lets go of both on return. It
// ends when the channel does, or when a write fails after the session has died; a failed write in
// a live session loses that input and the loop goes on.
void run_writer(port::Port port, rawterm::RawSession raw) {
  while (auto in = raw.input().receive()) {
    if (in->kind != rawterm::RawInput::Kind::Data) continue;  // a serial line has no size
    if (!port::write_all(port.fd(), in->data) && !raw.events().is_alive()) break;  // failures are dropped
  }
}

struct CreateArgs {
  std::string session_id, port;
  uint32_t baud_rate = 0;
  std::optional<uint8_t> data_bits;
  std::optional<std::string> parity;
  std::optional<uint8_t> stop_bits;
  std::optional<std::string> flow_control;
  static constexpr auto fields() {
    using A = CreateArgs;
    using shell::arg;
    return std::tuple{arg("sessionId", &A::session_id), arg("port", &A::port),
                      arg("baudRate", &A::baud_rate), arg("dataBits", &A::data_bits),
                      arg("parity", &A::parity), arg("stopBits", &A::stop_bits),
                      arg("flowControl", &A::flow_control)};
  }
};

struct Opened {
  port::Port reader, writer;
};

// Two handles let each thread own one and drop it when it ends. If duplicating fails, the first is
// released on return.
std::expected<Opened, std::string> open_port(const std::string& name, const LineSettings& line) {
  auto reader = port::Port::open(name, line);
  if (!reader) return std::unexpected(open_error(name, reader.error()));
  auto writer = reader->duplicate();
  if (!writer) return std::unexpected(open_error(name, writer.error()));
  return Opened{std::move(*reader), std::move(*writer)};
}

shell::CommandResult start_session(shell::App& app, const std::string& id, Opened opened) {
  auto side = std::make_shared<ReaderSide>();
  // Made before registration, so a failure here leaves no entry behind.
  side->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (side->wake < 0) return shell::command_error("Couldn't open the serial port's wake-up: " +
                                                  std::system_category().message(errno));
  auto raw = rawterm::register_terminal(app, app.state<AppState>(), id);
  if (!raw) return shell::command_error(raw.error());
  // Must be read before the move on the next line empties opened.reader.
  const int fd = opened.reader.fd();
  side->port = std::move(opened.reader);
  // The weak pointer keeps the callback from holding the port and descriptor after the reader has
  // ended; lock() keeps them alive while cancelled() runs.
  raw->token().on_cancel([weak = std::weak_ptr<ReaderSide>(side)] {
    if (auto s = weak.lock()) s->cancelled();
  });
  // The reader gets copies of the events and token first, because the next line moves the whole
  // session into the writer.
  std::thread(run_reader, side, fd, raw->events(), raw->token()).detach();
  std::thread(run_writer, std::move(opened.writer), std::move(*raw)).detach();
  return nullptr;
}

boost::asio::awaitable<shell::CommandResult> create_serial_session(shell::CommandCall& c, CreateArgs& a) {
  const std::string name(text::trim(a.port));
  if (name.empty()) co_return shell::command_error("Choose a serial port");
  auto line = line_settings(a.baud_rate, a.data_bits, a.parity, a.stop_bits, a.flow_control);
  if (!line) co_return shell::command_error(line.error());
  const LineSettings settings = *line;
  // The job runs on another thread and so captures copies. The call and its arguments are used
  // again after the await and must outlive it.
  auto job = shell::run_blocking(c.app.runtime().blocking(),
                                 [name, settings] { return open_port(name, settings); });
  auto opened = co_await std::move(job);
  if (!opened) co_return shell::command_error(opened.error());
  co_return start_session(c.app, a.session_id, std::move(*opened));
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync("list_serial_ports", [](shell::CommandCall&, shell::NoArgs&) -> shell::CommandResult {
    auto ports = list_serial_ports();
    if (!ports) return shell::command_error(ports.error());
    return nlohmann::json(*ports);
  });
  r.async<CreateArgs>("create_serial_session", create_serial_session);
}

}  // namespace serial
