// PuTTY key files, plain and encrypted, decoded to OpenSSH text; the first part is the passphrase.
#include "input.hpp"
#include "sshclient/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = fuzz::parts(fuzz::text(data, size), 2);
  if (p.size() < 2) return 0;
  auto normalized = sshclient::connect::normalize_key_text(p[1]);
  (void)sshclient::putty::to_openssh(normalized, std::string(p[0]));
  (void)sshclient::putty::to_openssh(normalized, std::nullopt);
  return 0;
}
