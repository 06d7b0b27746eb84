#pragma once
// The one known_hosts file in OpenSSH's format: lookups (hashed names, wildcards, negation,
// @revoked), appending a trusted key, and replacing a host's keys with a ".old" copy kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sshclient::known_hosts {

struct Entry {
  std::string hosts;  // the hosts field as written
  std::string blob;   // the public key's wire blob
  std::string algorithm;
  size_t line = 0;  // 1-based
  bool revoked = false;
};

// A server key as the lookups need it.
struct PublicKey {
  std::string algorithm;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string blob;
};

struct CheckResult {
  enum class Kind { known, new_host, changed, other_types, revoked, error };
  Kind kind = Kind::new_host;
  size_t line = 0;
  std::vector<std::string> types;  // other_types
  std::string error;
};

std::optional<std::filesystem::path> default_path();
std::string host_pattern(std::string_view host, uint16_t port);

// Pure parsing of the file's text; lines it doesn't understand are skipped.
std::vector<Entry> entries(std::string_view text);
bool hosts_match(std::string_view field, std::string_view pattern);
bool wildcard_match(std::string_view pattern, std::string_view text);
bool hashed_matches(std::string_view element, std::string_view pattern);
bool valid_host_name(std::string_view host);
// The rewrite of `replace`: the host's elements removed, every other line kept as it was.
std::string forget_text(std::string_view text, std::string_view pattern, bool* changed = nullptr);

CheckResult check(const std::filesystem::path& path, std::string_view host, uint16_t port,
                  const PublicKey& key);
// Nothing, or the error message. `encoded` is the OpenSSH public-key line ("type base64 ...").
std::optional<std::string> learn(const std::filesystem::path& path, std::string_view host,
                                 uint16_t port, std::string_view encoded);
std::optional<std::string> replace(const std::filesystem::path& path, std::string_view host,
                                   uint16_t port, std::string_view encoded);
std::vector<std::string> known_algorithms(const std::filesystem::path& path,
                                          std::string_view host, uint16_t port);
std::vector<std::string> preferred_order(const std::vector<std::string>& supported,
                                         const std::vector<std::string>& known);

}  // namespace sshclient::known_hosts
