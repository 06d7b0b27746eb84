// Fuzz target: the known_hosts parser and its rewrite on arbitrary file text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sshclient/known_hosts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace sshclient::known_hosts;
  for (const auto& e : entries(text)) (void)hosts_match(e.hosts, "[host]:2222");
  (void)forget_text(text, "host");
  auto cut = text.find('\n');
  if (cut != std::string_view::npos) (void)wildcard_match(text.substr(0, cut), text.substr(cut + 1));
  return 0;
}
