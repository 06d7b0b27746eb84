#pragma once
// The application's side of the connection's questions: host-key questions and sign-in
// questions become events for the page, answered by respond_host_key / respond_auth_prompt.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ssh/auth_prompt.hpp"
#include "sshclient/oneshot.hpp"
#include "sshclient/records.hpp"

struct AppState;
namespace shell {
class App;
class Registrar;
}

// The sending end of a pending host-key question (map 7 of AppState).
struct HostKeyReply : sshclient::OneShot<bool> {
  using OneShot<bool>::OneShot;
};

namespace hostkey {

inline constexpr auto kHostKeyLimit = std::chrono::seconds(120);
inline constexpr const char* kHostKeyExpired =
    "This host key question has expired. Connect again to be asked again.";

// Payloads keep their keys in the order of their form.
using Emit = std::function<void(std::string_view, const nlohmann::ordered_json&)>;

std::string new_request_id();  // random version-4 UUID, lower-case

class AppHostKeyUi : public sshclient::connect::HostKeyUi {
 public:
  AppHostKeyUi(shell::App& app, std::string session_id);
  // For tests and tools: events go to `emit`, questions wait in `state`.
  AppHostKeyUi(Emit emit, AppState& state, std::string session_id,
               std::chrono::steady_clock::duration host_key_limit = kHostKeyLimit,
               std::chrono::steady_clock::duration auth_limit = auth_prompt::kAuthLimit);

  boost::asio::awaitable<bool> confirm_new(sshclient::connect::HostKeyInfo info,
                                           shell::CancellationToken cancel) override;
  void notify_changed(sshclient::connect::HostKeyInfo info) override;
  boost::asio::awaitable<sshclient::connect::AuthAnswer> ask_auth(
      sshclient::connect::AuthPrompt prompt, shell::CancellationToken cancel) override;

  nlohmann::ordered_json payload(const std::string& request_id, const sshclient::connect::HostKeyInfo& info) const;

 private:
  Emit emit_;
  AppState& state_;
  std::string session_id_;
  std::chrono::steady_clock::duration host_key_limit_, auth_limit_;
};

// Answers a pending host-key question; the error is the expired or poisoned-lock text. Sign-in
// questions are answered through auth_prompt.
std::expected<void, std::string> respond_host_key(AppState& state, const std::string& request_id, bool accept);

// A prompt note as the page shows it: "Note: " dropped, trimmed, capitalised, full stop.
std::string prompt_note(std::string_view note);

void register_commands(shell::Registrar& r);

}  // namespace hostkey
