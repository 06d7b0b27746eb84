// New key pairs read by OpenSSH's own tools, the derivation checked on keys ssh-keygen made,
// and the install step's command and outcome.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "peers/tools.hpp"
#include "sshclient/bcrypt_pbkdf.hpp"
#include "sshclient/keygen.hpp"
#include "sshclient/wire.hpp"
#include "support/process.hpp"

namespace keygen = sshclient::keygen;
namespace wire = sshclient::wire;
using peers::q;

namespace {

// The decoded container of an OpenSSH private-key file.
struct Container {
  std::string cipher, kdf, salt, public_blob, sealed;
  uint32_t rounds = 0;
};

Container read_container(const std::string& text) {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const auto end = text.find("-----END");
  std::string b64;
  for (char c : text.substr(begin.size(), end - begin.size()))
    if (c != '\n') b64 += c;
  auto raw = wire::base64_decode(b64);
  EXPECT_TRUE(raw);
  Container c;
  if (!raw || raw->compare(0, 15, std::string("openssh-key-v1\0", 15)) != 0) return c;
  wire::Reader r(std::string_view(*raw).substr(15));
  c.cipher = std::string(r.str().value_or(""));
  c.kdf = std::string(r.str().value_or(""));
  wire::Reader opts(r.str().value_or(""));
  c.salt = std::string(opts.str().value_or(""));
  c.rounds = opts.u32().value_or(0);
  EXPECT_EQ(r.u32(), 1u);
  c.public_blob = std::string(r.str().value_or(""));
  c.sealed = std::string(r.str().value_or(""));
  return c;
}

}  // namespace

TEST(KeyKind, ParsesKindsAndBits) {
  struct Case {
    std::string kind;
    std::optional<uint32_t> bits;
    std::string want;  // "ed25519", "rsa <bits>" or the error
  } cases[] = {
      {"", std::nullopt, "ed25519"},
      {" ED25519 ", 1024, "ed25519"},
      {" RSA ", std::nullopt, "rsa 4096"},
      {"rsa", 2048, "rsa 2048"},
      {"rsa", 3072, "rsa 3072"},
      {"rsa", 8192, "rsa 8192"},
      {"rsa", 2047, "RSA keys must be between 2048 and 8192 bits"},
      {"rsa", 8200, "RSA keys must be between 2048 and 8192 bits"},
      {"rsa", 3001, "RSA keys must be between 2048 and 8192 bits"},
      {" DSA", std::nullopt, "Unsupported key type \"dsa\""},
  };
  for (const auto& c : cases) {
    auto k = keygen::KeyKind::parse(c.kind, c.bits);
    std::string got = !k ? k.error()
                         : k->type == keygen::KeyKind::Type::ed25519 ? "ed25519"
                                                                     : "rsa " + std::to_string(k->bits);
    EXPECT_EQ(got, c.want) << "kind " << q(c.kind);
  }
}

// ssh-keygen reads what we write: the public line (only with the right passphrase) and the
// fingerprint; encrypted files name aes256-ctr, bcrypt and 16 rounds.
TEST(KeyGeneration, OpenSshReadsTheKeys) {
  const auto dir = testsupport::scratch_dir("keygen");
  struct Case {
    std::string kind;
    uint32_t bits;
    std::optional<std::string> passphrase;
  } cases[] = {{"ed25519", 0, std::nullopt}, {"ed25519", 0, "correct horse"}, {"ed25519", 0, "  "},
               {"rsa", 2048, std::nullopt},   {"rsa", 2048, "pässword"},      {"rsa", 4096, "x"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.bits) + (c.passphrase ? " with passphrase" : ""));
    auto kind = keygen::KeyKind::parse(c.kind, c.bits ? std::optional(c.bits) : std::nullopt);
    ASSERT_TRUE(kind);
    auto key = keygen::generate(*kind, "  me@box  ", c.passphrase);
    ASSERT_TRUE(key) << key.error();
    const auto file = dir / ("k" + std::to_string(n++));
    peers::write_file(file, key->private_key, 0600);
    for (size_t i = 0, at = 0; (at = key->private_key.find('\n', i)) != std::string::npos; i = at + 1)
      EXPECT_LE(at - i, 70u);
    EXPECT_EQ(key->private_key.find('\r'), std::string::npos);
    EXPECT_EQ(key->key_type, c.kind == "rsa" ? "ssh-rsa" : "ssh-ed25519");
    EXPECT_EQ(key->public_key.substr(key->public_key.size() - 7), " me@box");

    auto pub = peers::sh("ssh-keygen -y -P " + q(c.passphrase.value_or("")) + " -f " + q(file.string()));
    ASSERT_EQ(pub.status, 0) << pub.output;
    EXPECT_EQ(pub.output, key->public_key + "\n");
    auto lf = peers::sh_ok("ssh-keygen -lf " + q(file.string()));
    EXPECT_NE(lf.find(" " + key->fingerprint + " "), std::string::npos) << lf << key->fingerprint;

    auto box = read_container(key->private_key);
    if (c.passphrase) {
      EXPECT_NE(peers::sh("ssh-keygen -y -P '' -f " + q(file.string())).status, 0);
      EXPECT_EQ(box.cipher, "aes256-ctr");
      EXPECT_EQ(box.kdf, "bcrypt");
      EXPECT_EQ(box.rounds, 16u);
      EXPECT_EQ(box.salt.size(), 16u);
      EXPECT_EQ(box.sealed.size() % 16, 0u);
    } else {
      EXPECT_EQ(box.cipher, "none");
      EXPECT_EQ(box.kdf, "none");
    }
  }
  // An empty passphrase leaves the key plain; a blank comment gives two fields.
  auto plain = keygen::generate({}, "   ", std::string());
  ASSERT_TRUE(plain);
  EXPECT_EQ(read_container(plain->private_key).cipher, "none");
  EXPECT_EQ(std::count(plain->public_key.begin(), plain->public_key.end(), ' '), 1);
}

// The derivation opens keys that ssh-keygen encrypted: the check numbers match after
// decrypting with the derived key and counter.
TEST(KeyGeneration, BcryptDerivationOpensKeysOfSshKeygen) {
  const auto dir = testsupport::scratch_dir("bcrypt");
  for (const std::string pass : {"secret", "a much longer passphrase with blanks and ünïcode"}) {
    for (const std::string rounds : {"16", "3"}) {
      const auto file = dir / ("k" + rounds + std::to_string(pass.size()));
      peers::sh_ok("ssh-keygen -q -t ed25519 -a " + rounds + " -N " + q(pass) + " -f " + q(file.string()));
      auto box = read_container(peers::read_file(file));
      ASSERT_EQ(box.kdf, "bcrypt");
      EXPECT_EQ(box.rounds, static_cast<uint32_t>(std::stoi(rounds)));
      const std::string derived = sshclient::bcrypt::pbkdf(pass, box.salt, box.rounds, 48);
      ASSERT_EQ(derived.size(), 48u);
      std::string plain(box.sealed.size(), '\0');
      int len = 0;
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(derived.data()),
                         reinterpret_cast<const unsigned char*>(derived.data() + 32));
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(box.sealed.data()), static_cast<int>(box.sealed.size()));
      EVP_CIPHER_CTX_free(ctx);
      wire::Reader r(plain);
      auto a = r.u32(), b = r.u32();
      ASSERT_TRUE(a && b);
      EXPECT_EQ(*a, *b) << "rounds " << rounds;
      EXPECT_EQ(r.str(), "ssh-ed25519");
    }
  }
  EXPECT_TRUE(sshclient::bcrypt::pbkdf("p", "", 16, 32).empty());
  EXPECT_TRUE(sshclient::bcrypt::pbkdf("p", "salt", 0, 32).empty());
}

TEST(InstallCommand, QuotesTheScriptTheLineAndTheBlob) {
  EXPECT_EQ(keygen::kInstallScript.size(), 292u);
  const std::string blob = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  auto cmd = keygen::install_command("  ssh-ed25519   " + blob + "  it's me \n");
  ASSERT_TRUE(cmd) << cmd.error();
  const std::string script =
      "set -e\numask 077\nd=\"$HOME/.ssh\"\nf=\"$d/authorized_keys\"\nmkdir -p \"$d\"\nchmod 700 \"$d\"\n"
      "[ -e \"$f\" ] || : > \"$f\"\nchmod 600 \"$f\"\n"
      "if grep -qF -- \"$2\" \"$f\"; then echo present; exit 0; fi\n"
      "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then printf '\\''\\n'\\'' >> \"$f\"; fi\n"
      "printf '\\''%s\\n'\\'' \"$1\" >> \"$f\"\necho added\n";
  EXPECT_EQ(*cmd, "sh -c '" + script + "' sh 'ssh-ed25519 " + blob + " it'\\''s me' '" + blob + "'");

  struct Refusal {
    std::string text, error;
  } refusals[] = {
      {" \n ", "The public key is empty"},
      {"ssh-ed25519 " + blob + "\nssh-ed25519 " + blob, "Paste a single public key line"},
      {"ssh-rsa " + blob, ""},  // the blob says ed25519
      {"ssh-ed25519", ""},
      {"ssh-ed25519 !!!notbase64", ""},
      {"from=\"x\" ssh-ed25519 " + blob, ""},
  };
  const std::string not_key =
      "This isn't an OpenSSH public key (expected a line like \"ssh-ed25519 AAAA\u2026 comment\")";
  for (const auto& r : refusals) {
    auto c = keygen::install_command(r.text);
    ASSERT_FALSE(c) << r.text;
    EXPECT_EQ(c.error(), r.error.empty() ? not_key : r.error);
  }
}

TEST(InstallCommand, ReadsTheOutcome) {
  struct Case {
    std::optional<int> status;
    std::string out, err;
    std::string want;  // "true", "false" or the error
  } cases[] = {
      {0, "added\n", "", "true"},
      {0, "motd\r\nadded\r\n\n  \n", "", "true"},
      {0, "present\n", "", "false"},
      {1, "added\n", "", "Couldn't install the key (exit code 1)"},
      {1, "", " mkdir: Permission denied \n", "Couldn't install the key: mkdir: Permission denied"},
      {0, "", "", "Couldn't install the key (exit code 0)"},
      {std::nullopt, "", "", "Couldn't install the key (exit code unknown)"},
      {0, "added\nsomething else\n", "", "Couldn't install the key (exit code 0)"},
  };
  for (const auto& c : cases) {
    auto r = keygen::install_outcome(c.status, c.out, c.err);
    EXPECT_EQ(r ? (*r ? "true" : "false") : r.error(), c.want) << q(c.out);
  }
}
