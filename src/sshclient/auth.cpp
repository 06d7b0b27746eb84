/*
 * Runs libssh's user authentication on one hop as a chain of steps, from a probe without
 * credentials to a password typed by the user. authenticate keeps the state the steps share: the
 * methods the server still lists, the labels of what was tried, and the notes. Each step turns its
 * library calls into an Attempt and hands a failed one to the settle lambda, which updates that
 * state or ends the run. Agent calls run on a thread of their own, while the others are driven
 * from the coroutine. The text helpers build the notes and messages the user sees.
 */
#include "sshclient/auth.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "platform/shells.hpp"
#include "sshclient/agent.hpp"
#include "sshclient/handshake.hpp"
#include "sshclient/io.hpp"
#include "sshclient/keys.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::connect {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Doubles as a marker: authenticate tells a cancellation from other errors by comparing an
// Attempt's text with this one, so the cancelled paths here must keep using it.
constexpr std::string_view kCancelledText = "Authentication cancelled.";
constexpr const char* kDefaultKeyNames[] = {"id_ed25519", "id_ecdsa", "id_rsa"};

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// One library call under the attempt limit.
template <class F>
asio::awaitable<Attempt> attempt(Hop& hop, StopSignal& stop, F f) {
  auto rc = co_await drive(hop, stop, Clock::now() + kAuthAttemptLimit, SSH_AUTH_AGAIN, f);
  if (!rc) co_return Attempt{Attempt::Kind::error, false,
                             rc.error() == Woke::stopped ? std::string(kCancelledText) : "timed out"};
  // Partial success means the server took this credential but wants another as well. It is
  // reported as a failure with the partial flag set, so that the caller goes on to further
  // methods.
  switch (*rc) {
    case SSH_AUTH_SUCCESS: co_return Attempt{Attempt::Kind::success, false, {}};
    case SSH_AUTH_PARTIAL: co_return Attempt{Attempt::Kind::failure, true, {}};
    case SSH_AUTH_DENIED: co_return Attempt{Attempt::Kind::failure, false, {}};
    default: co_return Attempt{Attempt::Kind::error, false, ssh_get_error(hop.session)};
  }
}

// An empty string counts as not set, so an empty saved password is neither sent nor keeps the user
// from being asked for one.
std::optional<std::string> present(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// The result begins with a comma because it is appended to the key's description inside the
// parentheses of the refusal note.
std::string rsa_suffix(const Key& key) {
  // libssh signs RSA keys with the strongest hash the server's server-sig-algs allows, but
  // does not tell which one it chose, nor the server's list: the note says no more.
  if (key_algorithm(key) != "ssh-rsa") return "";
  return ", signed with RSA (SHA-2)";
}

// An SSH key blob starts with its type name as a length-prefixed string. libssh wants that type
// and the base64 text separately, so the name is read first. A blob that can't be read or imported
// gives null, and the caller then leaves the key's details out.
Key key_from_blob(const std::string& blob) {
  wire::Reader r(blob);
  auto type = r.str();
  if (!type) return nullptr;
  ssh_key k = nullptr;
  const auto b64 = wire::base64_encode(blob);
  if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(std::string(*type).c_str()), &k) != SSH_OK)
    return nullptr;
  return adopt_key(k);
}

// The agent's socket and its identities, as listed on the agent's thread.
struct Listed {
  // The connection that listed the keys is kept here and later moved into OneKeyAgent, so the same
  // connection does the signing.
  agent::Raw raw;
  std::vector<agent::Identity> ids;
};

// `attempt` for the agent: each library call runs on the agent's thread, since signing waits in
// libssh until the agent answers; the socket is still waited on here.
asio::awaitable<Attempt> agent_attempt(agent::Worker& worker, Hop& hop, StopSignal& stop) {
  // One deadline covers all repeats for this key, but it is applied only while waiting for the
  // hop's socket, not while a call is running on the worker.
  const auto deadline = Clock::now() + kAuthAttemptLimit;
  ssh_session s = hop.session;
  for (;;) {
    // The hop can be disconnected while this coroutine is suspended, so both conditions are
    // checked again before each new call hands the session to the worker.
    if (stop.fired() || hop.disconnected) co_return Attempt{Attempt::Kind::error, false, std::string(kCancelledText)};
    // run queues the job at once, and the co_await below only waits for its result. The session
    // pointer is captured by value.
    auto calling = worker.run([s] { return ssh_userauth_agent(s, nullptr); });
    const int rc = co_await std::move(calling);
    // A stop wins over whatever the call returned, even a success.
    if (stop.fired()) co_return Attempt{Attempt::Kind::error, false, std::string(kCancelledText)};
    switch (rc) {
      case SSH_AUTH_AGAIN: break;
      case SSH_AUTH_SUCCESS: co_return Attempt{Attempt::Kind::success, false, {}};
      case SSH_AUTH_PARTIAL: co_return Attempt{Attempt::Kind::failure, true, {}};
      case SSH_AUTH_DENIED: co_return Attempt{Attempt::Kind::failure, false, {}};
      default: co_return Attempt{Attempt::Kind::error, false, ssh_get_error(s)};
    }
    auto woke = co_await wait_hop(hop, stop, deadline);
    if (woke == Woke::stopped) co_return Attempt{Attempt::Kind::error, false, std::string(kCancelledText)};
    if (woke != Woke::ready) co_return Attempt{Attempt::Kind::error, false, "timed out"};
  }
}

// Missing and unreadable files both give nullopt, while an empty file gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

// Decides whether the saved password may answer without asking the user. Exactly one hidden field
// must mention a password in English, German or French: "Password:" qualifies, while "Verification
// code:", a visible field or a pair of fields goes to the user.
bool is_plain_password_request(const std::vector<PromptField>& prompts) {
  if (prompts.size() != 1 || prompts[0].echo) return false;
  const auto t = text::ascii_lower(prompts[0].text);
  return t.find("password") != std::string::npos || t.find("passwort") != std::string::npos ||
         t.find("mot de passe") != std::string::npos;
}

// Makes notes from different sources read as sentences: "Note: key expired" becomes "Key
// expired.". The prefix goes before trimming, and notes that end up empty are dropped.
std::vector<std::string> normalize_notes(const std::vector<std::string>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) {
    std::string t = n;
    if (t.rfind("Note: ", 0) == 0) t.erase(0, 6);
    t = text::trim_lossy(t);
    if (t.empty()) continue;
    // The cast to unsigned char matters because toupper is undefined for negative values, which
    // the bytes of non-ASCII text can be.
    t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    if (t.back() != '.') t += '.';
    out.push_back(std::move(t));
  }
  return out;
}

// With publickey and password accepted and only password tried, this gives "Authentication failed:
// server accepted methods publickey, password; tried password." followed by the notes as they
// stand. jump_error looks for the opening words, so they must not change on one side alone.
std::string auth_failed(const std::vector<std::string>& accepted, const std::vector<std::string>& tried,
                        const std::vector<std::string>& notes, bool closed) {
  std::string m = "Authentication failed: server accepted methods " + (accepted.empty() ? "none" : text::join(accepted, ", "));
  m += tried.empty() ? "; no matching credentials are saved for this host." : "; tried " + text::join(tried, ", ") + ".";
  if (closed) m += " The server closed the connection (too many attempts?).";
  for (const auto& n : notes) m += " " + n;
  return m;
}

std::vector<std::string> prompt_notes(const std::vector<std::string>& notes, const std::vector<std::string>& tried) {
  auto out = normalize_notes(notes);
  if (!tried.empty()) out.push_back("Already tried: " + text::join(tried, ", ") + ".");
  return out;
}

std::string agent_label(size_t keys) {
  return "ssh-agent (" + std::to_string(keys) + " key" + (keys == 1 ? "" : "s") + ")";
}

// One library call both starts the exchange and sends the answers set since the last round. Each
// SSH_AUTH_INFO result is therefore answered and followed by the same call, until another result
// ends the loop. flags tells the caller who supplied the answers.
asio::awaitable<Attempt> keyboard_interactive(Hop& hop, const ConnectParams& p,
                                              const std::optional<std::string>& saved_password, HostKeyUi& ui,
                                              const std::vector<std::string>& notes, KbdFlags& flags,
                                              shell::CancellationToken cancel, StopSignal& stop) {
  auto call = [&] { return ssh_userauth_kbdint(hop.session, nullptr, nullptr); };
  auto rc = co_await drive(hop, stop, Clock::now() + kAuthAttemptLimit, SSH_AUTH_AGAIN, call);
  // The saved password is given once per exchange. If the server asks again, it was probably
  // refused, and the question goes to the user.
  bool password_used = false;
  for (int answered = 0;; ++answered) {
    if (!rc) co_return Attempt{Attempt::Kind::error, false,
                               rc.error() == Woke::stopped ? std::string(kCancelledText) : "timed out"};
    if (*rc == SSH_AUTH_SUCCESS) co_return Attempt{Attempt::Kind::success, false, {}};
    if (*rc == SSH_AUTH_PARTIAL) co_return Attempt{Attempt::Kind::failure, true, {}};
    if (*rc == SSH_AUTH_DENIED) co_return Attempt{Attempt::Kind::failure, false, {}};
    if (*rc != SSH_AUTH_INFO) co_return Attempt{Attempt::Kind::error, false, ssh_get_error(hop.session)};
    // Ten requests are answered and the eleventh ends the attempt, so a server that keeps asking
    // can't hold the sign-in forever. Requests without fields count too.
    if (answered >= kMaxInfoRequests)
      co_return Attempt{Attempt::Kind::error, false, "keyboard-interactive did not finish"};
    const int n = ssh_userauth_kbdint_getnprompts(hop.session);
    std::vector<PromptField> fields;
    for (int i = 0; i < n; ++i) {
      char echo = 0;
      const char* t = ssh_userauth_kbdint_getprompt(hop.session, static_cast<unsigned>(i), &echo);
      fields.push_back(PromptField{t ? t : "", echo != 0});
    }
    std::vector<std::string> answers;
    // A request without fields still needs a reply, so the code goes on to the next call with no
    // answers set.
    if (fields.empty()) {
      // Nothing to answer.
    } else if (saved_password && !password_used && is_plain_password_request(fields)) {
      answers = {*saved_password};
      password_used = true;
      flags.saved_password = true;
    } else {
      AuthPrompt q;
      q.host = p.host;
      q.port = p.port;
      q.username = p.user;
      const char* name = ssh_userauth_kbdint_getname(hop.session);
      const char* inst = ssh_userauth_kbdint_getinstruction(hop.session);
      q.name = text::trim_lossy(name ? name : "");
      q.instructions = text::trim_lossy(inst ? inst : "");
      q.fields = fields;
      q.notes = notes;
      q.kind = "keyboard-interactive";
      // The time the user takes is not charged to the attempt limit, since the next drive call
      // computes a new deadline. No value means the question was dismissed.
      auto a = co_await ui.ask_auth(std::move(q), cancel);
      if (!a) co_return Attempt{Attempt::Kind::error, false, std::string(kCancelledText)};
      // Answers are matched to prompts by index, so a list of another length is refused before any
      // of it reaches libssh.
      if (a->size() != fields.size())
        co_return Attempt{Attempt::Kind::error, false, "Note: the answers didn't match the server's questions."};
      flags.user_answered = true;
      answers = std::move(*a);
    }
    for (size_t i = 0; i < answers.size(); ++i)
      ssh_userauth_kbdint_setanswer(hop.session, static_cast<unsigned>(i), answers[i].c_str());
    rc = co_await drive(hop, stop, Clock::now() + kAuthAttemptLimit, SSH_AUTH_AGAIN, call);
  }
}

asio::awaitable<std::expected<AuthSuccess, ConnectError>> authenticate(Hop& hop, const ConnectParams& p, HostKeyUi& ui,
                                                                       shell::CancellationToken cancel,
                                                                       StopSignal& stop) {
  using R = std::expected<AuthSuccess, ConnectError>;
  using K = Attempt::Kind;
  using M = AuthMethodUsed::Kind;

  // 0: the "none" probe gives the accepted methods.
  auto probe = co_await attempt(hop, stop, [&] { return ssh_userauth_none(hop.session, nullptr); });
  // The server asks for no credentials at all, so nothing else is tried.
  if (probe.kind == K::success) co_return AuthSuccess{{}, AuthMethodUsed::of(M::none)};
  if (probe.kind == K::error) {
    if (probe.error == kCancelledText) co_return std::unexpected(cancelled());
    // Relies on the exact text that attempt uses for its deadline.
    if (probe.error == "timed out")
      co_return std::unexpected(ConnectError(ErrorCode::timeout, "Authentication failed: timed out"));
    co_return std::unexpected(ConnectError(from_library_error(ssh_get_error_code(hop.session), probe.error),
                                           "Authentication failed: " + probe.error));
  }
  // libssh knows the server's methods only after the "none" request, so the probe has to come
  // first.
  const auto accepted = method_names(ssh_userauth_list(hop.session, nullptr));
  // accepted keeps the first list for the final message, while current follows the newer lists the
  // server sends with its refusals and decides which steps still run.
  auto current = accepted;
  std::vector<std::string> tried, notes = p.notes;
  Key saved_public;
  // after_key records that a key was accepted as one part of the sign-in. skip_kbd keeps step 5
  // from repeating the exchange of step 2.
  bool after_key = false, skip_kbd = false;

  // An empty list lets a saved credential be tried anyway. The steps that may put a question to
  // the user use the stricter test below, which needs the server to name the method.
  auto allowed = [&](std::string_view m) { return current.empty() || contains(current, m); };
  auto listed = [&](std::string_view m) { return contains(current, m); };
  auto closed = [&] { return ssh_is_connected(hop.session) == 0; };
  auto ok = [&](AuthMethodUsed m) -> R { return AuthSuccess{normalize_notes(notes), std::move(m)}; };

  // Bookkeeping after a failed or erroneous attempt; a value ends the run.
  auto settle = [&](const Attempt& a, bool is_key, const std::string& own_note) -> std::optional<R> {
    if (a.kind == K::failure) {
      // An empty new list is ignored, because storing it would make allowed accept every method.
      if (auto now = method_names(ssh_userauth_list(hop.session, nullptr)); !now.empty()) current = now;
      if (a.partial) {
        // After a partial success the server wants a further factor, so keyboard-interactive gets
        // another chance even if it ran before. The step's own note is left out here, since the
        // credential was not refused.
        skip_kbd = false;
        if (is_key) after_key = true;
      } else if (!own_note.empty()) {
        notes.push_back(own_note);
      }
    } else if (a.kind == K::error) {
      // Checked before the closed connection below, so that a cancelled sign-in isn't reported as
      // a failed one.
      if (a.error == kCancelledText)
        return R(std::unexpected(ConnectError(ErrorCode::auth_cancelled, std::string(kCancelledText))));
      notes.push_back(a.error);
    }
    if (closed()) return R(std::unexpected(ConnectError(ErrorCode::auth_failed, auth_failed(accepted, tried, notes, true))));
    return std::nullopt;
  };

  // 1: the saved key, with its certificate first.
  if (p.private_key && !text::trim_lossy(*p.private_key).empty()) {
    auto key = decode_key(*p.private_key, present(p.key_passphrase));
    if (!key) {
      // An unusable saved key doesn't end the run: the note explains it and the other credentials
      // still get their turn.
      notes.push_back("The saved key couldn't be used: " + key.error() + ".");
    } else {
      // Kept for step 4, which uses it to avoid offering the same key again from a default file.
      saved_public = *key;
      const auto described = describe_key(*key);
      if (p.certificate && !text::trim_lossy(*p.certificate).empty()) {
        auto cert = parse_certificate(*p.certificate, *key);
        if (!cert) {
          notes.push_back("Note: " + cert.error() + ".");
        } else if (allowed("publickey")) {
          tried.push_back("the SSH certificate");
          auto a = co_await attempt(hop, stop, [&] { return ssh_userauth_publickey(hop.session, nullptr, cert->get()); });
          if (a.kind == K::success) {
            auto m = AuthMethodUsed::of(M::certificate);
            m.key_type = key_kind(*key);
            m.fingerprint = fingerprint(*key);
            co_return ok(m);
          }
          if (auto end = settle(a, true, "The server didn't accept the SSH certificate for " + described + "."))
            co_return *end;
        }
      }
      // Asked again because the certificate attempt may have changed the list. If that was a
      // partial success and the server now wants only a password, the plain key is not offered.
      if (allowed("publickey")) {
        tried.push_back("the saved private key");
        auto a = co_await attempt(hop, stop, [&] { return ssh_userauth_publickey(hop.session, nullptr, key->get()); });
        if (a.kind == K::success) {
          auto m = AuthMethodUsed::of(M::saved_key);
          m.key_type = key_kind(*key);
          m.fingerprint = fingerprint(*key);
          co_return ok(m);
        }
        if (auto end = settle(a, true,
                              "The server didn't accept the saved key (" + described + rsa_suffix(*key) +
                                  "). Check that its public key is in ~/.ssh/authorized_keys on the server."))
          co_return *end;
      }
    }
  }

  // 2: the saved password, then keyboard-interactive answered with it.
  const auto saved_password = present(p.password);
  // With a saved password the user is never asked by step 6, though keyboard-interactive may still
  // ask for whatever the password doesn't answer.
  if (saved_password) {
    if (allowed("password")) {
      tried.push_back("password");
      auto a = co_await attempt(hop, stop,
                                [&] { return ssh_userauth_password(hop.session, nullptr, saved_password->c_str()); });
      if (a.kind == K::success) co_return ok(AuthMethodUsed::of(M::saved_password));
      if (auto end = settle(a, false, "")) co_return *end;
    }
    if (allowed("keyboard-interactive")) {
      tried.push_back("keyboard-interactive");
      // Set before the attempt, because settle may clear it again on a partial success.
      skip_kbd = true;
      KbdFlags flags;
      auto a = co_await keyboard_interactive(hop, p, saved_password, ui, normalize_notes(notes), flags, cancel, stop);
      if (a.kind == K::success) {
        auto m = AuthMethodUsed::of(M::keyboard_interactive);
        m.saved_password = flags.saved_password;
        m.user_answered = flags.user_answered;
        co_return ok(m);
      }
      if (auto end = settle(a, false, "")) co_return *end;
    }
  }

  // 3: the local agent, one key at a time. Every call that waits on the agent runs on a thread
  // of its own: a key that waits for a touch or a PIN holds up only this sign-in.
  if (p.use_agent && allowed("publickey")) {
    // The result has three forms: an error text means the agent couldn't be used, an empty
    // optional means no key ended the sign-in and later steps follow, and a filled one is the
    // final result of authenticate.
    auto run = [&]() -> asio::awaitable<std::expected<std::optional<R>, std::string>> {
      auto abort = std::make_shared<agent::Abort>();
      // The callback holds only a weak pointer, so it does nothing once this step is over and the
      // Abort is gone.
      cancel.on_cancel([weak = std::weak_ptr<agent::Abort>(abort)] {
        if (auto a = weak.lock()) a->fire();
      });
      agent::Worker worker(hop.strand);
      auto listing = worker.run([abort]() -> std::expected<Listed, std::string> {
        auto raw = agent::open_raw(abort.get());
        if (!raw) return std::unexpected(raw.error());
        auto ids = agent::list_identities(*raw, abort.get());
        if (!ids) return std::unexpected(ids.error());
        return Listed{std::move(*raw), std::move(*ids)};
      });
      // Inside this lambda the name means the agent's reply and hides the method test of the same
      // name.
      auto listed = co_await std::move(listing);
      if (!listed) co_return std::unexpected(listed.error());
      std::vector<agent::Identity> keys;
      // Certificates are left out and the first five plain keys kept, since servers limit the
      // attempts per connection. Two certificates followed by seven keys leave five keys to try.
      for (auto& id : listed->ids)
        if (!id.is_certificate() && keys.size() < kMaxAgentKeys) keys.push_back(std::move(id));
      if (keys.empty()) co_return std::optional<R>{};
      tried.push_back(agent_label(keys.size()));
      // Declared after the worker, so that it goes first: its end closes libssh's side of the
      // relay and a call still running on the worker returns.
      agent::OneKeyAgent narrow(std::move(listed->raw), keys, abort);
      if (narrow.client_fd() < 0) co_return std::unexpected("couldn't start the agent relay");
      ssh_set_agent_socket(hop.session, narrow.client_fd());
      Attempt last;
      for (size_t i = 0; i < keys.size(); ++i) {
        // The relay shows libssh only this key, so a success can be put down to keys[i], whose
        // details are reported below.
        narrow.select(i);
        last = co_await agent_attempt(worker, hop, stop);
        if (last.kind == K::success) {
          auto m = AuthMethodUsed::of(M::agent);
          if (auto k = key_from_blob(keys[i].blob)) {
            m.key_type = key_kind(k);
            m.fingerprint = fingerprint(k);
          }
          m.comment = keys[i].comment;
          co_return std::optional<R>(ok(m));
        }
        // An error, unlike a refusal, ends the agent step without trying the next key. The real
        // agent's own message is preferred over libssh's when there is one.
        if (last.kind == K::error) {
          if (last.error == kCancelledText) co_return std::optional<R>(settle(last, true, ""));
          auto e = narrow.last_error();
          co_return std::unexpected(e.empty() ? last.error : e);
        }
        if (closed()) break;
      }
      co_return std::optional<R>(settle(last, true, ""));
    };
    auto r = co_await run();
    // Must come before looking at r: a cancelled listing arrives as an ordinary error text, which
    // would only be logged before the next step began.
    if (stop.fired()) co_return std::unexpected(cancelled());
    if (!r) spdlog::info("[sshclient::connect] ssh-agent not used: {}", r.error());
    else if (*r) co_return **r;
  }

  // 4: default key files of the profile folder.
  const char* home = std::getenv(platform::kProfileVariable);
  // An unset or empty profile variable skips the step, as there is no folder to look in.
  if (p.try_default_keys && home && *home) {
    for (const char* name : kDefaultKeyNames) {
      if (!allowed("publickey")) break;
      const auto path = std::filesystem::path(home) / ".ssh" / name;
      auto body = read_text(path);
      // Most profiles lack some of these files, so a missing one is passed over without a log line
      // or a note.
      if (!body) continue;
      auto key = decode_key(*body, present(p.key_passphrase));
      if (!key) {
        spdlog::info("[sshclient::connect] skipping {}: {}", path.string(), key.error());
        continue;
      }
      // Public parts are compared because the same key can be stored in different formats or under
      // different passphrases.
      if (saved_public && public_blob(saved_public) == public_blob(*key)) continue;
      tried.push_back(std::string("~/.ssh/") + name);
      auto a = co_await attempt(hop, stop, [&] { return ssh_userauth_publickey(hop.session, nullptr, key->get()); });
      if (a.kind == K::success) {
        auto m = AuthMethodUsed::of(M::default_key);
        m.name = name;
        m.path = path.string();
        m.key_type = key_kind(*key);
        m.fingerprint = fingerprint(*key);
        co_return ok(m);
      }
      if (auto end = settle(a, true, "")) co_return *end;
    }
  }

  // 5: keyboard-interactive, unless it just ran with the saved password.
  if (!skip_kbd && listed("keyboard-interactive")) {
    tried.push_back("keyboard-interactive");
    KbdFlags flags;
    auto a = co_await keyboard_interactive(hop, p, saved_password, ui, normalize_notes(notes), flags, cancel, stop);
    if (a.kind == K::success) {
      auto m = AuthMethodUsed::of(M::keyboard_interactive);
      m.saved_password = flags.saved_password;
      m.user_answered = flags.user_answered;
      co_return ok(m);
    }
    if (auto end = settle(a, false, "")) co_return *end;
  }

  // 6: a typed password, asked once.
  if (!saved_password && listed("password")) {
    AuthPrompt q;
    q.host = p.host;
    q.port = p.port;
    q.username = p.user;
    q.fields = {PromptField{"Password for " + p.user + "@" + p.host, false}};
    q.notes = prompt_notes(notes, tried);
    q.kind = "password";
    auto answer = co_await ui.ask_auth(std::move(q), cancel);
    if (!answer) co_return std::unexpected(ConnectError(ErrorCode::auth_cancelled, std::string(kCancelledText)));
    // An empty list of answers means no attempt and leads to the final error, while an empty typed
    // string is still sent.
    if (!answer->empty()) {
      tried.push_back("password");
      const std::string typed = (*answer)[0];
      auto a = co_await attempt(hop, stop, [&] { return ssh_userauth_password(hop.session, nullptr, typed.c_str()); });
      if (a.kind == K::success) {
        auto m = AuthMethodUsed::of(M::typed_password);
        m.after_key = after_key;
        co_return ok(m);
      }
      if (auto end = settle(a, false, "")) co_return *end;
    }
  }

  // settle has already ended the run where it found the connection closed, so the message doesn't
  // claim that here.
  co_return std::unexpected(ConnectError(ErrorCode::auth_failed, auth_failed(accepted, tried, notes, false)));
}

}  // namespace sshclient::connect
