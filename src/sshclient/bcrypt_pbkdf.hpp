#pragma once
// The key derivation of encrypted OpenSSH private keys: bcrypt_pbkdf over Blowfish's expensive
// key schedule. No Debian library exports it.
#include <cstdint>
#include <string>
#include <string_view>

namespace sshclient::bcrypt {

// `length` bytes derived from the passphrase and salt in `rounds` rounds; empty when the
// arguments cannot be used (no salt, no rounds, no length, more than 1,024 bytes).
std::string pbkdf(std::string_view passphrase, std::string_view salt, uint32_t rounds, size_t length);

}  // namespace sshclient::bcrypt
