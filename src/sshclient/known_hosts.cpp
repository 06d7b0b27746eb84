#include "sshclient/known_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "sshclient/home.hpp"
#include "base/text.hpp"
#include "sshclient/wire.hpp"

namespace sshclient::known_hosts {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) out.emplace_back(line.substr(b, i - b));
  }
  return out;
}

// The file's text with invalid UTF-8 replaced; nullopt + errno on failure, ENOENT when missing.
std::optional<std::string> read_all(const fs::path& p, int& err, std::string* raw = nullptr) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (raw) *raw = data;
  return text::lossy_utf8(data);
}

bool write_all(const fs::path& p, std::string_view data, int& err) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
    return false;
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool pattern_matches(std::string_view element, std::string_view pattern) {
  if (element.substr(0, 3) == "|1|") return hashed_matches(element, pattern);
  return wildcard_match(text::ascii_lower(element), text::ascii_lower(pattern));
}

bool is_rsa(std::string_view alg) {
  return alg == "ssh-rsa" || alg == "rsa-sha2-256" || alg == "rsa-sha2-512";
}

std::string cannot_save(std::string_view host) {
  return text::quote(host) + " can't be saved in known_hosts";
}

}  // namespace

std::optional<fs::path> default_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".ssh" / "known_hosts";
}

std::string host_pattern(std::string_view host, uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool wildcard_match(std::string_view pattern_u8, std::string_view text_u8) {
  auto p = text::decode_utf8(pattern_u8), t = text::decode_utf8(text_u8);
  size_t pi = 0, ti = 0;
  std::optional<std::pair<size_t, size_t>> back;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == U'*') {
      back = {pi, ti};
      ++pi;
    } else if (back) {
      back->second += 1;
      ti = back->second;
      pi = back->first + 1;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

bool hashed_matches(std::string_view element, std::string_view pattern) {
  if (element.substr(0, 3) != "|1|") return false;
  auto rest = element.substr(3);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = wire::base64_decode(rest.substr(0, bar), true);
  auto hash = wire::base64_decode(rest.substr(bar + 1), true);
  if (!salt || !hash || hash->size() != 20) return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
       reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), out, &len);
  return len == 20 && CRYPTO_memcmp(out, hash->data(), 20) == 0;
}

bool hosts_match(std::string_view field, std::string_view pattern) {
  bool matched = false;
  size_t b = 0;
  while (b <= field.size()) {
    auto e = field.find(',', b);
    if (e == std::string_view::npos) e = field.size();
    auto el = field.substr(b, e - b);
    if (!el.empty() && el[0] == '!') {
      if (pattern_matches(el.substr(1), pattern)) return false;
    } else if (pattern_matches(el, pattern)) {
      matched = true;
    }
    b = e + 1;
  }
  return matched;
}

std::vector<Entry> entries(std::string_view all) {
  std::vector<Entry> out;
  size_t b = 0, line_no = 0;
  while (b < all.size()) {
    auto e = all.find('\n', b);
    if (e == std::string_view::npos) e = all.size();
    auto line = all.substr(b, e - b);
    b = e + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto t = text::trim_lossy(line);
    if (t.empty() || t[0] == '#') continue;
    auto f = fields_of(t);
    bool revoked = false;
    size_t i = 0;
    if (!f.empty() && f[0][0] == '@') {
      if (f[0] != "@revoked") continue;
      revoked = true;
      i = 1;
    }
    if (f.size() < i + 3) continue;
    auto blob = wire::base64_decode(f[i + 2]);
    if (!blob) continue;
    wire::Reader r(*blob);
    auto type = r.str();
    if (!type || type->empty() || r.empty()) continue;
    out.push_back(Entry{f[i], *blob, std::string(*type), line_no, revoked});
  }
  return out;
}

bool valid_host_name(std::string_view host) {
  if (host.empty()) return false;
  if (host[0] == '!' || host[0] == '#' || host[0] == '@' || host[0] == '|') return false;
  for (char32_t c : text::decode_utf8(host))
    if (text::is_space(c) || text::is_control(c) || c == '*' || c == ',' || c == '?') return false;
  return true;
}

CheckResult check(const fs::path& path, std::string_view host, uint16_t port, const PublicKey& key) {
  CheckResult r;
  int err = 0;
  auto data = read_all(path, err);
  if (!data) {
    if (err == ENOENT) return r;
    r.kind = CheckResult::Kind::error;
    r.error = "Couldn't read " + path.string() + ": " + errno_text(err);
    return r;
  }
  const auto pattern = host_pattern(host, port);
  bool known = false;
  size_t changed_line = 0, other_line = 0;
  for (const auto& e : entries(*data)) {
    if (!hosts_match(e.hosts, pattern)) continue;
    const bool same = e.blob == key.blob;
    if (e.revoked) {
      if (same) {
        r.kind = CheckResult::Kind::revoked;
        r.line = e.line;
        return r;
      }
      continue;
    }
    if (same) {
      known = true;
    } else if (e.algorithm == key.algorithm || (is_rsa(e.algorithm) && is_rsa(key.algorithm))) {
      if (!changed_line) changed_line = e.line;
    } else {
      if (std::find(r.types.begin(), r.types.end(), e.algorithm) == r.types.end())
        r.types.push_back(e.algorithm);
      if (!other_line) other_line = e.line;
    }
  }
  if (known) {
    r.kind = CheckResult::Kind::known;
    r.types.clear();
  } else if (changed_line) {
    r.kind = CheckResult::Kind::changed;
    r.line = changed_line;
    r.types.clear();
  } else if (other_line) {
    r.kind = CheckResult::Kind::other_types;
    r.line = other_line;
  }
  return r;
}

std::optional<std::string> learn(const fs::path& path, std::string_view host, uint16_t port,
                                 std::string_view encoded) {
  if (!valid_host_name(host)) return cannot_save(host);
  const std::string fail = "Couldn't update " + path.string() + ": ";
  // A folder we create for the file (~/.ssh) is owner-only, as OpenSSH expects; one that
  // exists keeps its mode.
  if (const auto folder = path.parent_path(); !folder.empty() && !fs::exists(folder)) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail + ec.message();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail + errno_text(errno);
  }
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail + errno_text(errno);
  std::string line;
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0) {
    char last = 0;
    if (::pread(fd, &last, 1, size - 1) != 1) {
      int e = errno;
      ::close(fd);
      return fail + errno_text(e);
    }
    if (last != '\n') line = "\n";
  }
  auto key = text::trim_lossy(encoded);
  if (key.empty()) {
    ::close(fd);
    return "Couldn't encode the host key: empty key";
  }
  line += host_pattern(host, port) + " " + key + "\n";
  ssize_t n = ::write(fd, line.data(), line.size());
  int e = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) return fail + errno_text(n < 0 ? e : EIO);
  return std::nullopt;
}

std::string forget_text(std::string_view all, std::string_view pattern, bool* changed_out) {
  std::string out;
  bool any = false;
  const auto lower_pattern = text::ascii_lower(pattern);
  size_t b = 0;
  while (b < all.size()) {
    auto e = all.find('\n', b);
    auto end = e == std::string_view::npos ? all.size() : e + 1;
    auto line = all.substr(b, end - b);
    b = end;
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string_view::npos || line[s] == '\n' || line[s] == '\r' || line[s] == '#' ||
        line[s] == '@') {
      out += line;
      continue;
    }
    size_t f = line.find_first_of(" \t\r\n", s);
    if (f == std::string_view::npos) f = line.size();
    auto field = line.substr(s, f - s);
    std::vector<std::string_view> kept;
    bool removed = false;
    size_t k = 0;
    while (k <= field.size()) {
      auto c = field.find(',', k);
      if (c == std::string_view::npos) c = field.size();
      auto el = field.substr(k, c - k);
      k = c + 1;
      if (hashed_matches(el, pattern) || text::ascii_lower(el) == lower_pattern) {
        removed = true;
      } else {
        kept.push_back(el);
      }
    }
    if (!removed) {
      out += line;
      continue;
    }
    any = true;
    bool positive = false;
    for (auto el : kept)
      if (!el.empty() && el[0] != '!') positive = true;
    if (!positive) continue;
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) joined += (i ? "," : "") + std::string(kept[i]);
    out += joined;
    out += line.substr(f);
  }
  if (changed_out) *changed_out = any;
  return out;
}

std::optional<std::string> replace(const fs::path& path, std::string_view host, uint16_t port,
                                   std::string_view encoded) {
  if (!valid_host_name(host)) return cannot_save(host);
  const std::string fail = "Couldn't update " + path.string() + ": ";
  int err = 0;
  std::string raw;
  auto data = read_all(path, err, &raw);
  if (!data && err != ENOENT) return fail + errno_text(err);
  if (data) {
    bool changed = false;
    auto rewritten = forget_text(*data, host_pattern(host, port), &changed);
    if (changed) {
      fs::path backup = path;
      backup += ".old";
      if (!write_all(backup, raw, err)) return fail + errno_text(err);
      if (!write_all(path, rewritten, err)) return fail + errno_text(err);
    }
  }
  return learn(path, host, port, encoded);
}

std::vector<std::string> known_algorithms(const fs::path& path, std::string_view host,
                                          uint16_t port) {
  std::vector<std::string> out;
  int err = 0;
  auto data = read_all(path, err);
  if (!data) return out;
  const auto pattern = host_pattern(host, port);
  for (const auto& e : entries(*data)) {
    if (e.revoked || !hosts_match(e.hosts, pattern)) continue;
    if (std::find(out.begin(), out.end(), e.algorithm) == out.end()) out.push_back(e.algorithm);
  }
  return out;
}

std::vector<std::string> preferred_order(const std::vector<std::string>& supported,
                                         const std::vector<std::string>& known) {
  std::vector<std::string> out;
  auto goes_with = [](const std::string& s, const std::string& k) {
    return is_rsa(k) ? is_rsa(s) : s == k;
  };
  for (const auto& k : known)
    for (const auto& s : supported)
      if (goes_with(s, k) && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  for (const auto& s : supported)
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

}  // namespace sshclient::known_hosts
