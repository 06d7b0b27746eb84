// Terminal output through the stream decoder of an encoding, raw frames switched on and off,
// and typed input encoded back. The first part names the encoding; later parts are chunks.
#include "input.hpp"
#include "terminal/term_encoding.hpp"
#include "terminal/terminal_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = fuzz::parts(fuzz::text(data, size), 32);
  const std::string id = "fuzz";
  if (!term_encoding::set_terminal_encoding(id, p[0])) return 0;
  term_encoding::StreamDecoder decoder(id);
  terminal_io::RawSwitch raw{false};
  std::string carry;
  for (size_t i = 1; i < p.size(); ++i) {
    if (!p[i].empty() && p[i][0] == '\x1b' && p[i].size() == 1) raw = !raw;
    (void)terminal_io::decode(&raw, decoder, p[i]);
    (void)decoder.encode(p[i]);
    (void)pty::decode_utf8_stream(carry, p[i]);
  }
  (void)decoder.take_pending();
  (void)term_encoding::encode_input(id, p.back());
  (void)terminal_io::raw_frame(p.back());
  term_encoding::forget(id);
  return 0;
}
