// The telnet engine fed server bytes in chunks whose lengths the input chooses, with typed
// input and size changes in between; what it shows is never more than it was given.
#include "input.hpp"
#include "terminal/telnet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  if (in.size() < 4) return 0;
  telnet::Telnet t(static_cast<uint8_t>(in[0]), static_cast<uint8_t>(in[1]));
  (void)t.greeting();
  in.remove_prefix(2);
  while (!in.empty()) {
    const auto ctl = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    const std::string_view chunk = in.substr(0, ctl % 64 + 1);
    in.remove_prefix(chunk.size());
    auto fed = t.feed(chunk);
    if (fed.data.size() > chunk.size()) __builtin_trap();
    if (ctl & 0x40) {
      auto e = t.encode_input(chunk);
      if (e.wire.size() > 2 * chunk.size() || e.echo.size() > 3 * chunk.size()) __builtin_trap();
    }
    if (ctl & 0x80) (void)t.resize(ctl, static_cast<uint16_t>(chunk.size() * 255));
  }
  return 0;
}
