// The public-key line a user pastes and the server's answer to the install step: the first part
// is the exit status byte (0xff for none), then standard output, then standard error.
#include "input.hpp"
#include "sshclient/keygen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  (void)sshclient::keygen::install_command(in);
  auto p = fuzz::parts(in, 3);
  if (p.size() < 3 || p[0].empty()) return 0;
  const uint8_t status = static_cast<uint8_t>(p[0][0]);
  (void)sshclient::keygen::install_outcome(status == 0xff ? std::nullopt : std::optional<int>(status), p[1], p[2]);
  return 0;
}
