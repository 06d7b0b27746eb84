// The quick JSON pass against nlohmann's parser: whatever it takes, nlohmann takes, and builds
// the same document.
#include "input.hpp"
#include "base/json_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::text(data, size);
  const bool valid = shell::json_scan::valid(in);
  auto quick = shell::json_scan::parse(in);
  if (valid != quick.has_value()) __builtin_trap();
  if (!valid) return 0;
  if (!nlohmann::json::accept(in.begin(), in.end())) __builtin_trap();
  if (quick->dump() != nlohmann::json::parse(in.begin(), in.end()).dump()) __builtin_trap();
  return 0;
}
