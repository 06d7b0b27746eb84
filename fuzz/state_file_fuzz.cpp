// The page's state text as saved to and read back from the state file.
#include "input.hpp"
#include "app/system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  if (auto saved = sys::save_app_state(fuzz::scratch(), in); saved && sys::load_app_state(fuzz::scratch()) != in)
    __builtin_trap();
  return 0;
}
