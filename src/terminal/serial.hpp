#pragma once
// Serial sessions: the port list for the page's picker, the checked line settings, and a
// session on an open port with a reader and a writer thread over a raw terminal.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/serial.hpp"

namespace shell { class Registrar; }

namespace serial {

using LineSettings = platform::serial::Line;

struct SerialPortEntry {
  std::string name;
  std::optional<std::string> description;
};
void to_json(nlohmann::json& j, const SerialPortEntry& e);

inline constexpr uint32_t kMinBaud = 50, kMaxBaud = 4'000'000;
inline constexpr std::size_t kReadChunk = 4096;
inline constexpr int kReadLimitMs = 100;

// The layer's ports as rows, in natural order of their names.
std::vector<SerialPortEntry> port_entries(std::vector<platform::serial::PortInfo> ports);
std::expected<std::vector<SerialPortEntry>, std::string> list_serial_ports();

std::expected<LineSettings, std::string> line_settings(uint32_t baud, std::optional<uint8_t> data_bits,
                                                       const std::optional<std::string>& parity,
                                                       std::optional<uint8_t> stop_bits,
                                                       const std::optional<std::string>& flow);

std::string open_error(const std::string& port, const platform::serial::OpenError& e);

void register_commands(shell::Registrar& r);

}  // namespace serial
