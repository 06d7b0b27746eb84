// PuTTY key files, versions 2 and 3, read by us: libssh reads none. The private blob is
// decrypted and its MAC checked, then the key is re-encoded as an unencrypted OpenSSH key.
#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <map>
#include <vector>

#include "sshclient/keys.hpp"
#include "sshclient/keygen.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::putty {

namespace {

// Bounds a hostile file could push: lines of Base64 and Argon2 work.
constexpr unsigned long kMaxLines = 4096;
// number() checks each of these three limits against its own header. Memory counts in KiB, so this
// one is 1 GiB. All three fit in 32 bits, which the casts in the argon2_hash call rely on.
constexpr unsigned long kMaxArgon2MemoryKiB = 1024 * 1024;
constexpr unsigned long kMaxArgon2Passes = 1000;
constexpr unsigned long kMaxArgon2Parallelism = 64;
// The work of one derivation is its memory times its passes: each pass fills all of it, at
// roughly 1 GiB a second on one core. 4 GiB of filling keeps a hostile file's decode to a few
// seconds (1 GiB x 1000 passes would take a quarter of an hour), while PuTTYgen's defaults
// (8 MiB, passes tuned to a tenth of a second) stay far below it.
constexpr unsigned long long kMaxArgon2WorkKiB = 4ull * 1024 * 1024;

// `wrong` marks the failures that a wrong passphrase can cause, as opposed to a damaged or
// unsupported file.
std::unexpected<Failure> fail(std::string t, bool wrong = false) {
  return std::unexpected(Failure{wrong, std::move(t)});
}

// The file's parts after Base64 and hex decoding. private_blob is still encrypted if the file is;
// `fields` keeps the headers that have no branch of their own in parse, among them the Argon2
// settings that to_openssh reads later.
struct Parsed {
  int version = 0;
  std::string algorithm, encryption, comment;
  std::string public_blob, private_blob;
  std::string mac;  // raw bytes
  std::map<std::string, std::string> fields;
};

// Reads the headers in whatever order they come. header and body share the cursor i: a "...-Lines"
// header is followed by its counted Base64 lines, which body consumes before the next header is
// read. Lines are split at '\n' alone, so a '\r' would stay in the values.
std::expected<Parsed, Failure> parse(std::string_view norm) {
  std::vector<std::string> lines;
  size_t b = 0;
  while (b < norm.size()) {
    auto e = norm.find('\n', b);
    if (e == std::string_view::npos) e = norm.size();
    lines.emplace_back(norm.substr(b, e - b));
    b = e + 1;
  }
  Parsed p;
  size_t i = 0;
  auto header = [&](std::string& key, std::string& value) {
    if (i >= lines.size()) return false;
    // Split at the first ": ", so a comment may contain another one. A line without it ends the
    // loop in parse, and what follows is not read.
    auto c = lines[i].find(": ");
    if (c == std::string::npos) return false;
    key = lines[i].substr(0, c);
    value = lines[i].substr(c + 2);
    ++i;
    return true;
  };
  auto body = [&](const std::string& count, std::string& out) -> bool {
    unsigned long n = 0;
    try {
      n = std::stoul(count);
    } catch (...) {
      return false;
    }
    // The limit is tested first, so i + n can't wrap. It also catches "-1", which stoul turns into
    // a huge number instead of throwing.
    if (n > kMaxLines || i + n > lines.size()) return false;
    std::string b64;
    for (unsigned long k = 0; k < n; ++k) b64 += lines[i++];
    auto raw = wire::base64_decode(b64);
    if (!raw) return false;
    out = *raw;
    return true;
  };
  std::string k, v;
  while (header(k, v)) {
    if (k.rfind("PuTTY-User-Key-File-", 0) == 0) {
      p.version = k.substr(20) == "3" ? 3 : 2;
      p.algorithm = v;
    } else if (k == "Public-Lines") {
      if (!body(v, p.public_blob)) return fail("the PuTTY key's public lines are damaged");
    } else if (k == "Private-Lines") {
      if (!body(v, p.private_blob)) return fail("the PuTTY key's private lines are damaged");
    } else if (k == "Private-MAC") {
      p.mac = wire::hex_decode_or_empty(v);
    } else {
      p.fields[k] = v;
    }
  }
  if (p.algorithm.empty() || p.public_blob.empty() || p.private_blob.empty() || p.mac.empty())
    return fail("the PuTTY key file is incomplete");
  // A missing Encryption header stays an empty string, not "none", so to_openssh refuses the file
  // as unsupported instead of taking the key for unencrypted.
  p.encryption = p.fields.count("Encryption") ? p.fields["Encryption"] : "";
  p.comment = p.fields.count("Comment") ? p.fields["Comment"] : "";
  return p;
}

std::string sha1(std::string_view a) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(a.data()), a.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::optional<std::string> aes256_cbc_decrypt(std::string_view key, std::string_view iv,
                                              std::string_view data) {
  // CBC works on whole 16-byte blocks, and padding is switched off below because PuTTY's filler
  // isn't the kind OpenSSL would strip. The filler stays in the result. It also means that a wrong
  // key usually gives garbage here, not an error; the MAC check in to_openssh is what finds it.
  if (data.size() % 16 != 0) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(data.size(), '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                              reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<int>(data.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// A missing header, zero, text that isn't a number and a value above max all give nothing, so the
// caller needs only one test.
std::optional<unsigned long> number(const Parsed& p, const std::string& key, unsigned long max) {
  auto it = p.fields.find(key);
  if (it == p.fields.end()) return std::nullopt;
  try {
    auto v = std::stoul(it->second);
    if (v == 0 || v > max) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// The unencrypted OpenSSH private-key text for the decoded parts.
std::optional<std::string> openssh_text(const Parsed& p, std::string_view priv) {
  // Both blobs are read front to back, so the order of the str() calls is the file format. The
  // type inside the public blob has to match the header's algorithm, as the branches below are
  // chosen by the header.
  wire::Reader pub(p.public_blob), pr(priv);
  auto type = pub.str();
  if (!type || *type != p.algorithm) return std::nullopt;
  wire::Writer key;
  key.str(*type);
  const std::string& a = p.algorithm;
  if (a == "ssh-ed25519") {
    auto pk = pub.str();
    auto sk = pr.str();
    if (!pk || !sk || pk->size() != 32 || sk->size() != 32) return std::nullopt;
    // OpenSSH stores the Ed25519 private part as 64 bytes, the 32-byte seed followed by the
    // 32-byte public key.
    key.str(*pk).str(std::string(*sk) + std::string(*pk));
  } else if (a == "ssh-rsa") {
    // The declarators run from left to right, which the reading order depends on. PuTTY keeps e
    // before n and iqmp last; OpenSSH wants n before e, and iqmp ahead of the two primes.
    auto e = pub.str(), n = pub.str();
    auto d = pr.str(), pp = pr.str(), q = pr.str(), iqmp = pr.str();
    if (!e || !n || !d || !pp || !q || !iqmp) return std::nullopt;
    key.str(*n).str(*e).str(*d).str(*iqmp).str(*pp).str(*q);
  } else if (a.rfind("ecdsa-sha2-", 0) == 0) {
    auto curve = pub.str(), point = pub.str();
    auto d = pr.str();
    if (!curve || !point || !d) return std::nullopt;
    key.str(*curve).str(*point).str(*d);
  } else if (a == "ssh-dss") {
    auto pp = pub.str(), q = pub.str(), g = pub.str(), y = pub.str();
    auto x = pr.str();
    if (!pp || !q || !g || !y || !x) return std::nullopt;
    key.str(*pp).str(*q).str(*g).str(*y).str(*x);
  } else {
    return std::nullopt;
  }
  return keygen::private_key_text(p.public_blob, key.data(), p.comment, 0x51756e76, std::nullopt);
}

}  // namespace

// Parses the file, derives the keys, decrypts the private blob, checks the MAC and only then takes
// the private blob apart, so altered or wrongly decrypted data doesn't reach openssh_text.
std::expected<std::string, Failure> to_openssh(std::string_view normalized,
                                               const std::optional<std::string>& passphrase) {
  auto parsed = parse(normalized);
  if (!parsed) return std::unexpected(parsed.error());
  Parsed& p = *parsed;
  const bool encrypted = p.encryption != "none";
  if (encrypted && p.encryption != "aes256-cbc")
    return fail("the PuTTY key's encryption " + p.encryption + " isn't supported");
  // A passphrase given for an unencrypted key is ignored; mixing it into the version 2 MAC key
  // would make an intact file look damaged.
  const std::string pass = encrypted && passphrase ? *passphrase : "";
  if (encrypted && !passphrase) return fail("the PuTTY key is encrypted");

  std::string mac_key, priv = p.private_blob;
  const EVP_MD* md = EVP_sha1();
  if (p.version == 2) {
    mac_key = sha1("putty-private-key-file-mac-key" + pass);
    if (encrypted) {
      // Two SHA-1 digests of 20 bytes each make 40, of which the first 32 are the AES-256 key. The
      // counters need their explicit length 4 because they contain zero bytes.
      std::string k = sha1(std::string("\0\0\0\0", 4) + pass) +
                      sha1(std::string("\0\0\0\1", 4) + pass);
      auto d = aes256_cbc_decrypt(std::string_view(k).substr(0, 32), std::string(16, '\0'), priv);
      if (!d) return fail("the PuTTY key's private lines can't be decrypted", true);
      priv = *d;
    }
  } else {
    md = EVP_sha256();
    if (encrypted) {
      auto kdf = p.fields["Key-Derivation"];
      // A plain value and a flag, not an optional: g++ 12 takes the optional for uninitialised.
      const bool known_kdf = kdf == "Argon2id" || kdf == "Argon2i" || kdf == "Argon2d";
      // An unknown name also lands on Argon2_id here, but known_kdf refuses it before the type is
      // used.
      const argon2_type type = kdf == "Argon2i" ? Argon2_i : kdf == "Argon2d" ? Argon2_d : Argon2_id;
      auto mem = number(p, "Argon2-Memory", kMaxArgon2MemoryKiB);
      auto passes = number(p, "Argon2-Passes", kMaxArgon2Passes);
      auto par = number(p, "Argon2-Parallelism", kMaxArgon2Parallelism);
      auto salt = wire::hex_decode_or_empty(p.fields["Argon2-Salt"]);
      if (!known_kdf || !mem || !passes || !par || salt.empty())
        return fail("the PuTTY key's key derivation settings are damaged");
      // The separate limits still allow too much together. 1 GiB with 4 passes is exactly 4 GiB
      // and goes through; with 5 passes it is refused.
      if (static_cast<unsigned long long>(*mem) * *passes > kMaxArgon2WorkKiB)
        return fail("the PuTTY key's key derivation asks for more work than is allowed (Argon2 "
                    "memory times passes above 4 GiB)");
      // One derivation yields everything: bytes 0 to 31 are the AES key, 32 to 47 the IV and 48 to
      // 79 the MAC key.
      unsigned char out[80];
      // argon2_hash takes the passes before the memory. The null pointer and 0 mean that no
      // encoded text is wanted, only the raw bytes.
      int rc = argon2_hash(static_cast<uint32_t>(*passes), static_cast<uint32_t>(*mem),
                           static_cast<uint32_t>(*par), pass.data(), pass.size(), salt.data(),
                           salt.size(), out, sizeof out, nullptr, 0, type, ARGON2_VERSION_13);
      if (rc != ARGON2_OK) return fail(std::string("Argon2 failed: ") + argon2_error_message(rc));
      std::string derived(reinterpret_cast<char*>(out), sizeof out);
      OPENSSL_cleanse(out, sizeof out);
      auto d = aes256_cbc_decrypt(derived.substr(0, 32), derived.substr(32, 16), priv);
      mac_key = derived.substr(48, 32);
      if (!d) return fail("the PuTTY key's private lines can't be decrypted", true);
      priv = *d;
    }
  }
  // The MAC covers the decrypted private blob, filler included, so it can only be checked after
  // decryption. The algorithm, encryption and comment are in it too: editing the comment in the
  // file makes the check fail.
  wire::Writer macdata;
  macdata.str(p.algorithm).str(p.encryption).str(p.comment).str(p.public_blob).str(priv);
  auto mac = hmac(md, mac_key, macdata.data());
  // The sizes are compared first because CRYPTO_memcmp reads mac.size() bytes from both sides. It
  // takes the same time wherever the first difference is. For an encrypted key a mismatch counts
  // as a possibly wrong passphrase, otherwise as damage.
  if (mac.size() != p.mac.size() ||
      CRYPTO_memcmp(mac.data(), p.mac.data(), mac.size()) != 0)
    return fail(encrypted ? "the PuTTY key's MAC doesn't match" : "the PuTTY key is damaged (its MAC doesn't match)",
                encrypted);
  auto out = openssh_text(p, priv);
  if (!out) return fail("the PuTTY key's algorithm " + p.algorithm + " isn't supported");
  return *out;
}

}  // namespace sshclient::putty
