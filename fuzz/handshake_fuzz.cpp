// The server's first bytes (identification lines, then its KEXINIT) as the engine reads them
// itself, and libssh's handshake error texts, which quote the server's algorithm lists.
#include "input.hpp"
#include "sshclient/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  using namespace sshclient::connect;
  bool complete = false;
  (void)parse_server_hello(in, &complete);
  ConnectParams hop;
  hop.host = "host";
  (void)describe_handshake_error(std::string(in), hop);
  return 0;
}
