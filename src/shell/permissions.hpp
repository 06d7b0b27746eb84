#pragma once
// The command authority: which window's page may call which command key. Core commands go by
// their bare names, the shell's own by "plugin:<plugin>|<command>". The grants are built in and
// fixed for the run; a page that is not served from our own origin may call nothing.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/command_table.hpp"

namespace shell {

struct Permission {
  std::string id;
  std::vector<std::string> allow;  // command keys
};

struct Capability {
  std::string id;
  std::vector<std::string> windows;      // window-label globs: "*" is any run of characters
  std::vector<std::string> permissions;  // permission ids
};

// "*" matches any run of characters (also none), every other character itself.
bool glob_match(std::string_view pattern, std::string_view text);

// "Command " + key + " not allowed by ACL"
std::string acl_refusal(std::string_view key);

class CommandAuthority {
 public:
  CommandAuthority() = default;
  // Resolves each capability's permissions into grants per command key. An unknown permission
  // id is a fatal error: the configuration is built in.
  CommandAuthority(const std::vector<Permission>& permissions,
                   const std::vector<Capability>& capabilities);

  // `local_origin` is false for a page that is not served from our own assets.
  bool allows(std::string_view key, std::string_view window, bool local_origin) const;
  std::size_t allowed_keys() const { return allowed_.size(); }

 private:
  std::unordered_map<std::string, std::vector<std::string>> allowed_;  // key -> window globs
};

// The application's own permissions, the shell plugins' sets and the two capabilities.
std::vector<Permission> builtin_permissions();
std::vector<Capability> builtin_capabilities();
const CommandAuthority& builtin_authority();

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kEventListenKey = "plugin:event|listen";

}  // namespace shell
