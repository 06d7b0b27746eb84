// Fuzz target: the key text cleaner and decoder (PuTTY parser included) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sshclient/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  using namespace sshclient::connect;
  (void)normalize_key_text(text);
  (void)decode_key(text, std::nullopt);
  (void)decode_key(text, std::string("passphrase"));
  (void)is_security_key(text);
  return 0;
}
