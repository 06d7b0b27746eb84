#include "sshclient/keys.hpp"

#include <vector>

#include "base/text.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::connect {

namespace {

constexpr std::string_view kAdvice =
    "Convert it to the OpenSSH format with `ssh-keygen -p -f <key file>`, or use the System "
    "OpenSSH engine for this host";
constexpr std::string_view kEncryptedNoPass = "it's encrypted and no passphrase is saved";
constexpr std::string_view kOpenSshArmour = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t b = 0;
  while (b <= s.size()) {
    auto e = s.find('\n', b);
    if (e == std::string_view::npos) e = s.size();
    out.emplace_back(s.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// Splits at Unicode white space.
std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cur;
  for (char32_t c : text::decode_utf8(s)) {
    if (text::is_space(c)) {
      if (!cur.empty()) out.push_back(text::encode_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(text::encode_utf8(cur));
  return out;
}

// "-----BEGIN <label>-----" anywhere in the line.
bool has_armour(std::string_view line, std::string_view label) {
  return line.find("-----BEGIN " + std::string(label) + "-----") != std::string_view::npos;
}

// The binary body of an OpenSSH private key text, or nothing.
std::optional<std::string> openssh_blob(std::string_view normalized) {
  auto b = normalized.find(kOpenSshArmour);
  if (b == std::string_view::npos) return std::nullopt;
  b += kOpenSshArmour.size();
  auto e = normalized.find(kOpenSshEnd, b);
  if (e == std::string_view::npos) return std::nullopt;
  std::string b64;
  for (char c : normalized.substr(b, e - b))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
  auto raw = wire::base64_decode(b64);
  if (!raw || !starts_with(*raw, std::string_view("openssh-key-v1\0", 15))) return std::nullopt;
  return raw;
}

struct OpenSshHeader {
  std::string cipher;
  std::string key_type;
};

std::optional<OpenSshHeader> openssh_header(std::string_view normalized) {
  auto raw = openssh_blob(normalized);
  if (!raw) return std::nullopt;
  wire::Reader r(std::string_view(*raw).substr(15));
  auto cipher = r.str();
  auto kdf = r.str();
  auto kdfopts = r.str();
  auto n = r.u32();
  if (!cipher || !kdf || !kdfopts || !n || *n < 1) return std::nullopt;
  auto pub = r.str();
  if (!pub) return std::nullopt;
  wire::Reader pr(*pub);
  auto type = pr.str();
  if (!type) return std::nullopt;
  return OpenSshHeader{std::string(*cipher), std::string(*type)};
}

KeyResult import(const std::string& text, const std::optional<std::string>& pass) {
  ssh_key k = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), pass ? pass->c_str() : nullptr, nullptr,
                                         nullptr, &k);
  if (rc != SSH_OK || !k) {
    if (k) ssh_key_free(k);
    return std::unexpected(std::string());
  }
  return adopt_key(k);
}

// OpenSSL wants the blank line that ends the headers of a legacy encrypted PEM block, which the
// cleaning dropped.
std::string pem_for_decoder(const std::string& norm) {
  auto dek = norm.find("\nDEK-Info:");
  if (dek == std::string::npos) return norm;
  auto eol = norm.find('\n', dek + 1);
  if (eol == std::string::npos) return norm;
  return norm.substr(0, eol + 1) + "\n" + norm.substr(eol + 1);
}

}  // namespace

Key adopt_key(ssh_key k) { return Key(k, [](ssh_key p) { ssh_key_free(p); }); }

std::string normalize_key_text(std::string_view in) {
  std::string s(in);
  while (starts_with(s, "\xEF\xBB\xBF")) s.erase(0, 3);
  std::string unix;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      unix.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      unix.push_back(s[i]);
    }
  }
  std::vector<std::string> lines;
  for (auto& raw : split_lines(unix)) {
    auto line = text::trim_lossy(raw);
    if (line.empty()) continue;
    if (starts_with(line, "-----BEGIN ")) {
      auto close = line.find("-----", 5);
      if (close != std::string::npos && close + 5 < line.size()) {
        lines.push_back(line.substr(0, close + 5));
        auto rest = text::trim_lossy(line.substr(close + 5));
        auto end = rest.find("-----END ");
        if (end != std::string::npos) {
          for (auto& w : split_ws(rest.substr(0, end))) lines.push_back(w);
          lines.push_back(text::trim_lossy(rest.substr(end)));
        } else {
          for (auto& w : split_ws(rest)) lines.push_back(w);
        }
        continue;
      }
    }
    lines.push_back(line);
  }
  std::string out;
  for (auto& l : lines) out += l + "\n";
  if (out.empty()) out = "\n";
  return out;
}

KeyResult decode_key(std::string_view text, const std::optional<std::string>& passphrase_in) {
  std::optional<std::string> passphrase = passphrase_in;
  if (passphrase && passphrase->empty()) passphrase.reset();
  const std::string norm = normalize_key_text(text);
  const std::string first = norm.substr(0, norm.find('\n'));
  const auto lines = split_lines(norm);

  if (starts_with(first, "ssh-") || starts_with(first, "ecdsa-") || starts_with(first, "sk-"))
    return std::unexpected("it's a public key, not a private key (use the key file without .pub)");
  if (has_armour(first, "DSA PRIVATE KEY"))
    return std::unexpected(
        "DSA keys aren't supported (OpenSSH has dropped them too); generate a new key");
  if (has_armour(first, "SSH2 ENCRYPTED PRIVATE KEY"))
    return std::unexpected(
        "it's in the SSH.com (SECSH) format, which isn't supported. Convert it with `ssh-keygen "
        "-i -f <key file>`");
  const bool putty = starts_with(first, "PuTTY-User-Key-File-");
  if (putty) {
    auto rest = first.substr(20);
    auto version = rest.substr(0, rest.find(':'));
    if (version != "2" && version != "3")
      return std::unexpected("PuTTY key files of version " + version +
                             " aren't supported. Export it from PuTTYgen with Conversions > "
                             "Export OpenSSH key");
  } else {
    for (const auto& l : lines) {
      if (!starts_with(l, "DEK-Info:")) continue;
      auto v = l.substr(9);
      auto cipher = text::trim_lossy(v.substr(0, v.find(',')));
      if (cipher != "AES-128-CBC")
        return std::unexpected("it's a PEM key encrypted with " + cipher +
                               ", which the built-in engine can't decrypt. " + std::string(kAdvice));
      if (has_armour(first, "EC PRIVATE KEY"))
        return std::unexpected(
            "it's an encrypted PEM EC key, which the built-in engine can't decrypt. " +
            std::string(kAdvice));
      break;
    }
  }

  bool encrypted = false;
  if (putty) {
    encrypted = true;
    for (const auto& l : lines)
      if (text::trim_lossy(l) == "Encryption: none") encrypted = false;
  } else {
    for (const auto& l : lines)
      if (l.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) encrypted = true;
    if (norm.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) encrypted = true;
  }

  std::optional<std::string> handed;
  bool openssh_armour = false;
  for (const auto& l : lines)
    if (l.find(kOpenSshArmour) != std::string::npos) openssh_armour = true;
  if (encrypted) {
    if (!passphrase) return std::unexpected(std::string(kEncryptedNoPass));
    handed = passphrase;
  } else if (openssh_armour) {
    handed = passphrase;
    // The armour hides encryption; the body's cipher name shows it.
    if (!handed) {
      auto h = openssh_header(norm);
      if (h && h->cipher != "none") return std::unexpected(std::string(kEncryptedNoPass));
    }
  }

  if (putty) {
    auto converted = putty::to_openssh(norm, handed);
    if (!converted) {
      if (handed) return std::unexpected("the passphrase is wrong");
      return std::unexpected("the key format wasn't recognised (" + converted.error().text + ")");
    }
    auto k = import(*converted, std::nullopt);
    if (!k)
      return std::unexpected(
          "the key format wasn't recognised (the PuTTY key's algorithm isn't supported)");
    return k;
  }

  auto k = import(pem_for_decoder(norm), handed);
  if (k) return k;
  if (handed) return std::unexpected("the passphrase is wrong");
  std::string why = openssh_armour ? "the OpenSSH key data is damaged"
                                   : "no private key of a known format was found in the text";
  return std::unexpected("the key format wasn't recognised (" + why + ")");
}

std::string public_blob(const Key& key) {
  char* b64 = nullptr;
  if (!key || ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || !b64) return {};
  auto raw = wire::base64_decode(b64);
  ssh_string_free_char(b64);
  return raw ? *raw : std::string();
}

namespace {
// The fields of a public key that a certificate certifies: the plain blob without its type.
std::optional<std::string> certified_fields(std::string_view cert_blob) {
  wire::Reader r(cert_blob);
  auto type = r.str();
  auto nonce = r.str();
  if (!type || !nonce) return std::nullopt;
  std::string t(*type);
  wire::Writer w;
  auto take = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto f = r.str();
      if (!f) return false;
      w.str(*f);
    }
    return true;
  };
  bool ok = false;
  if (t.find("ed25519") != std::string::npos) ok = take(1);
  else if (t.find("ecdsa") != std::string::npos) ok = take(2);
  else if (t.find("rsa") != std::string::npos) ok = take(2);
  else if (t.find("dss") != std::string::npos) ok = take(4);
  if (!ok) return std::nullopt;
  return w.data();
}
}  // namespace

KeyResult parse_certificate(std::string_view cert_text, const Key& private_key) {
  auto t = text::trim_lossy(cert_text);
  auto fields = [&] {
    std::vector<std::string> f;
    std::string cur;
    for (char c : t) {
      if (c == ' ' || c == '\t' || c == '\n') {
        if (!cur.empty()) f.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    if (!cur.empty()) f.push_back(cur);
    return f;
  }();
  auto fail = [](std::string why) {
    return std::unexpected("the SSH certificate couldn't be read (" + why + ")");
  };
  if (fields.size() < 2) return fail("expected a key type and a Base64 body");
  auto type = ssh_key_type_from_name(fields[0].c_str());
  if (type == SSH_KEYTYPE_UNKNOWN || fields[0].find("-cert-v01@openssh.com") == std::string::npos)
    return fail("unknown certificate type " + fields[0]);
  ssh_key cert = nullptr;
  if (ssh_pki_import_cert_base64(fields[1].c_str(), type, &cert) != SSH_OK || !cert)
    return fail("the Base64 body isn't a valid certificate");
  Key cert_key = adopt_key(cert);
  auto blob = public_blob(cert_key);
  auto certified = certified_fields(blob);
  auto plain = public_blob(private_key);
  wire::Reader pr(plain);
  (void)pr.str();
  if (!certified || std::string(pr.rest()) != *certified)
    return std::unexpected("the SSH certificate doesn't belong to the private key");
  // A copy of the private key carries the certificate; the caller's key stays plain.
  char* exported = nullptr;
  if (ssh_pki_export_privkey_base64(private_key.get(), nullptr, nullptr, nullptr, &exported) !=
          SSH_OK || !exported)
    return fail("the private key couldn't be copied");
  auto copied = import(exported, std::nullopt);
  ssh_string_free_char(exported);
  if (!copied) return fail("the private key couldn't be copied");
  Key with_cert = *copied;
  if (ssh_pki_copy_cert_to_privkey(cert_key.get(), with_cert.get()) != SSH_OK)
    return std::unexpected("the SSH certificate doesn't belong to the private key");
  return with_cert;
}

std::string key_algorithm(const Key& key) {
  if (!key) return {};
  auto type = ssh_key_type(key.get());
  if (type == SSH_KEYTYPE_ECDSA_P256 || type == SSH_KEYTYPE_ECDSA_P384 ||
      type == SSH_KEYTYPE_ECDSA_P521 || type == SSH_KEYTYPE_ECDSA) {
    const char* n = ssh_pki_key_ecdsa_name(key.get());
    return n ? n : "ecdsa";
  }
  const char* n = ssh_key_type_to_char(type);
  return n ? n : "unknown";
}

std::string key_kind(const Key& key) {
  auto name = key_algorithm(key);
  std::string kind;
  if (name.find("ed25519") != std::string::npos) kind = "ED25519";
  else if (name.find("ecdsa") != std::string::npos) kind = "ECDSA";
  else if (name.find("rsa") != std::string::npos) kind = "RSA";
  else if (name.find("dss") != std::string::npos) kind = "DSA";
  else return name;
  if (starts_with(name, "sk-")) kind += "-SK";
  return kind;
}

std::string fingerprint(const Key& key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (!key || ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0)
    return {};
  std::string out = "SHA256:" + wire::base64_encode(
                                    std::string_view(reinterpret_cast<char*>(hash), len), false);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

std::string describe_key(const Key& key) { return key_kind(key) + " " + fingerprint(key); }

bool is_security_key(std::string_view in) {
  auto norm = text::trim_lossy(normalize_key_text(in));
  if (norm.empty()) return false;
  auto h = openssh_header(norm + "\n");
  if (!h) return false;
  return h->key_type == "sk-ecdsa-sha2-nistp256@openssh.com" ||
         h->key_type == "sk-ssh-ed25519@openssh.com";
}

}  // namespace sshclient::connect
