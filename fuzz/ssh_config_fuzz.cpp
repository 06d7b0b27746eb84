// Fuzz target: the ssh_config line reader and the ProxyJump list reader on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "input.hpp"
#include "sshclient/ssh_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cfg = sshclient::ssh_config;
  auto in = fuzz::parts(fuzz::text(data, size), 2);
  for (const auto& line : cfg::lines_of(in[0])) {
    for (const auto& a : line.args) (void)cfg::parse_jump_list(a);
  }
  if (in.size() > 1) {
    (void)cfg::parse_jump_list(in[1]);
    (void)cfg::expand_path(in[1], "/home/f", "h", "u");
  }
  return 0;
}
