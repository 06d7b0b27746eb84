// The hash tools' output as a host may print it: every kept digest is 64 lower-case hex digits
// under a name that the line held after its two separator bytes.
#include "transfers/folder_sync.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::text(data, size);
  for (const auto& [name, digest] : folder_sync::parse_hash_output(in)) {
    if (digest.size() != 64) __builtin_trap();
    for (char c : digest)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
    if (name.empty() || in.find(name) == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
