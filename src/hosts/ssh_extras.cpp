/*
 * Turns the page's JSON into SshOptions and InstallTarget records, and options into the
 * ConnectParams of a host and its jump hosts. The JSON readers check shape and types and stop at
 * the first error; blank addresses, forbidden host characters, key files and default jump ports
 * are dealt with later, in connect_params. For each hop it validates the host, then resolves the
 * key, the certificate and the note about a missing key file, with text given directly winning
 * over a path. Key and certificate files go through read_small_file, which the
 * read_private_key_file command shares. Nothing is stored between calls.
 */
#include "hosts/ssh_extras.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "base/local_path.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "sshclient/home.hpp"
#include "sshclient/keys.hpp"
#include "sshclient/ssh_config.hpp"
#include "base/text.hpp"

namespace ssh_extras {

namespace fs = std::filesystem;
using nlohmann::json;
using sshclient::connect::ConnectParams;

namespace {

using shell::field_or;
using shell::list_field;
using shell::optional_field;
using shell::Read;
using shell::record;
using shell::required_field;

// Declares var with the value of expr, or returns its error from the enclosing function, which
// must itself return an expected with a matching error type. It expands to several statements and
// also leaves var_r in scope, so it can't be the body of an if without braces, and a name can be
// used once per scope.
#define TRY(var, expr)                               \
  auto var##_r = (expr);                             \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// A missing host or username isn't an error at this stage: connect_params refuses blank ones with
// a message about the jump host.
Read<JumpHost> read_jump(const json& v) {
  TRY(o, record(v, "JumpHost"));
  JumpHost j;
  TRY(host, field_or<std::string>(*o, "host"));
  TRY(port, optional_field<uint16_t>(*o, "port"));
  TRY(user, field_or<std::string>(*o, "username"));
  TRY(password, optional_field<std::string>(*o, "password"));
  TRY(key, optional_field<std::string>(*o, "privateKey"));
  TRY(pass, optional_field<std::string>(*o, "keyPassphrase"));
  TRY(path, optional_field<std::string>(*o, "keyPath"));
  TRY(cert, optional_field<std::string>(*o, "certificate"));
  // Filled by position, so the order must follow JumpHost's declaration. The last five are all
  // optional strings, and a swapped pair would still compile.
  return JumpHost{host, port, user, password, key, pass, path, cert};
}

Read<EnvVar> read_env(const json& v) {
  TRY(o, record(v, "EnvVar"));
  TRY(name, required_field<std::string>(*o, "name"));
  TRY(value, field_or<std::string>(*o, "value"));
  return EnvVar{name, value};
}

// The order is also the index that read_step_field switches on: 0 is expect, 1 is send, 2 is
// timeoutSecs. Array positions and kKeys must both keep to it.
constexpr std::size_t kStepFields = 3;  // expect, send, timeoutSecs

// A present value must have the field's type; null counts only for the optional limit.
Read<void> read_step_field(const json& v, std::size_t index, ScriptStep& s) {
  if (index == 2) {
    if (v.is_null()) return {};
    auto t = shell::ArgType<uint32_t>::read(v);
    if (!t) return std::unexpected(t.error());
    s.timeout_secs = *t;
    return {};
  }
  auto t = shell::ArgType<std::string>::read(v);
  if (!t) return std::unexpected(t.error());
  (index == 0 ? s.expect : s.send) = std::move(*t);
  return {};
}

// An object {expect, send, timeoutSecs} or the array [expect, send, timeoutSecs]; unknown keys
// are ignored, missing ones take their defaults.
Read<ScriptStep> read_step(const json& v) {
  ScriptStep s;
  // Short arrays are fine: ["login:", "root"] sets expect and send and leaves the timeout at its
  // default. A fourth element is refused, unlike an unknown key in the object form.
  if (v.is_array()) {
    if (v.size() > kStepFields)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected fewer elements in array");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto r = read_step_field(v[i], i, s); !r) return std::unexpected(r.error());
    return s;
  }
  if (!v.is_object()) return std::unexpected(shell::mismatch(v, "struct ScriptStep"));
  static constexpr const char* kKeys[kStepFields] = {"expect", "send", "timeoutSecs"};
  for (std::size_t i = 0; i < kStepFields; ++i) {
    auto it = v.find(kKeys[i]);
    if (it == v.end()) continue;
    if (auto r = read_step_field(*it, i, s); !r) return std::unexpected(r.error());
  }
  return s;
}

Read<sshclient::ProxyConfig> read_proxy(const json& v) {
  TRY(o, record(v, "ProxyConfig"));
  sshclient::ProxyConfig p;
  auto kind = o->find("kind");
  if (kind == o->end()) return std::unexpected("missing field `kind`");
  if (!kind->is_string()) return std::unexpected(shell::mismatch(*kind, "variant identifier"));
  auto k = kind->get<std::string>();
  if (k == "http") p.kind = sshclient::ProxyKind::http;
  else if (k == "socks5") p.kind = sshclient::ProxyKind::socks5;
  else return std::unexpected("unknown variant `" + k + "`, expected `http` or `socks5`");
  TRY(host, required_field<std::string>(*o, "host"));
  TRY(port, required_field<uint16_t>(*o, "port"));
  TRY(user, optional_field<std::string>(*o, "username"));
  TRY(pass, optional_field<std::string>(*o, "password"));
  p.host = host;
  p.port = port;
  p.username = user;
  p.password = pass;
  return p;
}

bool starts_remote(std::string_view p) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  return (p.size() > 1 && slash(p[0]) && slash(p[1])) || p.rfind("\\??\\", 0) == 0;
}

// stat follows links, so a link whose target is gone counts as missing, as does a path that can't
// be reached for lack of permission.
bool has_metadata(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Read<SshOptions> read_options(const json& v) {
  TRY(o, record(v, "SshOptions"));
  SshOptions s;
  TRY(key_path, optional_field<std::string>(*o, "keyPath"));
  TRY(cert, optional_field<std::string>(*o, "certificate"));
  TRY(jumps, list_field<JumpHost>(*o, "jumpHosts", read_jump));
  std::optional<sshclient::ProxyConfig> proxy;
  // A null proxy means the same as an absent one; a present one must be complete, or the whole
  // read fails.
  if (auto it = o->find("proxy"); it != o->end() && !it->is_null()) {
    TRY(p, read_proxy(*it));
    proxy = p;
  }
  TRY(fwd, field_or<bool>(*o, "agentForwarding", false));
  TRY(env, list_field<EnvVar>(*o, "env", read_env));
  TRY(script, list_field<ScriptStep>(*o, "loginScript", read_step));
  s.key_path = key_path;
  s.certificate = cert;
  s.jump_hosts = std::move(jumps);
  s.proxy = proxy;
  s.agent_forwarding = fwd;
  s.env = std::move(env);
  s.login_script = std::move(script);
  return s;
}

Read<InstallTarget> read_install_target(const json& v) {
  TRY(o, record(v, "InstallTarget"));
  InstallTarget t;
  TRY(host, required_field<std::string>(*o, "host"));
  TRY(user, required_field<std::string>(*o, "username"));
  TRY(port, optional_field<uint16_t>(*o, "port"));
  TRY(password, optional_field<std::string>(*o, "password"));
  TRY(key, optional_field<std::string>(*o, "privateKey"));
  TRY(pass, optional_field<std::string>(*o, "keyPassphrase"));
  t.host = host;
  t.username = user;
  t.port = port;
  t.password = password;
  t.private_key = key;
  t.key_passphrase = pass;
  if (auto it = o->find("options"); it != o->end() && !it->is_null()) {
    TRY(opts, read_options(*it));
    t.options = std::move(opts);
  }
  return t;
}

std::expected<void, std::string> validate_host(std::string_view label, std::string_view value) {
  auto v = text::trim_lossy(value);
  // The empty check has to come first, because cps[0] is read below. The value is trimmed only for
  // the check, so callers trim again when they store it.
  if (v.empty()) return std::unexpected(std::string(label) + " is empty");
  auto cps = text::decode_utf8(v);
  bool bad = cps[0] == '-' || cps[0] == '@' || cps[0] == '!';
  for (char32_t c : cps) {
    // Several of these have a meaning in a known_hosts line: ',' separates names, '*' and '?' are
    // wildcards, '#' starts a comment and '|' a hashed name. A leading '-' would look like an
    // option on a command line.
    if (text::is_space(c) || text::is_control(c) || c == '"' || c == '#' || c == '\'' ||
        c == '*' || c == ',' || c == '?' || c == '|')
      bad = true;
  }
  if (bad)
    return std::unexpected(std::string(label) + " " + text::quote(v) +
                           " contains characters a host name can't have");
  return {};
}

fs::path expand_home(std::string_view path) {
  auto p = text::trim_lossy(path);
  // Only the current user's home is expanded: "~/.ssh/id" becomes home/.ssh/id, while "~" alone
  // and "~bob/id" stay as typed. If no home directory is found, the tilde stays too.
  if (p.size() > 1 && (p.rfind("~/", 0) == 0 || p.rfind("~\\", 0) == 0)) {
    if (auto home = sshclient::home_dir()) return *home / p.substr(2);
  }
  return fs::path(p);
}

Read<std::string> read_small_file(std::string_view path, std::string_view label) {
  // Runs before stat, so a path it refuses is never touched on disk.
  if (auto r = local_path::ensure_local(label, path); !r) return std::unexpected(r.error());
  auto p = expand_home(path);
  const std::string lab(label);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0)
    return std::unexpected("Couldn't read the " + lab + " " + p.string() + ": " +
                           std::error_code(errno, std::system_category()).message());
  // Checked before the open, since opening a pipe could block and a device might never end. A file
  // of exactly 65536 bytes still passes.
  if (!S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > kSmallFileLimit)
    return std::unexpected(p.string() + " isn't a " + lab + " file");
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Copying through rdbuf() doesn't change the state of in, so a failed open is what shows here.
  // An empty file sets a fail bit on ss only and yields an empty string.
  if (!in.good() && !in.eof())
    return std::unexpected("Couldn't read the " + lab + " " + p.string() + ": " +
                           std::error_code(errno, std::system_category()).message());
  std::string s = ss.str();
  if (!text::valid_utf8(s))
    return std::unexpected("Couldn't read the " + lab + " " + p.string() +
                           ": stream did not contain valid UTF-8");
  return s;
}

// Three outcomes: key text, no key, or an error. A key given directly wins and is trimmed.
// Otherwise a path whose file is missing counts as no key, so other ways to log in remain, but a
// file that exists and can't be used is an error.
Read<std::optional<std::string>> resolve_key(const std::optional<std::string>& key,
                                             const std::optional<std::string>& key_path) {
  if (key && !text::is_blank(*key)) return std::optional<std::string>(text::trim_lossy(*key));
  if (!key_path || text::is_blank(*key_path)) return std::optional<std::string>{};
  auto trimmed = text::trim_lossy(*key_path);
  // read_small_file makes the same check, but has_metadata would already have run stat on the path
  // by then.
  if (auto r = local_path::ensure_local("private key", trimmed); !r)
    return std::unexpected(r.error());
  if (!has_metadata(expand_home(trimmed))) {
    spdlog::info("[ssh_extras] key file {} doesn't exist; skipping it", trimmed);
    return std::optional<std::string>{};
  }
  auto t = read_small_file(trimmed, "private key");
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(*t);
}

// Without certificate text it looks beside the key: "~/.ssh/id" leads to "~/.ssh/id-cert.pub",
// with the tilde left for read_small_file to expand. A failure of any kind gives no certificate
// and no error, unlike resolve_key, because having none is normal.
std::optional<std::string> resolve_certificate(const std::optional<std::string>& cert,
                                               const std::optional<std::string>& key_path) {
  if (cert && !text::is_blank(*cert)) return text::trim_lossy(*cert);
  if (!key_path || text::is_blank(*key_path)) return std::nullopt;
  auto t = read_small_file(text::trim_lossy(*key_path) + "-cert.pub", "certificate");
  if (!t) return std::nullopt;
  return *t;
}

// Tells the user about the case resolve_key passes over with only a log line: no key text, and a
// path to a file that doesn't exist. The two conditions must stay in step, or a key would be
// skipped without a note.
std::vector<std::string> key_file_notes(const std::optional<std::string>& key,
                                        const std::optional<std::string>& key_path) {
  if (key && !text::is_blank(*key)) return {};
  if (!key_path) return {};
  auto trimmed = text::trim_lossy(*key_path);
  if (trimmed.empty() || starts_remote(trimmed) || has_metadata(expand_home(trimmed))) return {};
  return {"The key file " + trimmed + " doesn't exist, so it wasn't used."};
}

Read<ConnectParams> connect_params(const std::string& host, uint16_t port, const std::string& user,
                                   const std::optional<std::string>& password,
                                   const std::optional<std::string>& private_key,
                                   const std::optional<std::string>& key_passphrase,
                                   const SshOptions& options, const fs::path& known_hosts) {
  if (auto r = validate_host("Host", host); !r) return std::unexpected(r.error());
  std::vector<ConnectParams> jumps;
  // Jump hosts keep the order they were given in, and one bad entry fails the whole connection
  // rather than being left out of the chain.
  for (const auto& j : options.jump_hosts) {
    if (text::is_blank(j.host) || text::is_blank(j.username))
      return std::unexpected("A jump host is missing its address or username");
    if (auto r = validate_host("Jump host", j.host); !r) return std::unexpected(r.error());
    ConnectParams h;
    h.host = text::trim_lossy(j.host);
    h.user = text::trim_lossy(j.username);
    // An unset port and port 0 both mean 22.
    h.port = j.port && *j.port != 0 ? *j.port : 22;
    auto key = resolve_key(j.private_key, j.key_path);
    if (!key) return std::unexpected(key.error());
    h.private_key = *key;
    h.certificate = resolve_certificate(j.certificate, j.key_path);
    h.notes = key_file_notes(j.private_key, j.key_path);
    h.password = j.password;
    h.key_passphrase = j.key_passphrase;
    h.known_hosts = known_hosts;
    jumps.push_back(std::move(h));
  }
  ConnectParams t;
  t.host = text::trim_lossy(host);
  t.user = user;
  t.port = port;
  t.password = password;
  t.key_passphrase = key_passphrase;
  auto key = resolve_key(private_key, options.key_path);
  if (!key) return std::unexpected(key.error());
  t.private_key = *key;
  t.certificate = resolve_certificate(options.certificate, options.key_path);
  t.notes = key_file_notes(private_key, options.key_path);
  // A proxy with port 0 or a blank host counts as none and is dropped without an error. Proxy and
  // agent forwarding are set on the target's parameters, not on the jump hosts' ones.
  if (options.proxy && options.proxy->port != 0 && !text::is_blank(options.proxy->host))
    t.proxy = options.proxy;
  t.agent_forwarding = options.agent_forwarding;
  t.jumps = std::move(jumps);
  t.known_hosts = known_hosts;
  return t;
}

// Names are trimmed and may hold only ASCII letters, digits and underscores: " LANG " is kept as
// LANG, while "MY-VAR" is dropped silently. Values pass unchanged, and duplicate names all stay,
// in order.
std::vector<std::pair<std::string, std::string>> env_pairs(const SshOptions& options) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : options.env) {
    auto name = text::trim_lossy(e.name);
    if (name.empty()) continue;
    bool ok = true;
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        ok = false;
    if (ok) out.emplace_back(name, e.value);
  }
  return out;
}

// Kind and fingerprint both come from the decoded key, so a key that can't be decoded with this
// passphrase gives the decoder's error and neither of them.
std::expected<std::pair<std::string, std::string>, std::string> check_key(
    const std::string& key, const std::optional<std::string>& passphrase) {
  auto k = sshclient::connect::decode_key(key, passphrase);
  if (!k) return std::unexpected(k.error());
  return std::pair{sshclient::connect::key_kind(*k), sshclient::connect::fingerprint(*k)};
}

void register_commands(shell::Registrar& r) {
  r.sync<shell::PathArgs>("read_private_key_file", [](shell::CommandCall&, shell::PathArgs& a) -> shell::CommandResult {
    auto t = read_small_file(a.path, "private key");
    if (!t) return shell::command_error(t.error());
    auto lead = t->find_first_not_of(" \t\r\n");
    // 20 is the length of the prefix, so the version digit after it isn't compared. The npos test
    // must come first: compare throws when its start lies past the end, as it would for a blank
    // file.
    bool putty = lead != std::string::npos && t->compare(lead, 20, "PuTTY-User-Key-File-") == 0;
    // The PEM marker may stand anywhere, so text before the key is tolerated and "BEGIN OPENSSH
    // PRIVATE KEY-----" matches. This looks at the markers alone; the key isn't decoded, and its
    // text is returned as read.
    if (t->find("PRIVATE KEY-----") == std::string::npos && !putty)
      return shell::command_error(a.path + " doesn't look like a private key");
    return json(*t);
  });
  r.sync("read_ssh_config", [](shell::CommandCall&, shell::NoArgs&) -> shell::CommandResult {
    auto home = sshclient::home_dir();
    // No home directory is an error here, since both the config path and the parser need it.
    if (!home) return shell::command_error("Couldn't find your home directory");
    namespace cfg = sshclient::ssh_config;
    return cfg::to_json(cfg::parse(*home / ".ssh" / "config", *home));
  });
}

}  // namespace ssh_extras
