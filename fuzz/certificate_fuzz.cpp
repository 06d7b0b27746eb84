// A certificate file's text attached to a private key (the one the seeds' certificates certify).
#include "input.hpp"
#include "sshclient/keys.hpp"

using namespace sshclient::connect;

namespace {
// Made for these seeds only; guards nothing.
constexpr const char* kKey = R"(-----BEGIN OPENSSH PRIVATE KEY-----
b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW
QyNTUxOQAAACC8hdt7bCNQnvadn6M0jvrpDREMty7dkuUTB969o5m72AAAAIg+FALWPhQC
1gAAAAtzc2gtZWQyNTUxOQAAACC8hdt7bCNQnvadn6M0jvrpDREMty7dkuUTB969o5m72A
AAAECXU0OY6HstGmfDnSv6LNzfKpgb2fg950iRHX8AKvOIr7yF23tsI1Ce9p2fozSO+ukN
EQy3Lt2S5RMH3r2jmbvYAAAABGZ1enoB
-----END OPENSSH PRIVATE KEY-----
)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key = *decode_key(kKey, std::nullopt);
  if (auto cert = parse_certificate(fuzz::text(data, size), key)) {
    (void)key_kind(*cert);
    (void)describe_key(*cert);
  }
  return 0;
}
