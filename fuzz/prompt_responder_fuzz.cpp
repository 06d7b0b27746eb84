// Terminal output of `ssh` fed in chunks to the responder that types a saved secret.
#include "input.hpp"
#include "terminal/prompt_responder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = fuzz::parts(fuzz::text(data, size), 64);
  PromptResponder r("user", "host", std::filesystem::path("/home/user/.ssh/id_ed25519"),
                    std::string("password"), std::string("passphrase"));
  for (auto chunk : p) (void)r.feed(chunk);
  if (p.size() >= 2) (void)PromptResponder::ends_with_prompt(p[0], p[1]);
  return 0;
}
