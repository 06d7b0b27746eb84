// The Base64, hex and UTF-8 decoders and the SSH wire reader on arbitrary bytes.
#include "input.hpp"
#include "sshclient/text.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  namespace t = sshclient::text;
  (void)t::base64_decode(in, false);
  (void)t::base64_decode(in, true);
  (void)t::hex_decode_or_empty(in);
  (void)t::encode_utf8(t::decode_utf8(in));
  auto clean = t::sanitize_utf8(in);
  if (!t::valid_utf8(clean)) __builtin_trap();
  (void)t::trim(clean);
  (void)t::quote(clean);
  auto lossy = text::lossy_utf8(in);
  if (!t::valid_utf8(lossy)) __builtin_trap();
  (void)text::has_control(lossy);
  (void)text::trim(lossy);
  t::Reader r(in);
  while (r.str()) {}
  return 0;
}
