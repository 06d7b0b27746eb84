// A host's answer to the tmux scan script.
#include "input.hpp"
#include "terminal/tmux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto scan = tmux::parse_scan(fuzz::text(data, size), "fuzz")) {
    nlohmann::ordered_json j;
    to_json(j, *scan);
  }
  return 0;
}
