/*
 * Computes bcrypt_pbkdf from SHA-512 and a Blowfish implementation of its own. pbkdf hashes the
 * passphrase once, calls hash for each round of each output block, and XORs the rounds together.
 * hash builds a fresh cipher state with expand and encrypts a fixed text with it. Nothing is kept
 * between calls.
 */
#include "sshclient/bcrypt_pbkdf.hpp"

#include <array>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace sshclient::bcrypt {
namespace {

// The order matters: 18 words for the P-array, then the four boxes of 256 words, as the
// constructor copies them.
constexpr uint32_t kPi[18 + 4 * 256] = {
#include "sshclient/blowfish_pi.inc"
};

struct Blowfish {
  uint32_t p[18];
  uint32_t s[4][256];

  Blowfish() {
    std::memcpy(p, kPi, sizeof p);
    std::memcpy(s, kPi + 18, sizeof s);
  }
  ~Blowfish() { OPENSSL_cleanse(this, sizeof *this); }

  uint32_t f(uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encipher(uint32_t& l, uint32_t& r) const {
    // Each pass does two Feistel rounds without swapping the halves, so the crossed assignment at
    // the end completes the cipher.
    uint32_t xl = l ^ p[0], xr = r;
    for (int i = 1; i <= 16; i += 2) {
      xr ^= f(xl) ^ p[i];
      xl ^= f(xr) ^ p[i + 1];
    }
    l = xr ^ p[17];
    r = xl;
  }
};

// Four bytes big-endian from `data`, wrapping around its end.
uint32_t stream_word(std::string_view data, size_t& at) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    // The position carries over between calls. data must not be empty, which expand ensures for
    // the salt by testing it first.
    if (at >= data.size()) at = 0;
    w = (w << 8) | static_cast<uint8_t>(data[at++]);
  }
  return w;
}

// The expensive key schedule's step: the key into the P-array, then the whole state re-made
// by enciphering, mixing in `salt` when there is one.
void expand(Blowfish& c, std::string_view salt, std::string_view key) {
  size_t k = 0, d = 0;
  for (auto& w : c.p) w ^= stream_word(key, k);
  uint32_t l = 0, r = 0;
  auto next = [&](uint32_t& a, uint32_t& b) {
    if (!salt.empty()) {
      l ^= stream_word(salt, d);
      r ^= stream_word(salt, d);
    }
    c.encipher(l, r);
    a = l;
    b = r;
  };
  for (int i = 0; i < 18; i += 2) next(c.p[i], c.p[i + 1]);
  for (auto& box : c.s)
    for (int i = 0; i < 256; i += 2) next(box[i], box[i + 1]);
}

using Digest = std::array<unsigned char, SHA512_DIGEST_LENGTH>;
using Block = std::array<unsigned char, 32>;

Block hash(const Digest& pass, const Digest& salt) {
  const std::string_view p(reinterpret_cast<const char*>(pass.data()), pass.size());
  const std::string_view s(reinterpret_cast<const char*>(salt.data()), salt.size());
  Blowfish c;
  expand(c, s, p);
  for (int i = 0; i < 64; ++i) {
    expand(c, {}, s);
    expand(c, {}, p);
  }
  constexpr std::string_view kMagic = "OxychromaticBlowfishSwatDynamite";
  uint32_t data[8];
  size_t at = 0;
  for (auto& w : data) w = stream_word(kMagic, at);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 8; j += 2) c.encipher(data[j], data[j + 1]);
  Block out;
  // Words go out little-endian although they were read big-endian: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(data[i] >> (8 * b));
  OPENSSL_cleanse(data, sizeof data);
  return out;
}

Digest sha512(std::string_view bytes) {
  Digest d;
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

}  // namespace

std::string pbkdf(std::string_view passphrase, std::string_view salt, uint32_t rounds, size_t length) {
  constexpr size_t kBlock = 32;
  // The limit is 32 blocks of 32 bytes, so amount never exceeds the size of one block.
  if (rounds < 1 || salt.empty() || length == 0 || length > kBlock * kBlock) return {};
  // Every output block feeds bytes spread over the whole key, so no block can be skipped.
  const size_t stride = (length + kBlock - 1) / kBlock;
  // For 48 bytes the stride is 2 and the amount 24: the first block fills bytes 0, 2, 4 and so on,
  // the second 1, 3, 5.
  const size_t amount = (length + stride - 1) / stride;
  const Digest pass = sha512(passphrase);
  std::string key(length, '\0');
  std::string count_salt(salt);
  count_salt.resize(salt.size() + 4);
  for (uint32_t count = 1; (count - 1) < stride; ++count) {
    for (int b = 0; b < 4; ++b) count_salt[salt.size() + b] = static_cast<char>(count >> (24 - 8 * b));
    Block tmp = hash(pass, sha512(count_salt));
    Block out = tmp;
    for (uint32_t r = 1; r < rounds; ++r) {
      // Later rounds take the previous round's output as their salt, so they can't be computed in
      // parallel.
      tmp = hash(pass, sha512({reinterpret_cast<const char*>(tmp.data()), tmp.size()}));
      for (size_t i = 0; i < out.size(); ++i) out[i] ^= tmp[i];
    }
    for (size_t i = 0; i < amount; ++i) {
      const size_t dest = i * stride + (count - 1);
      // With 65 bytes the stride is 3 and the amount 22, and the third block's last byte would
      // land at 65, just past the end.
      if (dest >= length) break;
      key[dest] = static_cast<char>(out[i]);
    }
    OPENSSL_cleanse(tmp.data(), tmp.size());
    OPENSSL_cleanse(out.data(), out.size());
  }
  return key;
}

}  // namespace sshclient::bcrypt
