/*
 * Turns a connection's records into labels and JSON, and sorts negotiated algorithm names into
 * classes. A hop's JSON embeds that of its sign-in method, and ordered_json writes keys in the
 * order they were set, so the statement order is the output order. Nothing here takes a lock: a
 * shared hop record is to be read through its snapshot first.
 */
#include "sshclient/records.hpp"

namespace sshclient {

std::optional<std::pair<std::string, std::string>> ProxyConfig::credentials() const {
  // An empty user name counts as none, so a password alone gives no credentials. A user name
  // without a password gives an empty password.
  if (!username || username->empty()) return std::nullopt;
  return std::pair{*username, password.value_or("")};
}

std::string ProxyConfig::label() const {
  return std::string(kind == ProxyKind::http ? "HTTP proxy " : "SOCKS5 proxy ") + host + ":" +
         std::to_string(port);
}

}  // namespace sshclient

namespace sshclient::connect {

nlohmann::ordered_json AuthMethodUsed::to_json() const {
  nlohmann::ordered_json j;
  // Called after "kind" is set, so that "kind" stays the first key.
  auto keyed = [&] {
    j["keyType"] = key_type;
    j["fingerprint"] = fingerprint;
  };
  switch (kind) {
    case Kind::none: j["kind"] = "none"; break;
    case Kind::saved_key: j["kind"] = "savedKey"; keyed(); break;
    case Kind::certificate: j["kind"] = "certificate"; keyed(); break;
    case Kind::saved_password: j["kind"] = "savedPassword"; break;
    case Kind::keyboard_interactive:
      j["kind"] = "keyboardInteractive";
      j["savedPassword"] = saved_password;
      j["userAnswered"] = user_answered;
      break;
    case Kind::agent:
      j["kind"] = "agent";
      keyed();
      j["comment"] = comment;
      break;
    case Kind::default_key:
      j["kind"] = "defaultKey";
      j["name"] = name;
      j["path"] = path;
      keyed();
      break;
    case Kind::typed_password:
      j["kind"] = "typedPassword";
      j["afterKey"] = after_key;
      break;
    case Kind::unknown: j["kind"] = "unknown"; break;
  }
  return j;
}

nlohmann::ordered_json HopSecurity::to_json() const {
  nlohmann::ordered_json j;
  j["host"] = host;
  j["port"] = port;
  j["kex"] = kex;
  j["cipher"] = cipher;
  j["mac"] = mac;
  j["hostKeyAlgorithm"] = host_key_algorithm;
  j["hostKeyFingerprint"] = host_key_fingerprint;
  j["postQuantum"] = post_quantum;
  j["strictKex"] = strict_kex;
  // The key is present even without a recorded method, as null.
  j["authMethod"] = auth_method ? auth_method->to_json() : nlohmann::ordered_json(nullptr);
  j["authNotes"] = auth_notes;
  return j;
}

bool is_post_quantum(std::string_view kex) {
  // substr shortens itself to the name's length, so short or empty names compare unequal and don't
  // throw.
  return kex.substr(0, 5) == "mlkem" || kex.substr(0, 6) == "sntrup";
}

bool is_aead(std::string_view cipher) {
  // The marker may sit anywhere: "chacha20-poly1305" matches, "aes256-ctr" doesn't.
  return cipher.find("gcm") != std::string_view::npos ||
         cipher.find("poly1305") != std::string_view::npos;
}

}  // namespace sshclient::connect
