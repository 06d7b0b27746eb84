/*
 * Carries the page's answer to a sign-in question back to the coroutine that waits for it. The
 * command handler takes the entry for the request id out of one process-wide table, then sends the
 * answers through its one-shot channel or closes it on a cancel.
 */
#include "ssh/auth_prompt.hpp"

#include "shell/dispatcher.hpp"
#include "registry/state.hpp"

namespace auth_prompt {

PendingTable& pending() {
  static PendingTable table;
  return table;
}

std::expected<void, std::string> respond_auth_prompt(const std::string& id,
                                                     sshclient::connect::AuthAnswer answers) {
  auto reply = take_entry(pending(), id);
  if (!reply) return std::unexpected(reply.error());
  // No entry under this id: it was answered before, its wait has ended, or it never existed.
  if (!*reply) return std::unexpected(std::string(kAuthExpired));
  if (answers) (**reply)->send(std::move(answers));
  else (**reply)->close();
  return {};
}

namespace {
struct AnswerArgs {
  std::string request_id;
  std::optional<std::vector<std::string>> answers;
  static constexpr auto fields() {
    return std::tuple{shell::arg("requestId", &AnswerArgs::request_id),
                      shell::arg("answers", &AnswerArgs::answers)};
  }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<AnswerArgs>("respond_auth_prompt", [](shell::CommandCall&, AnswerArgs& a) {
    return shell::done(respond_auth_prompt(a.request_id, std::move(a.answers)));
  });
}

}  // namespace auth_prompt
