// Key decoding against keys made by the real ssh-keygen and puttygen; fingerprints compared
// with what ssh-keygen -lf prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "peers/tools.hpp"
#include "sshclient/keys.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace sshclient::connect;
using peers::q;
using peers::sh_ok;

namespace {

class Keys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = testsupport::scratch_dir("keys"); }
  static fs::path dir_;

  // ssh-keygen with extra arguments; returns the private key path.
  static fs::path gen(const std::string& name, const std::string& args, const std::string& pass = "") {
    auto p = dir_ / name;
    if (!fs::exists(p))
      sh_ok("ssh-keygen -q " + args + " -N " + q(pass) + " -C test -f " + q(p.string()));
    return p;
  }
  static std::string ssh_fingerprint(const fs::path& p) {
    auto out = sh_ok("ssh-keygen -lf " + q(p.string() + ".pub"));
    auto b = out.find("SHA256:");
    return out.substr(b, out.find(' ', b) - b);
  }
  static std::string putty(const fs::path& key, const std::string& name, int version,
                           const std::string& pass = "") {
    auto out = dir_ / name;
    auto passfile = dir_ / (name + ".pass");
    peers::write_file(passfile, pass);
    sh_ok("puttygen " + q(key.string()) + " -O private -o " + q(out.string()) +
          " --new-passphrase " + q(passfile.string()) + " --ppk-param version=" +
          std::to_string(version) + (version == 3 ? ",kdf=argon2id,memory=8192,passes=2" : ""));
    return peers::read_file(out);
  }
};
fs::path Keys::dir_;

}  // namespace

TEST_F(Keys, EveryFormatDecodesToTheSameFingerprintAsSshKeygen) {
  struct Case {
    std::string name, args, pass;
  } cases[] = {
      {"ed25519", "-t ed25519", ""},
      {"ed25519_enc", "-t ed25519", "s3cret"},
      {"rsa", "-t rsa -b 2048", ""},
      {"ecdsa256", "-t ecdsa -b 256", ""},
      {"ecdsa521", "-t ecdsa -b 521", ""},
      {"rsa_pem", "-t rsa -b 2048 -m PEM", ""},
      {"rsa_pem_enc", "-t rsa -b 2048 -m PEM", "s3cret"},
      {"ecdsa_pem", "-t ecdsa -m PEM", ""},
      {"rsa_pkcs8", "-t rsa -b 2048 -m PKCS8", ""},
      {"rsa_pkcs8_enc", "-t rsa -b 2048 -m PKCS8", "s3cret"},
      {"ecdsa_pkcs8_enc", "-t ecdsa -m PKCS8", "s3cret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = gen(c.name, c.args, c.pass);
    auto text = peers::read_file(p);
    std::optional<std::string> pass;
    if (!c.pass.empty()) pass = c.pass;
    auto k = decode_key(text, pass);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(fingerprint(*k), ssh_fingerprint(p));
    if (!c.pass.empty()) {
      auto none = decode_key(text, std::nullopt);
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error(), "it's encrypted and no passphrase is saved");
      auto wrong = decode_key(text, std::string("wrong"));
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error(), "the passphrase is wrong");
    }
  }
}

TEST_F(Keys, PuttyV2AndV3DecodeWithAndWithoutPassphrase) {
  for (const auto& [name, args] : {std::pair{"p_ed", "-t ed25519"}, std::pair{"p_rsa", "-t rsa -b 2048"},
                                   std::pair{"p_ec", "-t ecdsa -b 384"}}) {
    auto key = gen(name, args);
    auto want = ssh_fingerprint(key);
    for (int v : {2, 3}) {
      SCOPED_TRACE(std::string(name) + " v" + std::to_string(v));
      auto plain = putty(key, std::string(name) + ".v" + std::to_string(v) + ".ppk", v);
      auto k = decode_key(plain, std::nullopt);
      ASSERT_TRUE(k) << k.error();
      EXPECT_EQ(fingerprint(*k), want);
      // A saved passphrase is not handed over for a plain PuTTY file.
      EXPECT_TRUE(decode_key(plain, std::string("unused")));

      auto enc = putty(key, std::string(name) + ".v" + std::to_string(v) + "e.ppk", v, "pp word");
      auto ke = decode_key(enc, std::string("pp word"));
      ASSERT_TRUE(ke) << ke.error();
      EXPECT_EQ(fingerprint(*ke), want);
      EXPECT_EQ(decode_key(enc, std::nullopt).error(), "it's encrypted and no passphrase is saved");
      EXPECT_EQ(decode_key(enc, std::string("nope")).error(), "the passphrase is wrong");
    }
  }
}

TEST_F(Keys, PuttyV3RefusesArgon2WorkBeyondTheCapBeforeDeriving) {
  auto key = gen("p_cap", "-t ed25519");
  const auto enc = putty(key, "p_cap.ppk", 3, "pw");
  auto with = [&](const std::string& mem, const std::string& passes) {
    std::string t = std::regex_replace(enc, std::regex("Argon2-Memory: [0-9]+"), "Argon2-Memory: " + mem);
    return std::regex_replace(t, std::regex("Argon2-Passes: [0-9]+"), "Argon2-Passes: " + passes);
  };
  // Each within its own bound, together far beyond a few seconds of work.
  for (const auto& [mem, passes] : {std::pair{"1048576", "1000"}, std::pair{"1048576", "5"},
                                    std::pair{"65536", "1000"}}) {
    SCOPED_TRACE(std::string(mem) + " x " + passes);
    auto k = decode_key(with(mem, passes), std::string("pw"));
    // Refused at once (deriving would take minutes); a saved passphrase reads as a wrong one.
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error(), "the passphrase is wrong");
  }
}

TEST_F(Keys, DamagedPastesStillDecode) {
  auto p = gen("paste", "-t ed25519");
  auto text = peers::read_file(p);
  auto want = ssh_fingerprint(p);
  // One line with blanks where the breaks were.
  std::string one;
  for (char c : text) one.push_back(c == '\n' ? ' ' : c);
  // BOM, CRLF, blank lines, indentation.
  std::string crlf = "\xEF\xBB\xBF\r\n";
  for (char c : text) {
    if (c == '\n') crlf += "\r\n  \r\n   ";
    else crlf.push_back(c);
  }
  auto pem = peers::read_file(gen("paste_pem", "-t rsa -b 2048 -m PEM"));
  std::string pem_one;
  for (char c : pem) pem_one.push_back(c == '\n' ? ' ' : c);
  for (const auto& t : {one, crlf}) {
    auto k = decode_key(t, std::nullopt);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(fingerprint(*k), want);
  }
  auto kp = decode_key(pem_one, std::nullopt);
  ASSERT_TRUE(kp) << kp.error();
  EXPECT_EQ(fingerprint(*kp), ssh_fingerprint(dir_ / "paste_pem"));
  EXPECT_EQ(normalize_key_text(one), text);
}

TEST_F(Keys, RefusedFormatsGiveTheirReason) {
  auto pub = peers::read_file(gen("r_pub", "-t ed25519").string() + ".pub");
  auto ec_enc = peers::read_file(gen("r_ecpem", "-t ecdsa -m PEM", "pwpwpw"));
  const std::string advice =
      "Convert it to the OpenSSH format with `ssh-keygen -p -f <key file>`, or use the System "
      "OpenSSH engine for this host";
  struct Case {
    std::string text;
    std::optional<std::string> pass;
    std::string reason;
  } cases[] = {
      {pub, std::nullopt, "it's a public key, not a private key (use the key file without .pub)"},
      {"ssh-ed25519-cert-v01@openssh.com AAAA x", std::nullopt,
       "it's a public key, not a private key (use the key file without .pub)"},
      {"-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n", std::nullopt,
       "DSA keys aren't supported (OpenSSH has dropped them too); generate a new key"},
      {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n", std::nullopt,
       "the key format wasn't recognised (no private key of a known format was found in the text)"},
      {"-----BEGIN SSH2 ENCRYPTED PRIVATE KEY-----\nAAAA\n", std::nullopt,
       "it's in the SSH.com (SECSH) format, which isn't supported. Convert it with `ssh-keygen -i "
       "-f <key file>`"},
      {"PuTTY-User-Key-File-1: ssh-rsa\n", std::nullopt,
       "PuTTY key files of version 1 aren't supported. Export it from PuTTYgen with Conversions > "
       "Export OpenSSH key"},
      {"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\n", std::nullopt,
       "it's encrypted and no passphrase is saved"},
      {"-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,00\n\nAA\n",
       std::string("x"),
       "it's a PEM key encrypted with DES-EDE3-CBC, which the built-in engine can't decrypt. " + advice},
      {ec_enc, std::string("pwpwpw"),
       "it's an encrypted PEM EC key, which the built-in engine can't decrypt. " + advice},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n",
       std::nullopt, "it's encrypted and no passphrase is saved"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       std::string("saved"), "the passphrase is wrong"},
      {"hello", std::nullopt,
       "the key format wasn't recognised (no private key of a known format was found in the text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto k = decode_key(c.text, c.pass);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error(), c.reason);
  }
  // An unknown key derivation is refused before any Argon2 work.
  auto unknown_kdf = sshclient::putty::to_openssh(
      normalize_key_text("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\nComment: x\nPublic-Lines: 1\n"
           "AAAAC3NzaC1lZDI1NTE5AAAAIOv5\nKey-Derivation: Argon2x\nArgon2-Memory: 8\nArgon2-Passes: 1\n"
           "Argon2-Parallelism: 1\nArgon2-Salt: 00ff\nPrivate-Lines: 1\nAAAAIA==\nPrivate-MAC: 00\n"),
      std::string("pw"));
  ASSERT_FALSE(unknown_kdf);
  EXPECT_EQ(unknown_kdf.error().text, "the PuTTY key's key derivation settings are damaged");
}

TEST_F(Keys, CertificatesAttachOnlyToTheirKey) {
  auto ca = gen("ca", "-t ed25519");
  auto user = gen("user", "-t ed25519");
  auto other = gen("other", "-t rsa -b 2048");
  sh_ok("ssh-keygen -q -s " + q(ca.string()) + " -I test -n root " + q(user.string() + ".pub"));
  auto cert = peers::read_file(user.string() + "-cert.pub");
  auto key = decode_key(peers::read_file(user), std::nullopt);
  auto okey = decode_key(peers::read_file(other), std::nullopt);
  ASSERT_TRUE(key && okey);
  auto with = parse_certificate(cert, *key);
  ASSERT_TRUE(with) << with.error();
  EXPECT_TRUE(ssh_key_is_private(with->get()));
  EXPECT_EQ(parse_certificate(cert, *okey).error(),
            "the SSH certificate doesn't belong to the private key");
  EXPECT_EQ(parse_certificate("ssh-ed25519-cert-v01@openssh.com !!!", *key).error(),
            "the SSH certificate couldn't be read (the Base64 body isn't a valid certificate)");
}

TEST_F(Keys, KindsAndSecurityKeys) {
  auto ec = decode_key(peers::read_file(gen("ecdsa521", "-t ecdsa -b 521")), std::nullopt);
  auto ed = decode_key(peers::read_file(gen("ed25519", "-t ed25519")), std::nullopt);
  auto rsa = decode_key(peers::read_file(gen("rsa", "-t rsa -b 2048")), std::nullopt);
  ASSERT_TRUE(ec && ed && rsa);
  EXPECT_EQ(key_kind(*ec), "ECDSA");
  EXPECT_EQ(key_kind(*ed), "ED25519");
  EXPECT_EQ(key_kind(*rsa), "RSA");
  EXPECT_EQ(describe_key(*ed), "ED25519 " + fingerprint(*ed));

  // An OpenSSH armour whose public half names a security-key algorithm.
  using sshclient::wire::Writer;
  auto armour = [](const std::string& type) {
    Writer pub;
    pub.str(type).str(std::string(32, 'k'));
    Writer blob;
    blob.raw(std::string("openssh-key-v1\0", 15)).str("aes256-ctr").str("bcrypt").str("").u32(1);
    blob.str(pub.data()).str(std::string(64, 'x'));
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + sshclient::wire::base64_encode(blob.data()) +
           "\n-----END OPENSSH PRIVATE KEY-----\n";
  };
  EXPECT_TRUE(is_security_key(armour("sk-ssh-ed25519@openssh.com")));
  EXPECT_TRUE(is_security_key(armour("sk-ecdsa-sha2-nistp256@openssh.com")));
  EXPECT_FALSE(is_security_key(armour("ssh-ed25519")));
  EXPECT_FALSE(is_security_key("   "));
  EXPECT_FALSE(is_security_key(peers::read_file(dir_ / "ed25519")));
}
