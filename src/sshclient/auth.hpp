#pragma once
// Sign-in of one hop after its host key is accepted: every credential the hop can use, in one
// fixed order, stopping at the first the server accepts; notes explain what went wrong on the way.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sshclient/connect.hpp"

namespace sshclient::connect {

inline constexpr auto kAuthAttemptLimit = std::chrono::seconds(30);
inline constexpr int kMaxInfoRequests = 10;
inline constexpr size_t kMaxAgentKeys = 5;

struct AuthSuccess {
  std::vector<std::string> notes;  // normalized
  AuthMethodUsed method;
};

boost::asio::awaitable<std::expected<AuthSuccess, ConnectError>> authenticate(
    Hop& hop, const ConnectParams& params, HostKeyUi& ui, shell::CancellationToken cancel, StopSignal& stop);

// One attempt's outcome: accepted, refused (with partial success), or an error text.
struct Attempt {
  enum class Kind { success, failure, error } kind = Kind::failure;
  bool partial = false;
  std::string error;
};

struct KbdFlags {
  bool saved_password = false, user_answered = false;
};

boost::asio::awaitable<Attempt> keyboard_interactive(Hop& hop, const ConnectParams& params,
                                                     const std::optional<std::string>& saved_password,
                                                     HostKeyUi& ui, const std::vector<std::string>& notes,
                                                     KbdFlags& flags, shell::CancellationToken cancel,
                                                     StopSignal& stop);

bool is_plain_password_request(const std::vector<PromptField>& prompts);
std::vector<std::string> normalize_notes(const std::vector<std::string>& notes);
std::string auth_failed(const std::vector<std::string>& accepted, const std::vector<std::string>& tried,
                        const std::vector<std::string>& notes, bool closed);
std::vector<std::string> prompt_notes(const std::vector<std::string>& notes,
                                      const std::vector<std::string>& tried);
std::string agent_label(size_t keys);

}  // namespace sshclient::connect
