/*
 * Decides whether a package was signed by the holder of the given public key. verify_package
 * unwraps the Base64 of key and signature, splits each into lines, and compares key ids. It then
 * checks two Ed25519 signatures in turn: one over the package, one over the first signature joined
 * with the trusted comment. Only after both hold does it read the version from that comment.
 */
#include "update/minisign.hpp"

#include <array>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "base/fatal.hpp"

namespace update {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kKeyBlob = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSigBlob = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void sodium_ready() {
  // The static runs sodium_init once, even with several threads. It returns 1 when the library was
  // set up already, so only a negative result is a failure.
  static const int rc = sodium_init();
  if (rc < 0) shell::fatal("libsodium could not be set up");
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Four characters give three bytes, and the extra three cover a last incomplete group: 5
  // characters reserve 6 bytes. The real length is set after decoding.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character outside the alphabet and still
  // reports success. Comparing end with the end of the text is what refuses trailing data, a final
  // newline included.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into text, so the decoded buffer behind it must stay alive while they are used.
// A final newline adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> read_public_key(std::string_view b64) {
  auto file = from_base64(b64);
  if (!file) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto ls = lines(text);
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:")) return std::nullopt;
  auto blob = from_base64(ls[1]);
  // The decoded line is the two letters "Ed", the 8-byte key id, then the 32-byte key. A key
  // carries "Ed" even when its signatures are of the "ED" form.
  if (!blob || blob->size() != kKeyBlob || (*blob)[0] != 'E' || (*blob)[1] != 'd') return std::nullopt;
  PublicKey k;
  std::memcpy(k.id.data(), blob->data() + 2, kKeyIdBytes);
  std::memcpy(k.key.data(), blob->data() + 2 + kKeyIdBytes, k.key.size());
  return k;
}

// The key id as minisign prints it: the eight bytes read as a little-endian number, in hex.
std::string key_id_text(std::span<const unsigned char> id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Starts at the last byte, so the bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  return out;
}

// Callers pass the rest of the sentence, so each message begins with the same words.
std::unexpected<std::string> refuse(std::string why) { return std::unexpected("The update's signature " + why); }

// The value of the "version:" field of a trusted comment; fields are separated by blanks.
std::optional<std::string_view> signed_version_of(std::string_view comment) {
  std::size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t')) ++at;
    auto end = comment.find_first_of(" \t", at);
    auto field = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // The first such field wins: "timestamp:1 version:0.2.17" gives "0.2.17". The view points into
    // comment.
    if (field.starts_with("version:")) return field.substr(8);
    if (end == std::string_view::npos) break;
    at = end;
  }
  return std::nullopt;
}

}  // namespace

bool valid_public_key(std::string_view public_key_b64) { return read_public_key(public_key_b64).has_value(); }

std::expected<void, std::string> verify_package(std::string_view public_key_b64,
                                                std::string_view signature_b64,
                                                std::span<const unsigned char> package,
                                                std::optional<std::string_view> signed_version) {
  sodium_ready();
  auto key = read_public_key(public_key_b64);
  if (!key) return refuse("can't be checked: the built-in public key is not a minisign public key");
  auto file = from_base64(signature_b64);
  if (!file) return refuse("is not Base64 text");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto ls = lines(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Lines after them are ignored.
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(kTrustedPrefix))
    return refuse("is not a minisign signature file");
  auto sig = from_base64(ls[1]);
  auto global = from_base64(ls[3]);
  if (!sig || sig->size() != kSigBlob || !global || global->size() != crypto_sign_BYTES)
    return refuse("is not a minisign signature file");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return refuse("uses an algorithm this version does not know");
  std::span<const unsigned char> id(sig->data() + 2, kKeyIdBytes);
  // The id only says which key the signer names. Comparing it gives a clearer message than a
  // failed signature; the checks below are what prove the key.
  if (std::memcmp(id.data(), key->id.data(), kKeyIdBytes) != 0)
    return refuse("was made with another key (" + key_id_text(id) + ", not " + key_id_text(key->id) + ")");
  const unsigned char* ed = sig->data() + 2 + kKeyIdBytes;
  int bad = 0;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // The full 64-byte output without a key is BLAKE2b-512, the hash that the prehashed form
    // signs.
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(ed, digest.data(), digest.size(), key->key.data());
  } else {
    bad = crypto_sign_verify_detached(ed, package.data(), package.size(), key->key.data());
  }
  if (bad != 0) return refuse("does not match the downloaded package");
  const std::string_view comment = ls[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix: a 20-byte comment makes 84 bytes. This ties the comment to this one signature.
  std::vector<unsigned char> signed_part(ed, ed + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key->key.data()) != 0)
    return refuse("has a trusted comment that was not signed with it");
  if (signed_version) {
    auto stated = signed_version_of(comment);
    if (!stated) return refuse("does not state the version it was signed for");
    // Compared as text, so "v0.2.17" does not match "0.2.17". A correctly signed package of
    // another version is refused here.
    if (*stated != *signed_version)
      return refuse("was made for version " + std::string(*stated) + ", not for the offered " +
                    std::string(*signed_version));
  }
  return {};
}

}  // namespace update
