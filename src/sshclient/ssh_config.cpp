/*
 * Turns an OpenSSH client config into a list of hosts with their effective settings, and that list
 * into JSON. parse drives it: read_lines flattens the file and its includes into one run of
 * keyword lines, parse cuts that run into blocks at Host and Match, and effective walks the blocks
 * once for each alias that has no wildcard. Order carries meaning throughout, because for
 * single-valued settings the first usable value from an applying block wins. Trouble with included
 * files, nesting or Match blocks becomes a warning beside the result instead of stopping the
 * import.
 */
#include "sshclient/ssh_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "sshclient/known_hosts.hpp"

namespace sshclient::ssh_config {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// The cast to char is sound only below 0x80; larger code points go to the Unicode test, so a wide
// character is never truncated into an ASCII space.
bool is_space(char32_t c) { return c < 0x80 ? text::kAsciiSpace.find(char(c)) != std::string_view::npos : text::is_space(c); }

std::u32string_view trim_start(std::u32string_view s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// Splits a trimmed line into a lowercased keyword and its arguments. The keyword ends at a space
// or at '=', so "Port 22", "Port=22" and "Port = 22" all give "port" with the argument "22". One
// '=' is taken as separator; a further one belongs to the argument.
ConfigLine read_line(std::u32string_view line) {
  size_t end = 0;
  while (end < line.size() && !is_space(line[end]) && line[end] != U'=') ++end;
  ConfigLine out;
  std::u32string key(line.substr(0, end));
  for (auto& c : key) c = ascii_lower(c);
  out.keyword = text::encode_utf8(key);
  auto rest = trim_start(line.substr(end));
  if (!rest.empty() && rest[0] == U'=') rest = trim_start(rest.substr(1));
  std::u32string arg;
  // `started` is kept apart from `arg` being non-empty so that a quoted empty string still counts
  // as an argument.
  bool quoted = false, started = false;
  auto finish = [&] {
    if (started) out.args.push_back(text::encode_utf8(arg));
    arg.clear();
    started = false;
  };
  for (char32_t c : rest) {
    // A quote toggles the state without ending the argument, so a"b c"d is the single argument ab
    // cd. An unclosed quote runs to the end of the line.
    if (c == U'"') {
      quoted = !quoted;
      started = true;
    } else if (is_space(c) && !quoted) {
      // Runs of spaces are harmless: finish adds nothing unless an argument has started.
      finish();
    } else if (c == U'#' && !quoted && !started) {
      // '#' opens a comment only where an argument could begin: "a #b" yields just "a", while
      // "a#b" stays whole.
      break;
    } else {
      arg.push_back(c);
      started = true;
    }
  }
  finish();
  return out;
}

// `from` must not be empty, or the search would never end. It resumes behind the inserted text, so
// a replacement that itself contains `from` isn't expanded again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The caller lowercases the alias once; the pattern is lowercased here, which makes the match
// ignore ASCII case.
bool pattern_matches(std::string_view pattern, std::string_view alias_lower) {
  return known_hosts::wildcard_match(text::ascii_lower(pattern), alias_lower);
}

// A matching negated pattern rules the block out wherever it stands in the list: with "* !db", the
// alias db is refused although "*" matched first. A list of nothing but negations never applies,
// nor does a block without patterns, which is how Match blocks are left out.
bool applies(const Block& b, std::string_view alias) {
  if (!b.patterns || b.patterns->empty()) return false;
  auto lower = text::ascii_lower(alias);
  bool any = false;
  for (const auto& p : *b.patterns) {
    if (!p.empty() && p[0] == '!') {
      if (pattern_matches(std::string_view(p).substr(1), lower)) return false;
    } else if (pattern_matches(p, lower)) {
      any = true;
    }
  }
  return any;
}

json optional_json(const auto& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// Comment and blank lines are dropped here, so read_line gets at least one character, and that one
// is neither a space nor '#'. A last line without a newline is still read.
std::vector<ConfigLine> lines_of(std::string_view bytes) {
  std::vector<ConfigLine> out;
  auto all = text::decode_utf8(bytes);
  std::u32string_view rest(all);
  while (!rest.empty()) {
    auto cut = rest.find(U'\n');
    auto line = rest.substr(0, cut);
    rest = cut == std::u32string_view::npos ? std::u32string_view() : rest.substr(cut + 1);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    line = trim_start(line);
    while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    if (line.empty() || line[0] == U'#') continue;
    out.push_back(read_line(line));
  }
  return out;
}

namespace {

// The file as found on disk, so that two spellings of one file are one file.
fs::path identity(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// `open` holds the files whose Include led here: one of them is not read again (a config that
// includes itself would otherwise be read 2^16 times over).
void read_nested(const fs::path& path, const fs::path& home, int depth, std::vector<fs::path>& open,
                 std::vector<ConfigLine>& lines, std::vector<std::string>& warnings) {
  auto bytes = files::read_whole(path);
  if (!bytes) {
    // A missing top-level file (depth 0) is passed over silently and simply yields no lines; an
    // included one is reported.
    if (depth > 0)
      warnings.push_back("Couldn't read included file " + path_text(path) + ": " +
                         std::error_code(bytes.error(), std::system_category()).message());
    return;
  }
  // The list is the current chain of includes, not all files seen: the entry is popped at the end,
  // so two separate Include lines may both bring in the same file.
  open.push_back(identity(path));
  for (auto& line : lines_of(*bytes)) {
    if (line.keyword != "include") {
      lines.push_back(std::move(line));
      continue;
    }
    if (depth >= kMaxIncludeDepth) {
      warnings.push_back("Include nested too deeply in " + path_text(path));
      continue;
    }
    for (const auto& arg : line.args)
      for (const auto& target : include_targets(arg, home)) {
        if (std::find(open.begin(), open.end(), identity(target)) != open.end()) continue;
        // The included lines land at the place of the Include line, which keeps the
        // first-value-wins order across files.
        read_nested(target, home, depth + 1, open, lines, warnings);
      }
  }
  open.pop_back();
}

}  // namespace

void read_lines(const fs::path& path, const fs::path& home, int depth,
                std::vector<ConfigLine>& lines, std::vector<std::string>& warnings) {
  std::vector<fs::path> open;
  read_nested(path, home, depth, open, lines, warnings);
}

std::vector<fs::path> include_targets(std::string_view pattern, const fs::path& home) {
  fs::path p(expand_tilde(pattern, home));
  if (!p.is_absolute()) p = home / ".ssh" / p;
  auto last = path_text(p.filename());
  if (!has_wildcard(last)) return {p};
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(p.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    // symlink_status looks at the link itself, so a link is skipped even when it points to a
    // regular file.
    if (fs::is_directory(st) || fs::is_symlink(st)) continue;
    if (known_hosts::wildcard_match(last, path_text(it->path().filename()))) out.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes it repeatable which file's values come first.
  std::sort(out.begin(), out.end());
  return out;
}

ConfigImport parse(const fs::path& path, const fs::path& home) {
  ConfigImport out;
  std::vector<ConfigLine> lines;
  read_lines(path, home, 0, lines, out.warnings);
  std::vector<Block> blocks(1);
  // Lines ahead of the first Host apply to all hosts, hence the starting block with "*". Being a
  // wildcard, it adds no alias.
  blocks[0].patterns = std::vector<std::string>{"*"};
  bool any_match = false;
  for (auto& line : lines) {
    if (line.keyword == "host") {
      blocks.push_back(Block{std::move(line.args), {}});
    } else if (line.keyword == "match") {
      // The block has no patterns, so it collects the lines up to the next Host or Match and
      // effective then passes over them.
      blocks.push_back(Block{});
      any_match = true;
    } else {
      blocks.back().lines.push_back(std::move(line));
    }
  }
  if (any_match) out.warnings.push_back("Match blocks aren't imported.");
  std::vector<std::string> aliases;
  for (const auto& b : blocks) {
    if (!b.patterns) continue;
    for (const auto& p : *b.patterns) {
      if ((!p.empty() && p[0] == '!') || has_wildcard(p)) continue;
      // Aliases differing only in ASCII case are one host, listed under the first spelling.
      if (std::none_of(aliases.begin(), aliases.end(), [&](const std::string& a) { return ascii_iequals(a, p); }))
        aliases.push_back(p);
    }
  }
  for (const auto& a : aliases) out.hosts.push_back(effective(a, blocks, home));
  out.path = path_text(path);
  out.local_user = local_user();
  return out;
}

ConfigHost effective(const std::string& alias, const std::vector<Block>& blocks, const fs::path& home) {
  ConfigHost h;
  h.alias = alias;
  std::optional<std::string> host_name, jump_text;
  // ProxyJump and ProxyCommand compete for one choice and the first of either wins. "ProxyCommand
  // none" settles it too, so a later ProxyJump is ignored.
  bool proxy_decided = false;
  std::vector<std::string> identities;
  for (const auto& b : blocks) {
    if (!applies(b, alias)) continue;
    for (const auto& l : b.lines) {
      if (l.args.empty()) continue;
      const auto& k = l.keyword;
      const auto& first = l.args[0];
      if (k == "user") {
        if (!h.user) h.user = first;
      } else if (k == "port") {
        // An unreadable port leaves the field unset, so a later Port line can still fill it.
        if (!h.port) h.port = read_port(first);
      } else if (k == "hostname") {
        if (!host_name) host_name = first;
      } else if (k == "proxyjump") {
        if (jump_text || proxy_decided) continue;
        std::string joined;
        // Rejoined with spaces because a list written "a, b" arrives as two arguments;
        // parse_jump_list trims the pieces.
        for (const auto& a : l.args) joined += (joined.empty() ? "" : " ") + a;
        jump_text = joined;
      } else if (k == "proxycommand") {
        if (jump_text || proxy_decided) continue;
        proxy_decided = true;
        if (!(l.args.size() == 1 && ascii_iequals(first, "none"))) h.unsupported.push_back("ProxyCommand");
      } else if (k == "forwardagent") {
        if (!h.forward_agent) h.forward_agent = ascii_iequals(first, "yes");
      } else if (k == "identityfile") {
        identities.push_back(first);
      } else if (k == "certificatefile") {
        h.certificate_files.push_back(first);
      }
    }
  }
  h.host_name = replace_all(replace_all(host_name.value_or(alias), "%h", alias), "%%", "%");
  const std::string user = h.user.value_or("");
  // Identity files accumulate instead of stopping at the first. They are expanded after the loop
  // because %h and %r need the final host name and user, which a later block may supply.
  for (const auto& f : identities)
    if (!ascii_iequals(f, "none")) h.identity_files.push_back(expand_path(f, home, h.host_name, user));
  for (auto& f : h.certificate_files) f = expand_path(f, home, h.host_name, user);
  if (jump_text && !ascii_iequals(text::trim(*jump_text), "none")) h.proxy_jump = parse_jump_list(*jump_text);
  return h;
}

// Other forms, such as "~bob/x", come back unchanged.
std::string expand_tilde(std::string_view t, const fs::path& home) {
  if (t == "~") return path_text(home);
  if (t.starts_with("~/")) {
    auto h = path_text(home);
    if (!h.ends_with('/')) h += '/';
    return h + std::string(t.substr(2));
  }
  return std::string(t);
}

// Tokens are replaced in a single pass, then the tilde: for host gw and user bob, "~/.ssh/%h_%r"
// becomes "~/.ssh/gw_bob" and then a path under home. An unknown token or a lone '%' at the end
// stays as written.
std::string expand_path(std::string_view t, const fs::path& home, std::string_view host,
                        std::string_view user) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%' || i + 1 == t.size()) {
      out += t[i];
      continue;
    }
    char c = t[++i];
    switch (c) {
      case 'd': out += path_text(home); break;
      case 'h': out += host; break;
      case 'r': out += user; break;
      case 'u': out += local_user(); break;
      case '%': out += '%'; break;
      default: out += '%'; out += c;
    }
  }
  return expand_tilde(out, home);
}

std::optional<uint16_t> read_port(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
    // Checked after each digit, so v is at most 65535 before the next step and 655359 after it,
    // far from overflowing 32 bits.
    if (v > 65535) return std::nullopt;
  }
  return uint16_t(v);
}

std::vector<JumpSpec> parse_jump_list(std::string_view all) {
  std::vector<JumpSpec> out;
  while (true) {
    auto comma = all.find(',');
    auto piece = text::trim(all.substr(0, comma));
    if (!piece.empty()) {
      if (piece.starts_with("ssh://")) piece.remove_prefix(6);
      JumpSpec j;
      // The last '@' splits, so a user name may itself contain one.
      auto at = piece.rfind('@');
      if (at != std::string_view::npos) {
        j.user = std::string(piece.substr(0, at));
        piece.remove_prefix(at + 1);
      }
      if (piece.starts_with('[')) {
        auto close = piece.find(']');
        j.host = std::string(piece.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        if (close != std::string_view::npos && close + 1 < piece.size() && piece[close + 1] == ':')
          j.port = read_port(piece.substr(close + 2));
      } else {
        auto colon = piece.find(':');
        std::optional<uint16_t> port;
        // A port is looked for only when there is exactly one colon: "gw:2222" gives gw and 2222,
        // while a bare "fe80::1" stays whole as the host. If the text after the colon isn't a
        // port, the whole piece is the host.
        if (colon != std::string_view::npos && piece.find(':', colon + 1) == std::string_view::npos)
          port = read_port(piece.substr(colon + 1));
        j.host = std::string(port ? piece.substr(0, colon) : piece);
        j.port = port;
      }
      out.push_back(std::move(j));
    }
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 1);
  }
  return out;
}

// USER wins over the password database when set and non-empty. The name found there points into
// `buf`, so it must be copied before returning; a failed lookup gives an empty string.
std::string local_user() {
  if (const char* u = std::getenv("USER"); u && *u) return text::lossy_utf8(u);
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return text::lossy_utf8(found->pw_name);
  return {};
}

// Unset optional values are written as null, so a reader can tell an absent ForwardAgent from one
// turned off.
json to_json(const ConfigImport& c) {
  json hosts = json::array();
  for (const auto& h : c.hosts) {
    json jumps = json::array();
    for (const auto& j : h.proxy_jump)
      jumps.push_back({{"user", optional_json(j.user)}, {"host", j.host}, {"port", optional_json(j.port)}});
    hosts.push_back({{"alias", h.alias},
                     {"hostName", h.host_name},
                     {"user", optional_json(h.user)},
                     {"port", optional_json(h.port)},
                     {"identityFiles", h.identity_files},
                     {"certificateFiles", h.certificate_files},
                     {"proxyJump", jumps},
                     {"forwardAgent", optional_json(h.forward_agent)},
                     {"unsupported", h.unsupported}});
  }
  return {{"path", c.path}, {"hosts", hosts}, {"warnings", c.warnings}, {"localUser", c.local_user}};
}

}  // namespace sshclient::ssh_config
