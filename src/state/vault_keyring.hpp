#pragma once
// The vault's device key in the desktop keyring (the Secret Service, through libsecret). A vault
// without a master password is encrypted under this random key; the page names it by a key id
// kept in its vault header. The key leaves this module only as the command's answer: it is
// never logged.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class Registrar;
}

namespace vault_keyring {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kMaxKeyIdLength = 64;

// A key id is 1 to 64 characters of [A-Za-z0-9_-]; anything else is refused before the keyring
// is asked.
bool valid_key_id(std::string_view id);

// The Base64 device key stored under `key_id`; when there is none, a new random one is stored
// and given if `create`, else nothing. Errors are texts (no keyring answering, refused, locked).
std::expected<std::optional<std::string>, std::string> get_device_key(const std::string& key_id, bool create);
std::expected<void, std::string> delete_device_key(const std::string& key_id);

void register_commands(shell::Registrar& r);

}  // namespace vault_keyring
