/*
 * Collects what PuTTY and MobaXterm left on disk and saves the page's text files, through commands
 * set up in register_commands. Session files go through name decoding and line splitting into
 * PuttySession records and then JSON, while the MobaXterm file is handed over unparsed as base64.
 * A save asks for a path in a dialog, then writes through run_blocking and replaces the target
 * only once the new text is complete. No state is kept between calls.
 */
#include "hosts/host_sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "base/blocking.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "shell/awaited.hpp"
#include "shell/app.hpp"
#include "shell/dialogs.hpp"
#include "shell/dispatcher.hpp"
#include "sshclient/home.hpp"
#include "sshclient/wire.hpp"

namespace host_import {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string errno_text(int e) { return std::error_code(e, std::system_category()).message(); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes decimal digits with one optional leading plus: "+22" gives 22, while "", "+" and "-1" give
// nothing. The limit is tested after each digit, so v can't wrap in 64 bits; "4294967296" is
// refused at its last digit.
std::optional<uint32_t> read_u32(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(v);
}

// The file a save lands in: a symbolic link is followed to its target, so the link stays.
fs::path save_target(fs::path p) {
  // The hop limit ends a circular chain of links. A path that doesn't exist is returned as it is,
  // so a new file can be created there.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    auto to = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link counts from the directory that holds it: /a/cfg pointing to ../b/real
    // becomes /a/../b/real.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

// write may take only part of the data, so the loop goes on with the rest and retries after a
// signal. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    s.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

// Escapes become raw bytes before the UTF-8 reading, since one character can span several:
// "%C3%A9" is two bytes, then é. A '%' without two hex digits after it, as in "50%", is copied as
// it stands.
std::string decode_session_name(std::string_view name) {
  std::string bytes;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0) {
      bytes += char(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
      i += 2;
    } else {
      bytes += name[i];
    }
  }
  return text::lossy_utf8(bytes);
}

PuttySession read_putty_session(std::string name, std::string_view body) {
  PuttySession s;
  s.name = std::move(name);
  std::vector<std::pair<std::string_view, std::string_view>> values;
  while (!body.empty()) {
    auto cut = body.find('\n');
    auto line = body.substr(0, cut);
    body = cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Split at the first '=', so later ones stay in the value: "A=b=c" is key A with value "b=c".
    // Lines with no '=' are dropped, and of duplicate keys the first wins.
    auto eq = line.find('=');
    if (eq != std::string_view::npos) values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  auto value = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [k, v] : values)
      if (k == key) return v;
    return std::nullopt;
  };
  // A missing text value becomes an empty string, but a missing or malformed number stays unset,
  // so it can't be mistaken for 0.
  auto str = [&](std::string_view key) { return text::lossy_utf8(value(key).value_or("")); };
  auto num = [&](std::string_view key) -> std::optional<uint32_t> {
    auto v = value(key);
    return v ? read_u32(*v) : std::nullopt;
  };
  s.host_name = str("HostName");
  s.port = num("PortNumber");
  s.user_name = str("UserName");
  s.protocol = str("Protocol");
  s.key_file = str("PublicKeyFile");
  s.serial_line = str("SerialLine");
  s.serial_speed = num("SerialSpeed");
  return s;
}

std::expected<std::vector<PuttySession>, std::string> read_putty_sessions(const fs::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    if (errno == ENOENT) return std::vector<PuttySession>{};
    return std::unexpected("Couldn't read PuTTY's sessions: " + errno_text(errno));
  }
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<PuttySession> out;
  for (const auto& n : names) {
    auto body = files::read_whole(folder / n);
    if (!body) continue;  // unreadable, or not a file: skipped like a key that can't be opened
    out.push_back(read_putty_session(decode_session_name(n), *body));
  }
  return out;
}

std::optional<FoundFile> find_mobaxterm_ini() {
  std::vector<fs::path> candidates;
  if (const char* a = std::getenv("APPDATA"); a && *a) candidates.push_back(fs::path(a) / "MobaXterm" / "MobaXterm.ini");
  if (const char* u = std::getenv("USERPROFILE"); u && *u)
    candidates.push_back(fs::path(u) / "Documents" / "MobaXterm" / "MobaXterm.ini");
  // The first candidate that is a regular file decides: if it is too large or can't be read, the
  // search ends with nothing instead of moving on to the next.
  for (const auto& c : candidates) {
    struct stat st {};
    if (::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (uintmax_t(st.st_size) > kMobaxtermLimit) return std::nullopt;
    auto body = files::read_whole(c, kMobaxtermLimit);
    if (!body) return std::nullopt;
    return FoundFile{text::lossy_utf8(c.native()), sshclient::wire::base64_encode(*body)};
  }
  return std::nullopt;
}

std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents) {
  const auto fail = [&](int e) { return std::unexpected("Couldn't write " + path + ": " + errno_text(e)); };
  const fs::path target = save_target(path);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  // The new text goes to a file beside the target and replaces it by rename: a failed write
  // leaves the old file whole.
  std::random_device rd;
  fs::path temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    // The temporary shares the target's directory because rename can't cross file systems. With
    // O_EXCL a taken name fails with EEXIST, and the loop draws another number, up to 16 tries in
    // all.
    temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp");
    // Owner-only: a new file holds what the page saved (an Emergency Kit, an export) for this
    // account alone; an existing one keeps its own bits.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  int err = 0;
  if (!write_all(fd, contents)) err = errno;
  // The mask strips the file type and keeps the permission bits: 0100644 becomes 0644. Done before
  // the rename, so the replacement has the old permissions from the moment it appears.
  if (!err && existed && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  // close runs even after a failure so the descriptor isn't leaked, and its own error counts only
  // if err is still 0. Keeping the reason in err also means the later unlink can't change what is
  // reported.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return fail(err);
  }
  return {};
}

json to_json(const PuttySession& s) {
  auto opt = [](const std::optional<uint32_t>& v) { return v ? json(*v) : json(nullptr); };
  json j = json::object();
  j["name"] = s.name;
  j["hostName"] = s.host_name;
  j["port"] = opt(s.port);
  j["userName"] = s.user_name;
  j["protocol"] = s.protocol;
  j["keyFile"] = s.key_file;
  j["serialLine"] = s.serial_line;
  j["serialSpeed"] = opt(s.serial_speed);
  return j;
}

namespace {

struct SaveTextArgs {
  std::string title, default_name, contents;
  static constexpr auto fields() {
    return std::tuple{shell::arg("title", &SaveTextArgs::title), shell::arg("defaultName", &SaveTextArgs::default_name),
                      shell::arg("contents", &SaveTextArgs::contents)};
  }
};

// Built outside the coroutine: g++ 12 mishandles aggregate temporaries inside coroutine frames.
shell::dialogs::SaveRequest save_request(const SaveTextArgs& a) {
  shell::dialogs::SaveRequest req;
  req.title = a.title;
  req.name = a.default_name;
  return req;
}

// req and contents are taken by value so the coroutine frame owns them across suspensions; app is
// only a reference and must outlive the save.
boost::asio::awaitable<shell::CommandResult> save_text(shell::App& app, shell::dialogs::SaveRequest req,
                                                       std::string contents) {
  auto showing = shell::awaited<shell::dialogs::PathAnswer>(
      [&app, req](auto done) { shell::dialogs::pick_save_path(app, req, std::move(done)); });
  auto answer = co_await std::move(showing);
  // Two layers to unwrap: an error is reported, while an answer without a path ends the command
  // with null and writes nothing.
  if (!answer) co_return shell::command_error(answer.error());
  if (!*answer) co_return nullptr;
  auto job = shell::run_blocking(app.runtime().blocking(), [path = **answer, contents = std::move(contents)] {
    return write_text_file(path, contents);
  });
  auto written = co_await std::move(job);
  if (!written) co_return shell::command_error(written.error());
  co_return **answer;
}

}  // namespace

void register_commands(shell::Registrar& r) {
  r.async<SaveTextArgs>("save_text_file", [](shell::CommandCall& c, SaveTextArgs& a) {
    return save_text(c.app, save_request(a), std::move(a.contents));
  });
  r.async("list_putty_sessions", [](shell::CommandCall& c, shell::NoArgs&) -> boost::asio::awaitable<shell::CommandResult> {
    auto job = shell::run_blocking(c.app.runtime().blocking(), [] {
      auto home = sshclient::home_dir();
      // With no home directory the default result holds an empty vector, so the page gets [] and
      // not an error.
      return home ? read_putty_sessions(*home / ".putty" / "sessions")
                  : std::expected<std::vector<PuttySession>, std::string>{};
    });
    auto sessions = co_await std::move(job);
    if (!sessions) co_return shell::command_error(sessions.error());
    json out = json::array();
    for (const auto& s : *sessions) out.push_back(to_json(s));
    co_return out;
  });
  r.sync("find_mobaxterm_ini", [](shell::CommandCall&, shell::NoArgs&) -> shell::CommandResult {
    auto f = find_mobaxterm_ini();
    if (!f) return nullptr;
    return json{{"path", f->path}, {"base64", f->base64}};
  });
}

}  // namespace host_import
