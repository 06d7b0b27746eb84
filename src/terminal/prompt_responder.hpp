#pragma once
// Types a saved password or key passphrase once into an `ssh` running in a pseudo-terminal, when
// `ssh` asks for exactly this account or key, and stops for good as soon as the login is over.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class PromptResponder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kListenLimit = std::chrono::seconds(45);
  static constexpr std::size_t kTailMax = 512, kTailKeep = 256, kKeyPathChars = 100;

  PromptResponder(std::string_view user, std::string_view host,
                  const std::optional<std::filesystem::path>& key_path,
                  const std::optional<std::string>& password,
                  const std::optional<std::string>& passphrase,
                  Clock::time_point started = Clock::now());
  static PromptResponder disabled();

  // One decoded chunk of terminal output; answers what to type, if anything.
  std::optional<std::string> feed(std::string_view chunk);
  void stop();
  bool done() const { return done_; }

  // `text` ends with `prompt`, and the prompt is not the tail of a longer name.
  static bool ends_with_prompt(std::string_view text, std::string_view prompt);

 private:
  std::string password_prompts_[2];
  std::string tail_;
  std::optional<std::string> password_, passphrase_, passphrase_prompt_;
  Clock::time_point started_;
  bool passphrase_sent_ = false;
  bool done_ = false;
};
