// DISPLAY settings, the connection setup a remote X client sends through the tunnel, and the
// user's Xauthority file.
#include "input.hpp"
#include "sshclient/x11.hpp"
#include "sshclient/x11_auth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::text(data, size);
  using namespace sshclient::x11;
  (void)parse_display(in);
  Cookie cookie{};
  for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<uint8_t>(i);
  (void)rewrite_setup(in, cookie);
  (void)rewrite_setup(in, cookie, cookie);
  const auto entries = parse_xauthority(in);
  (void)find_cookie(entries, AuthQuery{0, true, "host", ""});
  (void)find_cookie(entries, AuthQuery{1, false, "", std::string("\x7f\0\0\x01", 4)});
  return 0;
}
