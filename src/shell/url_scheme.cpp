/*
 * Finds out which program the desktop opens ssh links with, and makes this one the user's default
 * or takes that back, by reading and rewriting the desktop's key files. resolve() walks the
 * association lists in order of precedence, turns the ids in them into desktop files and yields
 * the first with an Exec line; is_registered() and open_command() rest on it. Registration writes
 * the desktop entry before naming it in mimeapps.list, and removal goes the other way round, so a
 * step that fails does not leave the list naming an entry that is gone. The folders are fixed at
 * construction, but file contents are read anew for each lookup.
 */
#include "shell/url_scheme.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/paths.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace shell {

namespace {

constexpr const char* kDefaultGroup = "[Default Applications]";
constexpr const char* kEntryGroup = "[Desktop Entry]";

// A relative path counts as unset, as the XDG base directory rules ask, so the result does not
// hang on the working folder.
fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? fs::path(v) : fallback;
}

// The fallback stands in only for an unset or empty variable. Relative and empty parts are
// skipped: "/a::b:/c" gives /a and /c.
std::vector<fs::path> env_dirs(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string all = v && *v ? v : fallback;
  std::vector<fs::path> out;
  std::stringstream ss(all);
  for (std::string d; std::getline(ss, d, ':');)
    if (!d.empty() && d.front() == '/') out.emplace_back(d);
  return out;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file whole. A symbolic link (a mimeapps.list kept with the user's dotfiles) stays
// a link: the file it points to is the one replaced, keeping its permission bits.
std::expected<void, std::string> write_file(const fs::path& link_or_file, const std::string& content) {
  std::error_code ec;
  fs::path p = link_or_file;
  // The rename at the end would replace the link itself, so the work moves to the file behind it.
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    auto target = fs::weakly_canonical(p, ec);
    if (ec) return std::unexpected("cannot write " + p.string() + ": " + ec.message());
    p = target;
  }
  fs::create_directories(p.parent_path(), ec);
  const auto old = fs::status(p, ec);
  const bool had_file = fs::is_regular_file(old);
  // Lies beside the target so that the rename stays within one file system and swaps the file in
  // one step; the process id keeps two running programs off each other's temporary file.
  const fs::path tmp = p.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    // Pushes the buffered bytes out now, so that a full disk shows in the check below; the
    // destructor would swallow the error.
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return std::unexpected("cannot write " + p.string() + ": " + std::strerror(errno));
    }
  }
  // Done before the rename, so the new file does not appear under its final name with default
  // permissions.
  if (had_file) fs::permissions(tmp, old.permissions(), ec);
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return std::unexpected("cannot write " + p.string() + ": " + ec.message());
  }
  return {};
}

// Drops the "\r" of CRLF endings, which would otherwise end up in values. Together with
// join_lines(), "a\r\nb" comes back as "a\nb\n".
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string_view trim_spaces(std::string_view s) { return text::trim_chars(s, " \t"); }

// The key of a "key=value" line, or nothing for comments, groups and blank lines.
std::optional<std::string_view> key_of(std::string_view line) {
  if (line.empty() || line.front() == '#' || line.front() == '[') return std::nullopt;
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim_spaces(line.substr(0, eq));
}

// Expects a line that key_of() accepted, so there is an '='. Only blanks before the value are cut:
// "Exec= foo %u" gives "foo %u", and later '=' signs stay in the value.
std::string value_of(std::string_view line) {
  std::string_view v = line.substr(line.find('=') + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return std::string(v);
}

bool is_group(std::string_view line) { return !line.empty() && line.front() == '['; }

// The first value of `key` in `group`, as stored.
std::optional<std::string> keyfile_get(const std::string& content, std::string_view group,
                                       std::string_view key) {
  bool in = false;
  for (const auto& l : lines_of(content)) {
    if (is_group(l)) {
      in = trim_spaces(l) == group;
      continue;
    }
    // For a line without a key key_of() gives nothing, which equals no key, so comments and blank
    // lines fall through.
    if (in && key_of(l) == key) return value_of(l);
  }
  return std::nullopt;
}

// Sets (or, with no value, removes) `key` in `group`, keeping every other line as it was.
std::string keyfile_put(const std::string& content, std::string_view group, std::string_view key,
                        const std::optional<std::string>& value) {
  std::vector<std::string> out;
  bool in = false, seen_group = false, done = false;
  // Acts once: after the first call `done` turns later ones into no-ops. With no value it writes
  // nothing, which is how a key gets removed.
  auto add_here = [&] {
    if (value && !done) out.push_back(std::string(key) + "=" + *value);
    done = true;
  };
  for (auto& l : lines_of(content)) {
    if (is_group(l)) {
      if (in) {
        // Keep a blank line that separated the groups after the new line.
        std::vector<std::string> blanks;
        while (!out.empty() && out.back().empty()) {
          blanks.push_back(out.back());
          out.pop_back();
        }
        // The group ends here, so a key not met in it is added as its last line. With "a=b", a
        // blank line and "[Other]", the result is "a=b", the new line, the blank line, "[Other]".
        add_here();
        out.insert(out.end(), blanks.begin(), blanks.end());
      }
      in = trim_spaces(l) == group;
      seen_group = seen_group || in;
      out.push_back(std::move(l));
      continue;
    }
    if (in && key_of(l) == key) {
      add_here();  // replaces the first, drops later duplicates
      continue;
    }
    out.push_back(std::move(l));
  }
  // When the group is the last one in the file, no later header has triggered the adding.
  if (in) add_here();
  if (!seen_group && value) {
    // Sets a new group apart with a blank line, except at the start of an empty file or after a
    // line that is blank already.
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.emplace_back(group);
    add_here();
  }
  return join_lines(out);
}

// The argument quoting of the desktop-entry Exec key, then its string escapes.
std::expected<std::string, std::string> exec_argument(const std::string& arg) {
  // A newline would end the Exec line early, so such a path is refused rather than escaped.
  if (text::has_control(arg))
    return std::unexpected("the program's path can't be written in a desktop entry");
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string a;
  // In an Exec line '%' starts a field code such as %u; a literal one has to be doubled, quoted or
  // not.
  for (char c : arg) a += c == '%' ? std::string("%%") : std::string(1, c);
  // Backslash is among the reserved characters, so an argument returned here has nothing for the
  // string layer to escape either.
  if (a.find_first_of(kReserved) == std::string::npos) return a;
  std::string q = "\"";
  for (char c : a) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  // Reading undoes this layer first and the quoting second, so it must be applied last. For
  // /opt/a$b the quoting gives "/opt/a\$b" and this step "/opt/a\\$b", quotes included.
  std::string escaped;  // the string layer: a backslash is written twice
  for (char c : q) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

// An unreadable link gives an empty path, which own_exec() turns into an error.
fs::path this_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace

std::optional<std::string> text_value(std::optional<std::string> v) {
  if (!v || v->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return v;
}

// Members are initialised in the order of their declaration, so identifier_ must stay declared
// before desktop_id_, which is built from it.
XdgSchemeStore::XdgSchemeStore(fs::path program, std::string identifier, fs::path memo)
    : program_(std::move(program)),
      identifier_(std::move(identifier)),
      desktop_id_(identifier_ + ".ssh.desktop"),
      memo_(std::move(memo)) {
  const fs::path home = platform::home_dir();
  config_home_ = env_dir("XDG_CONFIG_HOME", home / ".config");
  data_home_ = env_dir("XDG_DATA_HOME", home / ".local" / "share");
  config_dirs_ = env_dirs("XDG_CONFIG_DIRS", "/etc/xdg");
  data_dirs_ = env_dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  // The names become file name prefixes in resolve() and keep their order, which is their
  // precedence: "ubuntu:GNOME" gives "ubuntu", then "gnome".
  if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::stringstream ss(d);
    for (std::string name; std::getline(ss, name, ':');) {
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!name.empty()) desktops_.push_back(name);
    }
  }
}

XdgSchemeStore XdgSchemeStore::for_this_program(const std::string& identifier,
                                                const fs::path& data_dir) {
  return XdgSchemeStore(this_executable(), identifier, data_dir / "ssh-previous-handler");
}

fs::path XdgSchemeStore::desktop_file() const { return data_home_ / "applications" / desktop_id_; }
fs::path XdgSchemeStore::mimeapps_file() const { return config_home_ / "mimeapps.list"; }

// Registration writes this string and is_registered() compares against it, so both must get it
// from here. The desktop puts the link in place of %u.
std::expected<std::string, std::string> XdgSchemeStore::own_exec() const {
  if (program_.empty()) return std::unexpected("cannot find the program's path");
  auto arg = exec_argument(program_.string());
  if (!arg) return std::unexpected(arg.error());
  return *arg + " %u";
}

std::optional<fs::path> XdgSchemeStore::find_desktop_file(const std::string& id) const {
  // An id is a plain file name; refusing '/' keeps the lookup inside the applications folders.
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  // The user's folder comes first, so an entry there hides a system one with the same id.
  std::vector<fs::path> roots{data_home_};
  roots.insert(roots.end(), data_dirs_.begin(), data_dirs_.end());
  for (const auto& r : roots) {
    std::error_code ec;
    fs::path f = r / "applications" / id;
    if (fs::is_regular_file(f, ec)) return f;
  }
  return std::nullopt;
}

std::expected<std::optional<XdgSchemeStore::Resolved>, std::string> XdgSchemeStore::resolve()
    const {
  // Order is precedence: the user's configuration, the system's configuration, then the data
  // folders in the same order.
  std::vector<fs::path> dirs{config_home_};
  dirs.insert(dirs.end(), config_dirs_.begin(), config_dirs_.end());
  dirs.push_back(data_home_ / "applications");
  for (const auto& d : data_dirs_) dirs.push_back(d / "applications");
  std::vector<std::string> prefixes;
  for (const auto& d : desktops_) prefixes.push_back(d + "-");
  // The empty prefix stands for plain mimeapps.list and comes last, so within one folder
  // gnome-mimeapps.list beats it. All prefixes are tried in a folder before the next folder is
  // looked at.
  prefixes.emplace_back();

  // Takes a list such as "a.desktop;b.desktop;" and yields the first id that is installed and has
  // an Exec line. An installed entry that cannot be read is an error, because passing over it
  // could report the wrong handler.
  auto entry_of = [&](const std::string& list) -> std::expected<std::optional<Resolved>, std::string> {
    std::stringstream ss(list);
    for (std::string id; std::getline(ss, id, ';');) {
      id = std::string(trim_spaces(id));
      auto file = find_desktop_file(id);
      if (!file) continue;
      auto content = read_file(*file);
      if (!content) return std::unexpected("cannot read " + file->string());
      auto exec = keyfile_get(*content, kEntryGroup, "Exec");
      if (!exec) continue;
      return Resolved{*file, *exec};
    }
    return std::optional<Resolved>{};
  };

  for (const auto& d : dirs)
    for (const auto& p : prefixes) {
      auto content = read_file(d / (p + "mimeapps.list"));
      if (!content) continue;
      auto list = keyfile_get(*content, kDefaultGroup, kMimeType);
      if (!list) continue;
      auto r = entry_of(*list);
      // Stops on an error or a hit; a list in which no id is usable lets the search go on to the
      // next file.
      if (!r || *r) return r;
    }
  // The caches that the system's packages leave, in the data folders.
  std::vector<fs::path> roots{data_home_};
  roots.insert(roots.end(), data_dirs_.begin(), data_dirs_.end());
  for (const auto& r : roots)
    for (const char* name : {"defaults.list", "mimeinfo.cache"}) {
      auto content = read_file(r / "applications" / name);
      if (!content) continue;
      for (const char* group : {kDefaultGroup, "[MIME Cache]"}) {
        auto list = keyfile_get(*content, group, kMimeType);
        if (!list) continue;
        auto res = entry_of(*list);
        if (!res || *res) return res;
      }
    }
  return std::optional<Resolved>{};
}

std::expected<bool, std::string> XdgSchemeStore::is_registered() {
  auto own = own_exec();
  if (!own) return std::unexpected(own.error());
  auto r = resolve();
  if (!r) return std::unexpected(r.error());
  // Compares command lines, not file names: an entry under another id with the same Exec counts as
  // ours, while our own entry stops counting once the program has moved.
  return *r && (*r)->exec == *own;
}

std::expected<void, std::string> XdgSchemeStore::register_handler() {
  auto exec = own_exec();
  if (!exec) return std::unexpected(exec.error());
  const std::string entry = std::string(kEntryGroup) + "\n" +
                            "Type=Application\n"
                            "Name=Quenvel\n"
                            "Comment=URL:" + identifier_ + " protocol\n"
                            "Icon=" + identifier_ + "\n"
                            "Exec=" + *exec + "\n"
                            "Terminal=false\n"
                            "NoDisplay=true\n"
                            "MimeType=" + kMimeType + ";\n";
  if (auto w = write_file(desktop_file(), entry); !w) return w;
  // Replaces the whole stored list with our id, so a caller who wants to restore the old one must
  // keep it through set_previous() beforehand.
  return set_user_command(desktop_id_ + ";");
}

// A read error and the lack of a handler look the same here; is_registered() tells them apart.
std::optional<std::string> XdgSchemeStore::open_command() {
  auto r = resolve();
  if (!r || !*r) return std::nullopt;
  return text_value((*r)->exec);
}

// Either half of a registration is enough, so one that broke off after writing the desktop entry
// is still found.
bool XdgSchemeStore::has_user_class() {
  std::error_code ec;
  if (fs::exists(desktop_file(), ec)) return true;
  auto content = read_file(mimeapps_file());
  return content && keyfile_get(*content, kDefaultGroup, kMimeType).has_value();
}

// Unlike open_command(), looks only at the user's own mimeapps.list and returns the desktop ids
// stored there, not an Exec line.
std::optional<std::string> XdgSchemeStore::user_command() {
  auto content = read_file(mimeapps_file());
  if (!content) return std::nullopt;
  return text_value(keyfile_get(*content, kDefaultGroup, kMimeType));
}

std::expected<void, std::string> XdgSchemeStore::set_user_command(const std::string& command) {
  auto content = read_file(mimeapps_file()).value_or("");
  return write_file(mimeapps_file(), keyfile_put(content, kDefaultGroup, kMimeType, command));
}

std::expected<void, std::string> XdgSchemeStore::delete_user_class() {
  // The file is rewritten only when it holds the key, so a user without an association does not
  // get a new or changed mimeapps.list.
  if (auto content = read_file(mimeapps_file());
      content && keyfile_get(*content, kDefaultGroup, kMimeType)) {
    if (auto w = write_file(mimeapps_file(),
                            keyfile_put(*content, kDefaultGroup, kMimeType, std::nullopt));
        !w)
      return w;
  }
  std::error_code ec;
  // Removing a file that does not exist is no error, so this also works after a partial
  // registration.
  fs::remove(desktop_file(), ec);
  if (ec) return std::unexpected("cannot remove " + desktop_file().string() + ": " + ec.message());
  // Reached only when the steps above succeeded, so a failed removal keeps the remembered handler.
  fs::remove(memo_, ec);
  return {};
}

// Only the first id counts, as it is the preferred one: with our id in second place, as in
// "a.desktop;ours", the answer is false. Without a ';' the whole text is compared.
bool XdgSchemeStore::is_own(const std::string& command) {
  std::string_view first = trim_spaces(std::string_view(command).substr(0, command.find(';')));
  return first == desktop_id_;
}

std::optional<std::string> XdgSchemeStore::previous() { return read_file(memo_); }

std::expected<void, std::string> XdgSchemeStore::set_previous(const std::string& command) {
  return write_file(memo_, command);
}

// Succeeds as well when no handler was remembered.
std::expected<void, std::string> XdgSchemeStore::delete_previous() {
  std::error_code ec;
  fs::remove(memo_, ec);
  if (ec) return std::unexpected("cannot remove " + memo_.string() + ": " + ec.message());
  return {};
}

}  // namespace shell
