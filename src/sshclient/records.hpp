#pragma once
// The records a connection hands around: one hop's parameters, what it negotiated, how it
// signed in, and the questions it puts to the user through HostKeyUi.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/cancel.hpp"

namespace sshclient {

enum class ProxyKind { http, socks5 };

struct ProxyConfig {
  ProxyKind kind = ProxyKind::http;
  std::string host;
  uint16_t port = 0;
  std::optional<std::string> username, password;

  // (user, password) only with a non-empty user name.
  std::optional<std::pair<std::string, std::string>> credentials() const;
  std::string label() const;  // "HTTP proxy host:port" / "SOCKS5 proxy host:port"
};

}  // namespace sshclient

namespace forward {
struct Inbound;  // where server-opened channels go; filled by the session object
}

namespace sshclient::connect {

struct ConnectParams {
  std::string host;
  uint16_t port = 22;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> key_passphrase;
  std::optional<std::string> certificate;
  std::optional<ProxyConfig> proxy;
  bool agent_forwarding = false;
  bool use_agent = true;
  bool try_default_keys = true;
  std::filesystem::path known_hosts;
  std::vector<ConnectParams> jumps;
  std::vector<std::string> notes;
  std::shared_ptr<forward::Inbound> inbound;
};

// How a hop signed in.
struct AuthMethodUsed {
  enum class Kind {
    none, saved_key, certificate, saved_password, keyboard_interactive, agent, default_key,
    typed_password, unknown
  };
  Kind kind = Kind::unknown;
  static AuthMethodUsed of(Kind k) {
    AuthMethodUsed m;
    m.kind = k;
    return m;
  }
  std::string key_type, fingerprint, comment, name, path;
  bool saved_password = false, user_answered = false, after_key = false;

  nlohmann::ordered_json to_json() const;
};

struct HopSecurity {
  std::string host;
  uint16_t port = 0;
  std::string kex, cipher, mac, host_key_algorithm, host_key_fingerprint;
  bool post_quantum = false, strict_kex = false;
  std::optional<AuthMethodUsed> auth_method;
  std::vector<std::string> auth_notes;

  nlohmann::ordered_json to_json() const;
};

// A hop's record, shared between the handshake, the hop loop and the session.
struct SharedHopSecurity {
  std::mutex mutex;
  HopSecurity value;
  HopSecurity snapshot() {
    std::lock_guard lk(mutex);
    return value;
  }
};

struct HostKeyInfo {
  std::string host;
  uint16_t port = 22;
  std::string key_type, fingerprint;
  std::string status;  // "new", "changed", "other-types"
  std::string known_hosts_path;
  std::optional<size_t> line;
  std::vector<std::string> known_types;
};

struct PromptField {
  std::string text;
  bool echo = false;
};

struct AuthPrompt {
  std::string host;
  uint16_t port = 22;
  std::string username, name, instructions;
  std::vector<PromptField> fields;
  std::vector<std::string> notes;
  std::string kind;  // "password" or "keyboard-interactive"
};

using AuthAnswer = std::optional<std::vector<std::string>>;

// How a connection asks the user; the application's implementation is hostkey::AppHostKeyUi.
class HostKeyUi {
 public:
  virtual ~HostKeyUi() = default;
  // May this key be trusted? A cancelled token ends the wait with false.
  virtual boost::asio::awaitable<bool> confirm_new(HostKeyInfo info,
                                                   shell::CancellationToken cancel) = 0;
  virtual void notify_changed(HostKeyInfo info) = 0;
  virtual boost::asio::awaitable<AuthAnswer> ask_auth(AuthPrompt prompt,
                                                      shell::CancellationToken cancel) = 0;
};

bool is_post_quantum(std::string_view kex);
bool is_aead(std::string_view cipher);

}  // namespace sshclient::connect
