#pragma once
// A TCP listener on 127.0.0.1 that a test scripts byte by byte: it takes one connection, reads
// exactly what the test expects and sends what the test says, so protocol negotiations can be
// checked to the byte against the real client.
#include <chrono>
#include <string>
#include <string_view>

namespace peers {

class ScriptedListener {
 public:
  ScriptedListener();
  ~ScriptedListener();
  ScriptedListener(const ScriptedListener&) = delete;
  ScriptedListener& operator=(const ScriptedListener&) = delete;

  int port() const { return port_; }
  // Takes the next connection (false after a hang guard of 30 s).
  bool accept();
  // What arrives until `needle` has arrived, needle included; what came so far when the
  // connection ends or the hang guard passes.
  std::string read_until(std::string_view needle);
  std::string read_exact(std::size_t n);
  // True once the client has closed its side (reads 0 bytes); extra bytes are dropped.
  bool wait_closed();
  void send(std::string_view bytes);
  // Ends our side of the stream; the client still may send.
  void finish_sending();
  void close_client();

 private:
  bool wait_readable();
  int listen_fd_ = -1, client_fd_ = -1, port_ = 0;
  std::string pending_;  // read past what a reader asked for
};

}  // namespace peers
