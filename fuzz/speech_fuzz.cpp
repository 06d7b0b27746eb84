// A speech provider's answer and a transcription request from the page: the transcript readers
// of the three providers, the status error with its cut detail, and the request's two forms.
#include "base/json_read.hpp"
#include "dictation/cloud.hpp"
#include "dictation/records.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = fuzz::text(data, size);
  using dictation::cloud::Provider;
  for (Provider p : {Provider::openai, Provider::gemini, Provider::xai}) {
    (void)dictation::cloud::parse_response(p, body);
    (void)dictation::cloud::status_error(p, 400, body);
  }
  if (auto v = shell::parse_json(body)) (void)dictation::read_request(*v);
  return 0;
}
