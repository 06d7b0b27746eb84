#pragma once
// minisign signatures of update packages, checked with libsodium. The public key is the Base64
// text of a minisign public-key file (two lines: a comment and the key); a signature is the
// Base64 text of a .minisig file. Both the prehashed form ("ED": Ed25519 over the BLAKE2b-512
// of the package) and the legacy one ("Ed": over the package itself) are taken; the global
// signature over the signature and its trusted comment always is checked.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace update {

// Every refusal names the signature: the page tells signature failures apart by that word.
// With `signed_version`, the trusted comment must hold "version:" + that version.
std::expected<void, std::string> verify_package(std::string_view public_key_b64,
                                                std::string_view signature_b64,
                                                std::span<const unsigned char> package,
                                                std::optional<std::string_view> signed_version);

// Whether `public_key_b64` holds a minisign public key at all.
bool valid_public_key(std::string_view public_key_b64);

}  // namespace update
