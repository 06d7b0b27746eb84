/*
 * Separates a telnet byte stream into text to display and replies to send, and encodes typed input
 * for the way back. feed() runs a state machine whose state outlives the call, so a command may be
 * split between two chunks; it hands finished option commands to option() and finished
 * subnegotiations to end_sub(). The flags kept per option link the parts: greeting() marks its
 * offers as pending, option() uses that to avoid answering an answer, and the enabled flags decide
 * whether resize() reports a size and encode_input() echoes.
 */
#include "terminal/telnet.hpp"

#include <algorithm>

namespace telnet {

namespace {

constexpr char byte(uint8_t b) { return static_cast<char>(b); }

void add(std::string& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(byte(b));
}

// Keeps the stored size from being zero: resize(0, 24) stores and reports 1 by 24.
uint16_t at_least_one(uint16_t v) { return std::max<uint16_t>(v, 1); }

}  // namespace

Telnet::Telnet(uint16_t cols, uint16_t rows) : cols_(at_least_one(cols)), rows_(at_least_one(rows)) {}

// Has to be sent before the server's answers are fed in. The pending marks make option() take a DO
// or WILL for these options as the answer to an offer, not as a new request.
std::string Telnet::greeting() {
  local_[OPT_NAWS].pending = true;
  local_[OPT_TTYPE].pending = true;
  remote_[OPT_SGA].pending = true;
  std::string out;
  add(out, {IAC, WILL, OPT_NAWS, IAC, WILL, OPT_TTYPE, IAC, DO, OPT_SGA});
  return out;
}

// Each number goes out as two bytes, high byte first: 80 by 24 becomes 0 80 0 24.
std::string Telnet::naws(uint16_t cols, uint16_t rows) const {
  std::string out;
  add(out, {IAC, SB, OPT_NAWS});
  for (uint16_t v : {cols, rows})
    for (uint8_t b : {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xff)}) {
      out.push_back(byte(b));
      // A data byte equal to IAC is doubled, or the server would read it as the start of a
      // command: 511 columns go out as 1 255 255.
      if (b == IAC) out.push_back(byte(b));
    }
  add(out, {IAC, SE});
  return out;
}

std::string Telnet::resize(uint16_t cols, uint16_t rows) {
  // Stored even while NAWS is off, because option() reports this size as soon as the server
  // accepts.
  cols_ = at_least_one(cols);
  rows_ = at_least_one(rows);
  return local_[OPT_NAWS].enabled ? naws(cols_, rows_) : std::string();
}

// Replies only where something changes, so two ends cannot confirm each other forever. After the
// greeting, DO NAWS finds the option pending: no second WILL is sent, only the size; a repeated DO
// then gets no reply.
void Telnet::option(uint8_t b, Fed& out) {
  switch (pending_command_) {
    case WILL:
      if (b == OPT_ECHO || b == OPT_SGA) {
        Flags& f = remote_[b];
        if (f.enabled) return;
        if (!f.pending) add(out.reply, {IAC, DO, b});
        f = {true, false};
      } else {
        add(out.reply, {IAC, DONT, b});
      }
      return;
    case WONT:
      // A refusal of an option that was merely pending needs no reply; clearing the flags is
      // enough.
      if (remote_[b].enabled) add(out.reply, {IAC, DONT, b});
      remote_[b] = {};
      return;
    case DO:
      if (b == OPT_SGA || b == OPT_TTYPE || b == OPT_NAWS) {
        Flags& f = local_[b];
        if (f.enabled) return;
        if (!f.pending) add(out.reply, {IAC, WILL, b});
        f = {true, false};
        if (b == OPT_NAWS) out.reply += naws(cols_, rows_);
      } else {
        add(out.reply, {IAC, WONT, b});
      }
      return;
    case DONT:
      if (local_[b].enabled) add(out.reply, {IAC, WONT, b});
      local_[b] = {};
      return;
  }
}

// Bytes past kSubLimit are dropped while the parser goes on looking for the end, so a long
// subnegotiation cannot grow the buffer.
void Telnet::keep_sub(char b) {
  if (sub_.size() < kSubLimit) sub_.push_back(b);
}

// Answers a request for the terminal type, provided the server has accepted that option; other
// subnegotiations are discarded without a reply.
void Telnet::end_sub(Fed& out) {
  if (sub_.size() >= 2 && static_cast<uint8_t>(sub_[0]) == OPT_TTYPE &&
      static_cast<uint8_t>(sub_[1]) == TTYPE_SEND && local_[OPT_TTYPE].enabled) {
    add(out.reply, {IAC, SB, OPT_TTYPE, TTYPE_IS});
    out.reply += kTerminalType;
    add(out.reply, {IAC, SE});
  }
  sub_.clear();
}

Fed Telnet::feed(std::string_view bytes) {
  Fed out;
  out.data.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == ParserState::TelnetData) {
      // Plain data up to the next IAC or NUL goes over in one piece.
      std::size_t end = i;
      while (end < bytes.size() && static_cast<uint8_t>(bytes[end]) != IAC && bytes[end] != '\0') ++end;
      if (end > i) {
        out.data.append(bytes.substr(i, end - i));
        last_cr_ = bytes[end - 1] == '\r';
        i = end;
        // The plain run reached the end of the chunk, so there is no byte left at i to examine.
        if (i == bytes.size()) break;
      }
    }
    const char c = bytes[i];
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case ParserState::TelnetData:
        if (b == IAC) {
          state_ = ParserState::TelnetCommand;
          last_cr_ = false;
        } else if (b == 0 && last_cr_) {
          // CR NUL stands for a bare carriage return, so the NUL is dropped. The flag outlives the
          // call, which covers a pair split between two chunks.
          last_cr_ = false;
        } else {
          out.data.push_back(c);
          last_cr_ = b == '\r';
        }
        break;
      case ParserState::TelnetCommand:
        last_cr_ = false;
        if (b == WILL || b == WONT || b == DO || b == DONT) {
          pending_command_ = b;
          state_ = ParserState::TelnetOption;
        } else if (b == SB) {
          sub_.clear();
          state_ = ParserState::TelnetSub;
        } else {
          // A doubled IAC is one data byte of 255; commands without an option byte are skipped.
          if (b == IAC) out.data.push_back(c);
          state_ = ParserState::TelnetData;
        }
        break;
      case ParserState::TelnetOption:
        option(b, out);
        state_ = ParserState::TelnetData;
        break;
      case ParserState::TelnetSub:
        if (b == IAC) state_ = ParserState::TelnetSubIac;
        else keep_sub(c);
        break;
      case ParserState::TelnetSubIac:
        if (b == SE) {
          end_sub(out);
          state_ = ParserState::TelnetData;
        } else if (b == IAC) {
          keep_sub(c);
          state_ = ParserState::TelnetSub;
        } else {
          // IAC followed by neither SE nor IAC abandons the subnegotiation, and that byte is
          // consumed with it.
          sub_.clear();
          state_ = ParserState::TelnetData;
        }
        break;
    }
  }
  return out;
}

// A lone CR is sent as CR NUL and CR LF stays as it is. Typing "a" and CR gives a, CR, NUL on the
// wire and, without server echo, "a" and a line break on the screen.
Encoded Telnet::encode_input(std::string_view bytes) const {
  Encoded out;
  const bool echo = !remote_[OPT_ECHO].enabled;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto b = static_cast<uint8_t>(c);
    if (c == '\r') {
      const bool lf_next = i + 1 < bytes.size() && bytes[i + 1] == '\n';
      out.wire.push_back('\r');
      if (!lf_next) out.wire.push_back('\0');
      if (echo) out.echo += "\r\n";
    } else if (b == IAC) {
      add(out.wire, {IAC, IAC});
      if (echo) out.echo.push_back(c);
    } else if (b == 8 || b == 127) {
      out.wire.push_back(c);
      // Steps back, overwrites the character with a space and steps back again.
      if (echo) out.echo += "\b \b";
    } else if (b < 32 && c != '\t') {
      out.wire.push_back(c);  // ESC, LF and the other controls are not echoed
    } else {
      out.wire.push_back(c);
      if (echo) out.echo.push_back(c);
    }
  }
  return out;
}

}  // namespace telnet
