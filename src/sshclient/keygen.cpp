#include "sshclient/keygen.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <libssh/libssh.h>

#include "base/text.hpp"
#include "sshclient/bcrypt_pbkdf.hpp"
#include "sshclient/keys.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::keygen {
namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr uint32_t kRounds = 16;

std::expected<std::string, std::string> random_bytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random bytes: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string openssl_error(std::string_view what) {
  const unsigned long e = ERR_get_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

std::optional<std::string> aes256_ctr(std::string_view key, std::string_view iv, std::string_view data) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(data.size(), '\0');
  int len = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1)
    return std::nullopt;
  return out;
}

// The SSH mpint of a big number: big-endian, a leading zero byte when the top bit is set.
std::string mpint(const BIGNUM* n) {
  std::string out(static_cast<size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  if (!out.empty() && (static_cast<uint8_t>(out[0]) & 0x80)) out.insert(out.begin(), '\0');
  return out;
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
struct Pair {
  std::string public_blob, parts;
};

std::expected<Pair, std::string> ed25519() {
  auto seed = random_bytes(32);
  if (!seed) return std::unexpected(seed.error());
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(seed->data()), seed->size()),
         EVP_PKEY_free);
  std::string pk(32, '\0');
  size_t len = pk.size();
  if (!k || EVP_PKEY_get_raw_public_key(k.get(), reinterpret_cast<unsigned char*>(pk.data()), &len) != 1 ||
      len != 32) {
    OPENSSL_cleanse(seed->data(), seed->size());
    return std::unexpected(openssl_error("the Ed25519 key pair couldn't be made"));
  }
  Pair p;
  p.public_blob = wire::Writer().str("ssh-ed25519").str(pk).data();
  std::string secret = *seed + pk;
  p.parts = wire::Writer().str("ssh-ed25519").str(pk).str(secret).data();
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(seed->data(), seed->size());
  return p;
}

std::expected<Pair, std::string> rsa(uint32_t bits) {
  Pkey k(EVP_RSA_gen(bits), EVP_PKEY_free);
  if (!k) return std::unexpected(openssl_error("the RSA key pair couldn't be made"));
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2};
  std::vector<std::string> v;
  for (const char* name : names) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(k.get(), name, &n) != 1 || !n)
      return std::unexpected(openssl_error("the RSA key's numbers couldn't be read"));
    v.push_back(mpint(n));
    BN_clear_free(n);
  }
  // Public: e, n. Private, in the file's order: n, e, d, iqmp (q⁻¹ mod p), p, q.
  Pair p;
  p.public_blob = wire::Writer().str("ssh-rsa").str(v[1]).str(v[0]).data();
  wire::Writer parts;
  parts.str("ssh-rsa");
  for (const auto& n : v) parts.str(n);
  p.parts = parts.data();
  for (auto& n : v) OPENSSL_cleanse(n.data(), n.size());
  return p;
}

std::string public_line(std::string_view type, std::string_view blob, std::string_view comment) {
  std::string line = std::string(type) + " " + wire::base64_encode(blob);
  if (!comment.empty()) line += " " + std::string(comment);
  return line;
}

}  // namespace

std::expected<KeyKind, std::string> KeyKind::parse(std::string_view kind, std::optional<uint32_t> bits) {
  const std::string k = text::ascii_lower(text::trim(kind));
  if (k.empty() || k == "ed25519") return KeyKind{};
  if (k == "rsa") {
    const uint32_t b = bits.value_or(4096);
    if (b < 2048 || b > 8192 || b % 8 != 0) return std::unexpected("RSA keys must be between 2048 and 8192 bits");
    return KeyKind{Type::rsa, b};
  }
  return std::unexpected("Unsupported key type \"" + k + "\"");
}

std::optional<std::string> private_key_text(std::string_view public_blob, std::string_view parts,
                                            std::string_view comment, uint32_t check,
                                            const std::optional<Encryption>& encryption) {
  wire::Writer section;
  section.u32(check).u32(check).raw(parts).str(comment);
  std::string plain = section.data();
  const size_t block = encryption ? 16 : 8;
  for (uint8_t c = 1; plain.size() % block != 0; ++c) plain.push_back(static_cast<char>(c));
  wire::Writer blob;
  blob.raw(kMagic);
  std::string sealed;
  if (encryption) {
    const std::string kdf_options = wire::Writer().str(encryption->salt).u32(encryption->rounds).data();
    std::string derived = bcrypt::pbkdf(encryption->passphrase, encryption->salt, encryption->rounds, 48);
    if (derived.size() != 48) return std::nullopt;
    auto out = aes256_ctr(std::string_view(derived).substr(0, 32), std::string_view(derived).substr(32), plain);
    OPENSSL_cleanse(derived.data(), derived.size());
    if (!out) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return std::nullopt;
    }
    sealed = std::move(*out);
    blob.str("aes256-ctr").str("bcrypt").str(kdf_options);
  } else {
    sealed = plain;
    blob.str("none").str("none").str("");
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  blob.u32(1).str(public_blob).str(sealed);
  const std::string b64 = wire::base64_encode(blob.data());
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

std::expected<GeneratedKey, std::string> generate(const KeyKind& kind, std::string_view comment_in,
                                                  const std::optional<std::string>& passphrase) {
  auto fail = [](const std::string& why) {
    return std::unexpected("Couldn't generate the key: " + why);
  };
  auto pair = kind.type == KeyKind::Type::rsa ? rsa(kind.bits) : ed25519();
  if (!pair) return fail(pair.error());
  const std::string comment(text::trim(comment_in));
  std::optional<Encryption> enc;
  if (passphrase && !passphrase->empty()) {
    auto salt = random_bytes(16);
    if (!salt) return fail(salt.error());
    enc = Encryption{*passphrase, *salt, kRounds};
  }
  auto check = random_bytes(4);
  if (!check) return fail(check.error());
  uint32_t c = 0;
  for (char b : *check) c = (c << 8) | static_cast<uint8_t>(b);
  auto text = private_key_text(pair->public_blob, pair->parts, comment, c, enc);
  OPENSSL_cleanse(pair->parts.data(), pair->parts.size());
  if (!text) return fail("the key couldn't be encrypted");
  // Reading the file back proves it whole before anyone relies on it.
  auto key = connect::decode_key(*text, enc ? std::optional<std::string>(enc->passphrase) : std::nullopt);
  if (!key || connect::public_blob(*key) != pair->public_blob) return fail("the written key doesn't read back");
  const std::string type = kind.type == KeyKind::Type::rsa ? "ssh-rsa" : "ssh-ed25519";
  return GeneratedKey{std::move(*text), public_line(type, pair->public_blob, comment),
                      connect::fingerprint(*key), type};
}

const std::string_view kInstallScript =
    "set -e\n"
    "umask 077\n"
    "d=\"$HOME/.ssh\"\n"
    "f=\"$d/authorized_keys\"\n"
    "mkdir -p \"$d\"\n"
    "chmod 700 \"$d\"\n"
    "[ -e \"$f\" ] || : > \"$f\"\n"
    "chmod 600 \"$f\"\n"
    "if grep -qF -- \"$2\" \"$f\"; then echo present; exit 0; fi\n"
    "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then printf '\\n' >> \"$f\"; fi\n"
    "printf '%s\\n' \"$1\" >> \"$f\"\n"
    "echo added\n";

std::expected<std::string, std::string> install_command(std::string_view public_key) {
  const std::string_view t = text::trim(public_key);
  if (t.empty()) return std::unexpected("The public key is empty");
  if (t.find_first_of("\r\n") != std::string_view::npos) return std::unexpected("Paste a single public key line");
  const std::string refusal =
      "This isn't an OpenSSH public key (expected a line like \"ssh-ed25519 AAAA\u2026 comment\")";
  const size_t type_end = t.find_first_of(text::kAsciiSpace);
  if (type_end == std::string_view::npos) return std::unexpected(refusal);
  const std::string type(t.substr(0, type_end));
  std::string_view rest = text::trim_chars(t.substr(type_end), text::kAsciiSpace);
  const size_t b64_end = rest.find_first_of(text::kAsciiSpace);
  const std::string b64(rest.substr(0, b64_end));
  const std::string comment(b64_end == std::string_view::npos ? std::string_view{}
                                                              : text::trim(rest.substr(b64_end)));
  auto blob = wire::base64_decode(b64, true);
  if (!blob) return std::unexpected(refusal);
  wire::Reader r(*blob);
  auto inner = r.str();
  ssh_key key = nullptr;
  if (!inner || *inner != type || ssh_key_type_from_name(type.c_str()) == SSH_KEYTYPE_UNKNOWN ||
      ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK)
    return std::unexpected(refusal);
  ssh_key_free(key);
  const std::string canonical_b64 = wire::base64_encode(*blob);
  const std::string line = public_line(type, *blob, comment);
  return "sh -c " + text::sh_quote(kInstallScript) + " sh " + text::sh_quote(line) + " " +
         text::sh_quote(canonical_b64);
}

std::expected<bool, std::string> install_outcome(std::optional<int> exit_status, std::string_view out,
                                                 std::string_view err) {
  const std::string o = text::lossy_utf8(out);
  std::string_view rest = o;
  std::string_view last;
  while (!rest.empty() && last.empty()) {
    size_t end = rest.size();
    if (rest.back() == '\n') --end;
    const size_t start = rest.substr(0, end).rfind('\n');
    std::string_view line = rest.substr(start == std::string_view::npos ? 0 : start + 1,
                                        end - (start == std::string_view::npos ? 0 : start + 1));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    last = text::trim(line);
    rest = start == std::string_view::npos ? std::string_view{} : rest.substr(0, start + 1);
  }
  if (exit_status == 0) {
    if (last == "added") return true;
    if (last == "present") return false;
  }
  const std::string e = text::trim_lossy(err);
  if (!e.empty()) return std::unexpected("Couldn't install the key: " + e);
  return std::unexpected("Couldn't install the key (exit code " +
                         (exit_status ? std::to_string(*exit_status) : std::string("unknown")) + ")");
}

}  // namespace sshclient::keygen
