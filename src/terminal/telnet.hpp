#pragma once
// Telnet sessions: the protocol engine (ECHO, SUPPRESS-GO-AHEAD, TERMINAL-TYPE and NAWS), a
// plain state machine without input or output of its own, and the command that connects a
// terminal to a telnet server.
#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace shell { class Registrar; }

namespace telnet {

inline constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr uint8_t OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;
inline constexpr uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;
inline constexpr std::string_view kTerminalType = "XTERM-256COLOR";
inline constexpr std::size_t kSubLimit = 512;   // bytes kept of one subnegotiation
inline constexpr uint16_t kDefaultPort = 23;

enum class ParserState { TelnetData, TelnetCommand, TelnetOption, TelnetSub, TelnetSubIac };

struct Fed {
  std::string data;   // to display
  std::string reply;  // to send to the server
};
struct Encoded {
  std::string wire;  // to send to the server
  std::string echo;  // to display
};

class Telnet {
 public:
  Telnet(uint16_t cols, uint16_t rows);

  std::string greeting();
  Fed feed(std::string_view bytes);
  Encoded encode_input(std::string_view bytes) const;
  std::string naws(uint16_t cols, uint16_t rows) const;
  // Stores the size; the NAWS report when the server has accepted NAWS, else nothing.
  std::string resize(uint16_t cols, uint16_t rows);

  bool local_enabled(uint8_t opt) const { return local_[opt].enabled; }
  bool remote_enabled(uint8_t opt) const { return remote_[opt].enabled; }

 private:
  struct Flags {
    bool enabled = false;
    bool pending = false;  // local: WILL offered; remote: DO requested
  };
  void option(uint8_t opt, Fed& out);
  void end_sub(Fed& out);
  void keep_sub(char b);

  std::string sub_;
  std::array<Flags, 256> local_{}, remote_{};
  ParserState state_ = ParserState::TelnetData;
  uint8_t pending_command_ = 0;
  uint16_t cols_, rows_;
  bool last_cr_ = false;
};

// The message for a failed connection to host:port.
std::string connect_error(const std::string& host, uint16_t port, const boost::system::error_code& ec);
// A host the command accepts: trimmed of white space, with none left inside; else nothing.
std::optional<std::string> checked_host(std::string_view host);

void register_commands(shell::Registrar& r);  // telnet_session.cpp

}  // namespace telnet
