#pragma once
// New key pairs in the OpenSSH private-key format, and the remote step that adds a public key
// to a server's authorized_keys.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sshclient::keygen {

struct KeyKind {
  enum class Type { ed25519, rsa } type = Type::ed25519;
  uint32_t bits = 0;  // RSA only
  static std::expected<KeyKind, std::string> parse(std::string_view kind, std::optional<uint32_t> bits);
};

struct GeneratedKey {
  std::string private_key, public_key, fingerprint, key_type;
};

// With a non-empty passphrase the key is encrypted (aes256-ctr, bcrypt, 16 rounds).
std::expected<GeneratedKey, std::string> generate(const KeyKind& kind, std::string_view comment,
                                                  const std::optional<std::string>& passphrase);

// The private-key file text for a key whose private parts `parts` (the type string and the
// format's fields, without the comment) belong to `public_blob`. `check` is the number written
// twice that tells a right passphrase from a wrong one.
struct Encryption {
  std::string passphrase, salt;
  uint32_t rounds = 16;
};
std::optional<std::string> private_key_text(std::string_view public_blob, std::string_view parts,
                                            std::string_view comment, uint32_t check,
                                            const std::optional<Encryption>& encryption);

// The remote command line that appends the key once, or why the text is not one public key.
std::expected<std::string, std::string> install_command(std::string_view public_key);
// The script behind it, as it runs on the server ($1 the line, $2 the blob searched for).
extern const std::string_view kInstallScript;
// True: added; false: already there; else the failure.
std::expected<bool, std::string> install_outcome(std::optional<int> exit_status, std::string_view out,
                                                 std::string_view err);

}  // namespace sshclient::keygen
