#pragma once
// Pending sign-in questions: the connection's `ask_auth` registers one here before it tells the
// page, and respond_auth_prompt hands the page's answers (or a cancel) back to it.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.hpp"
#include "sshclient/oneshot.hpp"
#include "sshclient/records.hpp"

namespace shell {
class Registrar;
}

namespace auth_prompt {

inline constexpr auto kAuthLimit = std::chrono::seconds(300);
inline constexpr const char* kAuthExpired =
    "This sign-in question has expired. Connect again to be asked again.";

using Reply = sshclient::OneShot<sshclient::connect::AuthAnswer>;
using PendingTable = shell::Guarded<std::unordered_map<std::string, std::shared_ptr<Reply>>>;

// By request id; beside map 7 of AppState, which holds the host-key questions.
PendingTable& pending();

// Answers a pending question (no answers: cancelled); the error is the expired or poisoned-lock
// text.
std::expected<void, std::string> respond_auth_prompt(const std::string& request_id,
                                                     sshclient::connect::AuthAnswer answers);

void register_commands(shell::Registrar& r);

}  // namespace auth_prompt
