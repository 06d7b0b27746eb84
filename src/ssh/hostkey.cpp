/*
 * Turns questions that come up while connecting into page events and suspends the connection's
 * coroutine until an answer, a time limit or a cancellation ends the wait. Each question gets a
 * random id and a one-shot channel, stored in a locked table under that id. The answering command
 * takes the entry out of the table and sends through the channel, which resumes the coroutine. A
 * guard in the coroutine clears an entry nobody took and tells the page to close its dialog.
 * Host-key questions and sign-in questions wait in separate tables but follow the same steps.
 */
#include "ssh/hostkey.hpp"


#include <openssl/rand.h>

#include <unordered_map>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "base/fatal.hpp"
#include "base/guarded.hpp"
#include "hosts/ssh_extras.hpp"
#include "registry/state.hpp"
#include "base/text.hpp"

namespace hostkey {

namespace asio = boost::asio;
using sshclient::connect::AuthAnswer;
using sshclient::connect::AuthPrompt;
using sshclient::connect::HostKeyInfo;
using json = nlohmann::ordered_json;

std::string new_request_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) shell::fatal("no random source for request ids");
  // Byte 6 keeps its low four bits and gets 4 as its high digit; byte 8 gets 10 as its top two
  // bits. From 0xff they become 0x4f and 0xbf.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

namespace {

// Ends with the waiting operation: an entry still registered means nobody answered, so the
// page is told to drop its dialog.
template <class Table>
struct PendingGuard {
  Table& table;
  std::string id;
  std::string closed_event;
  Emit emit;
  bool active = true;
  ~PendingGuard() {
    if (!active) return;
    bool was_there = false;
    // An answer takes the entry out first, so erase finds one only when the wait ended without an
    // answer. The event goes out after the table call has returned, not from inside it.
    auto r = table.with([&](auto& m) { was_there = m.erase(id) > 0; });
    if (!r || !was_there) return;
    emit(closed_event, json{{"requestId", id}});
  }
};

}  // namespace

// The lambda keeps a reference to the app, and the object one to its state, so both must outlive
// it.
AppHostKeyUi::AppHostKeyUi(shell::App& app, std::string session_id)
    : AppHostKeyUi([&app](std::string_view n, const json& p) { app.emit_ordered(n, p); }, app.state<AppState>(),
                   std::move(session_id)) {}

AppHostKeyUi::AppHostKeyUi(Emit emit, AppState& state, std::string session_id,
                           std::chrono::steady_clock::duration host_key_limit,
                           std::chrono::steady_clock::duration auth_limit)
    : emit_(std::move(emit)), state_(state), session_id_(std::move(session_id)),
      host_key_limit_(host_key_limit), auth_limit_(auth_limit) {}

json AppHostKeyUi::payload(const std::string& id, const HostKeyInfo& info) const {
  return json{{"requestId", id},
              {"sessionId", session_id_},
              {"host", info.host},
              {"port", info.port},
              {"keyType", info.key_type},
              {"fingerprint", info.fingerprint},
              {"status", info.status},
              {"knownHostsPath", info.known_hosts_path},
              {"line", info.line ? json(*info.line) : json(nullptr)},
              {"knownTypes", info.known_types}};
}

asio::awaitable<bool> AppHostKeyUi::confirm_new(HostKeyInfo info, shell::CancellationToken cancel) {
  auto ex = co_await asio::this_coro::executor;
  const auto id = new_request_id();
  auto reply = std::make_shared<HostKeyReply>(ex);
  // Registered before the event is emitted: a page that answers at once must already find its
  // entry.
  auto reg = state_.host_key_prompts.with([&](auto& m) { m[id] = reply; });
  if (!reg) co_return false;
  PendingGuard<decltype(state_.host_key_prompts)> guard{state_.host_key_prompts, id,
                                                       "ssh-host-key-prompt-closed", emit_};
  emit_("ssh-host-key-prompt", payload(id, info));
  auto v = co_await reply->receive(host_key_limit_, cancel);
  // A wait that ends without a value counts as a refusal.
  co_return v.value_or(false);
}

void AppHostKeyUi::notify_changed(HostKeyInfo info) {
  // This id is never put in the table, so nothing waits for a reply, and an answer to it gets the
  // expired text.
  emit_("ssh-host-key-prompt", payload(new_request_id(), info));
}

asio::awaitable<AuthAnswer> AppHostKeyUi::ask_auth(AuthPrompt prompt, shell::CancellationToken cancel) {
  auto ex = co_await asio::this_coro::executor;
  const auto id = new_request_id();
  auto reply = std::make_shared<auth_prompt::Reply>(ex);
  auto& table = auth_prompt::pending();
  auto reg = table.with([&](auto& m) { m[id] = reply; });
  if (!reg) co_return std::nullopt;
  PendingGuard<std::remove_reference_t<decltype(table)>> guard{table, id, "ssh-auth-prompt-closed", emit_};
  json fields = json::array();
  for (const auto& f : prompt.fields) fields.push_back(json{{"text", f.text}, {"echo", f.echo}});
  json notes = json::array();
  for (const auto& n : prompt.notes)
    if (auto t = prompt_note(n); !t.empty()) notes.push_back(t);
  emit_("ssh-auth-prompt", json{{"requestId", id},
                                {"sessionId", session_id_},
                                {"host", prompt.host},
                                {"port", prompt.port},
                                {"username", prompt.username},
                                {"name", text::trim_lossy(prompt.name)},
                                {"instructions", text::trim_lossy(prompt.instructions)},
                                {"fields", fields},
                                {"kind", prompt.kind},
                                {"notes", notes}});
  auto v = co_await reply->receive(auth_limit_, cancel);
  // The outer optional tells whether a reply came at all. A cancel from the page closes the
  // channel instead of sending, and no answers are returned then.
  if (!v) co_return std::nullopt;
  co_return *v;
}

std::string prompt_note(std::string_view note) {
  std::string t(note);
  // The prefix is dropped before trimming, so it counts only at the very start: "Note: key is old
  // " becomes "Key is old.", while " Note: x" keeps its prefix and becomes "Note: x.".
  if (t.rfind("Note: ", 0) == 0) t.erase(0, 6);
  t = text::trim_lossy(t);
  // Returning here keeps the first and last character accesses below valid; ask_auth leaves such
  // empty notes out.
  if (t.empty()) return t;
  if (t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
  if (t.back() != '.') t += '.';
  return t;
}

std::expected<void, std::string> respond_host_key(AppState& state, const std::string& id, bool accept) {
  // Taking the entry out lets only one answer through; a second one for the same id gets the
  // expired text.
  auto reply = take_entry(state.host_key_prompts, id);
  if (!reply) return std::unexpected(reply.error());
  if (!*reply) return std::unexpected(std::string(kHostKeyExpired));
  (**reply)->send(accept);
  return {};
}

namespace {
struct AnswerArgs {
  std::string request_id;
  bool accept = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("requestId", &AnswerArgs::request_id),
                      shell::arg("accept", &AnswerArgs::accept)};
  }
};
}  // namespace

void register_commands(shell::Registrar& r) {
  r.sync<AnswerArgs>("respond_host_key", [](shell::CommandCall& call, AnswerArgs& a) {
    return shell::done(respond_host_key(call.app.state<AppState>(), a.request_id, a.accept));
  });
}

}  // namespace hostkey
