#pragma once
// Private keys and certificates from text: cleaning pasted text, decoding every format the
// engine takes (OpenSSH, PEM, PKCS#8, PuTTY v2/v3) or refusing it with a short reason.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

namespace sshclient::connect {

// A libssh key, freed with its last holder.
using Key = std::shared_ptr<ssh_key_struct>;
Key adopt_key(ssh_key k);

// Reasons start lower-case and have no final full stop; callers frame them.
using KeyResult = std::expected<Key, std::string>;

std::string normalize_key_text(std::string_view text);
KeyResult decode_key(std::string_view text, const std::optional<std::string>& passphrase);
// The certificate attached to a copy of the private key.
KeyResult parse_certificate(std::string_view cert_text, const Key& private_key);

std::string key_kind(const Key& key);      // "ED25519", "ECDSA-SK", ...
std::string fingerprint(const Key& key);   // "SHA256:" + unpadded Base64
std::string describe_key(const Key& key);  // kind + " " + fingerprint
std::string key_algorithm(const Key& key); // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
bool is_security_key(std::string_view text);

// The public key's wire blob, or empty.
std::string public_blob(const Key& key);

}  // namespace sshclient::connect

namespace sshclient::putty {

// A PuTTY key file (version 2 or 3) turned into unencrypted OpenSSH private-key text, or a
// reason. `passphrase` is used only when the file is encrypted.
struct Failure {
  bool wrong_passphrase = false;  // the MAC didn't verify with a passphrase in play
  std::string text;
};
std::expected<std::string, Failure> to_openssh(std::string_view normalized,
                                               const std::optional<std::string>& passphrase);

}  // namespace sshclient::putty
