// DISPLAY settings, and the connection setup a remote X client sends through the tunnel.
#include "input.hpp"
#include "sshclient/x11.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  using namespace sshclient::x11;
  (void)parse_display(in);
  Cookie cookie{};
  for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<uint8_t>(i);
  (void)rewrite_setup(in, cookie);
  return 0;
}
