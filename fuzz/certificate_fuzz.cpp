// A certificate file's text attached to a private key.
#include <libssh/libssh.h>

#include "input.hpp"
#include "sshclient/keys.hpp"

using namespace sshclient::connect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key = [] {
    ssh_key k = nullptr;
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &k);
    return adopt_key(k);
  }();
  if (auto cert = parse_certificate(fuzz::text(data, size), key)) {
    (void)key_kind(*cert);
    (void)describe_key(*cert);
  }
  return 0;
}
