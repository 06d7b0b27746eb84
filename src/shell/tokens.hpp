#pragma once
// One secret per window (256 bits, 64 lower-case hex characters). A call is from the window
// whose token it carries; nothing else identifies a caller.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

std::string random_token();  // from the system's random source

class WindowTokens {
 public:
  // The token of `window`, made on first use.
  std::string token_for(const std::string& window);
  std::optional<std::string> window_for(std::string_view token) const;
  void forget(const std::string& window);

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::string>> entries_;  // window, token
};

}  // namespace shell
