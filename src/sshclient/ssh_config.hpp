#pragma once
// The user's OpenSSH client configuration read for import: its lines with their includes, the
// Host blocks, and per alias the few settings a saved host can carry. Nothing is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sshclient::ssh_config {

// Includes deeper than this are refused with a warning.
inline constexpr int kMaxIncludeDepth = 16;

struct ConfigLine {
  std::string keyword;  // ASCII lower-cased
  std::vector<std::string> args;
};

struct Block {
  std::optional<std::vector<std::string>> patterns;  // none: a Match block, which never applies
  std::vector<ConfigLine> lines;
};

struct JumpSpec {
  std::optional<std::string> user;
  std::string host;
  std::optional<uint16_t> port;
  bool operator==(const JumpSpec&) const = default;
};

struct ConfigHost {
  std::string alias, host_name;
  std::optional<std::string> user;
  std::optional<uint16_t> port;
  std::vector<std::string> identity_files, certificate_files;
  std::vector<JumpSpec> proxy_jump;
  std::optional<bool> forward_agent;
  std::vector<std::string> unsupported;
};

struct ConfigImport {
  std::string path;
  std::vector<ConfigHost> hosts;
  std::vector<std::string> warnings;
  std::string local_user;
};

// The configuration lines of one file's text, Include lines kept as they are.
std::vector<ConfigLine> lines_of(std::string_view text);
// Appends the lines of one file, its includes read in their place.
void read_lines(const std::filesystem::path& path, const std::filesystem::path& home, int depth,
                std::vector<ConfigLine>& lines, std::vector<std::string>& warnings);
std::vector<std::filesystem::path> include_targets(std::string_view pattern,
                                                   const std::filesystem::path& home);
ConfigImport parse(const std::filesystem::path& path, const std::filesystem::path& home);
ConfigHost effective(const std::string& alias, const std::vector<Block>& blocks,
                     const std::filesystem::path& home);

std::string expand_tilde(std::string_view text, const std::filesystem::path& home);
std::string expand_path(std::string_view text, const std::filesystem::path& home,
                        std::string_view host, std::string_view user);
std::vector<JumpSpec> parse_jump_list(std::string_view text);
// A decimal 0..65535 with an optional leading "+".
std::optional<uint16_t> read_port(std::string_view text);
// $USER, else the account's name in the password database, else empty.
std::string local_user();

nlohmann::json to_json(const ConfigImport& c);

}  // namespace sshclient::ssh_config
