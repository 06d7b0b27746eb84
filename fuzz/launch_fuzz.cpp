// A second start's hand-over message as the running instance reads it from its socket, and the
// launch arguments it carries through the filter; also links given to the desktop.
#include "input.hpp"
#include "app/launch.hpp"
#include "shell/links.hpp"
#include "shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  if (auto h = shell::single_instance::decode(in)) {
    (void)shell::single_instance::encode(*h);
    (void)launch::clean_args(h->args);
  }
  std::vector<std::string> argv{"quenvel"};
  for (auto a : fuzz::parts(in, 16)) argv.emplace_back(a);
  for (const auto& a : launch::clean_args(argv)) (void)links::check_external_url(a);
  (void)links::check_external_url(in);
  return 0;
}
