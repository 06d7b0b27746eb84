/*
 * Keeps random vault device keys in the desktop keyring, one per key id, and offers reading,
 * creating and deleting them as two page commands. A request goes from its command handler to the
 * blocking pool, where the id is checked before libsecret is called. The answer returns to the
 * coroutine as a key, a null or an error text. Lookup, store and delete share one schema and one
 * attribute, which together identify an entry.
 */
#include "state/vault_keyring.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "base/blocking.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/dispatcher.hpp"

namespace vault_keyring {

namespace {

// Entries are matched by this schema name as well as by keyId, because no flag turns name matching
// off. Changing either hides the keys already stored, and a lookup with `create` would then store
// a fresh one.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.brastonel.client.VaultDeviceKey",
      SECRET_SCHEMA_NONE,
      {{"keyId", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of the error and frees it. Null is allowed, since a store can report false
// without setting an error.
std::string take_error(GError* e, std::string_view what) {
  std::string msg = std::string(what) + ": " + (e && e->message ? e->message : "unknown error");
  if (e) g_error_free(e);
  return msg;
}

constexpr std::string_view kBadId = "The vault key id is not valid";

std::expected<std::string, std::string> new_key() {
  std::array<unsigned char, kKeyBytes> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::unexpected("No random bytes for the vault key");
  // 32 bytes give 4 * ((32 + 2) / 3) = 44 characters. EVP_EncodeBlock also writes a closing zero,
  // which lands on the string's own terminator.
  std::string out(4 * ((kKeyBytes + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(), static_cast<int>(raw.size()));
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

}  // namespace

bool valid_key_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxKeyIdLength) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::expected<std::optional<std::string>, std::string> get_device_key(const std::string& key_id, bool create) {
  if (!valid_key_id(key_id)) return std::unexpected(std::string(kBadId));
  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &err, "keyId", key_id.c_str(), nullptr);
  // A null result alone would look like a missing entry, so the error is tested first; otherwise a
  // failed read could lead to a new key being stored over the old one.
  if (err) return std::unexpected(take_error(err, "The desktop keyring couldn't be read"));
  if (found) {
    std::string key(found);
    secret_password_free(found);
    return key;
  }
  if (!create) return std::optional<std::string>{};
  auto key = new_key();
  if (!key) return std::unexpected(key.error());
  bool stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Quenvel vault key", key->c_str(),
                                           nullptr, &err, "keyId", key_id.c_str(), nullptr);
  if (!stored || err) {
    OPENSSL_cleanse(key->data(), key->size());
    return std::unexpected(take_error(err, "The desktop keyring couldn't store the vault key"));
  }
  return std::optional<std::string>(std::move(*key));
}

std::expected<void, std::string> delete_device_key(const std::string& key_id) {
  if (!valid_key_id(key_id)) return std::unexpected(std::string(kBadId));
  GError* err = nullptr;
  // The false return is not treated as a failure: deleting an id that has no entry sets no error
  // and so succeeds.
  secret_password_clear_sync(schema(), nullptr, &err, "keyId", key_id.c_str(), nullptr);
  if (err) return std::unexpected(take_error(err, "The desktop keyring couldn't delete the vault key"));
  return {};
}

namespace {

struct GetArgs {
  std::string key_id;
  std::optional<bool> create;
  static constexpr auto fields() {
    return std::tuple{shell::arg("keyId", &GetArgs::key_id), shell::arg("create", &GetArgs::create)};
  }
};
struct DeleteArgs {
  std::string key_id;
  static constexpr auto fields() { return std::tuple{shell::arg("keyId", &DeleteArgs::key_id)}; }
};

}  // namespace

void register_commands(shell::Registrar& r) {
  // The Secret Service answers over D-Bus and may prompt: both wait on the blocking pool.
  r.async<GetArgs>("get_vault_device_key",
                   [](shell::CommandCall& c, GetArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
                     // The job captures copies of the arguments, so it holds no reference into
                     // them while it runs on another thread.
                     auto job = shell::run_blocking(c.app.runtime().blocking(),
                                                    [id = a.key_id, create = a.create.value_or(false)] {
                                                      return get_device_key(id, create);
                                                    });
                     auto key = co_await std::move(job);
                     if (!key) co_return shell::command_error(key.error());
                     // Only a request without `create` gets here with no key; the page receives
                     // JSON null, not an error.
                     if (!*key) co_return nullptr;
                     nlohmann::json out = std::move(**key);
                     co_return out;
                   });
  r.async<DeleteArgs>("delete_vault_device_key",
                      [](shell::CommandCall& c, DeleteArgs& a) -> boost::asio::awaitable<shell::CommandResult> {
                        auto job = shell::run_blocking(c.app.runtime().blocking(),
                                                       [id = a.key_id] { return delete_device_key(id); });
                        auto done = co_await std::move(job);
                        co_return shell::done(done);
                      });
}

}  // namespace vault_keyring
