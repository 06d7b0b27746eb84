/*
 * Makes one random secret per window and finds the window again from the secret that a call
 * carries; one mutex guards the shared list.
 */
#include "shell/tokens.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace shell {

std::string random_token() {
  // The kernel's generator: the same source OpenSSL seeds from, without setting up OpenSSL's
  // random machinery on the way to the first printed address.
  unsigned char bytes[32];
  // getrandom() may be interrupted by a signal or return fewer bytes than asked, so the loop goes
  // on from `got` until all 32 are filled.
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fatal("no random source for the bridge token");
    got += static_cast<std::size_t>(n);
  }
  return text::hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string WindowTokens::token_for(const std::string& window) {
  std::lock_guard lk(m_);
  for (const auto& [w, t] : entries_)
    if (w == window) return t;
  entries_.emplace_back(window, random_token());
  return entries_.back().second;
}

std::optional<std::string> WindowTokens::window_for(std::string_view token) const {
  // The compare below reads 64 bytes from both sides, so other lengths must be turned away first;
  // its running time does not tell how many bytes matched.
  if (token.size() != 64) return std::nullopt;
  std::lock_guard lk(m_);
  for (const auto& [w, t] : entries_)
    if (CRYPTO_memcmp(t.data(), token.data(), 64) == 0) return w;
  return std::nullopt;
}

void WindowTokens::forget(const std::string& window) {
  std::lock_guard lk(m_);
  std::erase_if(entries_, [&](const auto& e) { return e.first == window; });
}

}  // namespace shell
