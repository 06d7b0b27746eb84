// Key ids are checked before the desktop keyring is asked; the keyring itself is driven by the
// browser tests (a private session bus with gnome-keyring-daemon).
#include <gtest/gtest.h>

#include <string>

#include "state/vault_keyring.hpp"

TEST(VaultKeyring, KeyIdsWithinTheirLengthAndAlphabet) {
  const std::string at_limit(vault_keyring::kMaxKeyIdLength, 'a');
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"vk-AbC_09", true}, {at_limit, true}, {at_limit.substr(1), true}, {at_limit + "a", false},
      {"", false},         {"vk 1", false},  {"vk/1", false},            {"vk\n1", false},
      {"ключ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_keyring::valid_key_id(c.id), c.ok) << c.id;
  // Refused before any bus is touched.
  EXPECT_EQ(vault_keyring::get_device_key("bad id", true).error(), "The vault key id is not valid");
  EXPECT_EQ(vault_keyring::delete_device_key("").error(), "The vault key id is not valid");
}
