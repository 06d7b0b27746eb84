// The SSH agent's reply to a key listing, read from a socket as from the real agent.
#include <sys/socket.h>

#include "input.hpp"
#include "sshclient/agent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;  // stays within the socket's buffer
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  (void)!::write(sv[1], data, size);
  ::shutdown(sv[1], SHUT_WR);
  sshclient::agent::Raw agent(sv[0]);
  if (auto ids = sshclient::agent::list_identities(agent))
    for (const auto& id : *ids) (void)id.is_certificate();
  ::close(sv[1]);
  return 0;
}
