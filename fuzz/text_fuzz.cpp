// The Base64, hex and UTF-8 decoders and the SSH wire reader on arbitrary bytes.
#include "base/text.hpp"
#include "input.hpp"
#include "sshclient/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  namespace w = sshclient::wire;
  (void)w::base64_decode(in, false);
  (void)w::base64_decode(in, true);
  (void)w::hex_decode_or_empty(in);
  (void)text::encode_utf8(text::decode_utf8(in));
  auto lossy = text::lossy_utf8(in);
  if (!text::valid_utf8(lossy)) __builtin_trap();
  (void)text::has_control(lossy);
  (void)text::trim(lossy);
  (void)text::trim_lossy(in);
  (void)text::quote(lossy);
  (void)text::strip_ansi(in);
  w::Reader r(in);
  while (r.str()) {}
  return 0;
}
