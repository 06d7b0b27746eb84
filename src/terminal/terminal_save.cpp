// Files received inside a terminal (ZMODEM, trzsz) written into a local folder: every name and
// folder is checked before the disk is touched, and the writes of all open files go one at a
// time under one asynchronous lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "base/async_lock.hpp"
#include "base/blocking.hpp"
#include "base/text.hpp"
#include "base/local_path.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "terminal/terminal_io.hpp"
#include "terminal/terminal_save.hpp"

namespace fs = std::filesystem;

namespace terminal_io {

namespace {

std::string sys_error(int err) { return std::strerror(err); }

struct SaveFile {
  std::string path;
  int fd = -1;
  // Closes the descriptor when the last shared_ptr goes without finish having run; the file itself
  // stays on disk. finish sets fd to -1 first, since closing twice could hit a descriptor number
  // that was reused.
  ~SaveFile() {
    if (fd >= 0) ::close(fd);
  }
};

// save_begin adds an entry, save_write looks it up and save_end takes it out; the id is the one
// link between these calls.
struct Saves {
  shell::AsyncLock lock;
  std::map<std::string, std::shared_ptr<SaveFile>> files;  // under `lock`
};

Saves& saves() {
  static auto* s = new Saves();
  return *s;
}

std::atomic<uint64_t> next_save{1};

// The name as written in the refusal: quotes and backslashes escaped, tab, CR and LF as
// \t, \r and \n, other control characters as \u{hex}.
std::string escaped(std::string_view name) {
  std::string out;
  for (char32_t c : text::decode_utf8(name)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (text::is_control(c)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out += hex;
        } else {
          text::append_utf8(out, c);
        }
    }
  }
  return out;
}

// Windows device names, compared without ASCII case: com1 matches, COM0 and COM10 don't. The
// caller passes the part before the first dot.
bool reserved_device(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  const std::string up = [&] {
    std::string s(stem);
    for (auto& ch : s)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
  }();
  for (auto p : kPlain)
    if (up == p) return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

// Joined folder and name, each checked.
SaveResult<std::string> target_of(std::string_view dir, std::string_view name) {
  auto d = save_dir(dir);
  if (!d) return std::unexpected(d.error());
  auto n = safe_file_name(name);
  if (!n) return std::unexpected(n.error());
  // safe_file_name returns no separator, so the joined path stays directly inside the folder.
  return (fs::path(*d) / *n).string();
}

struct DirName {
  std::string dir;
  std::string name;
  static constexpr auto fields() { return std::tuple{shell::arg("dir", &DirName::dir), shell::arg("name", &DirName::name)}; }
};

struct BeginArgs {
  std::string dir;
  std::string name;
  bool overwrite = false;
  static constexpr auto fields() {
    return std::tuple{shell::arg("dir", &BeginArgs::dir), shell::arg("name", &BeginArgs::name),
                      shell::arg("overwrite", &BeginArgs::overwrite)};
  }
};

struct EndArgs {
  std::string id;
  bool keep = false;
  std::optional<uint64_t> mtime;
  static constexpr auto fields() {
    return std::tuple{shell::arg("id", &EndArgs::id), shell::arg("keep", &EndArgs::keep), shell::arg("mtime", &EndArgs::mtime)};
  }
};

// write may take fewer bytes than asked: of 10 it may accept 4, and the loop sends the other 6. An
// interrupted call is repeated; another error leaves the part already written in the file.
SaveResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sys_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SaveResult<std::string> make_dir(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::unexpected(path + " is a file");
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected("Couldn't create " + path + ": " + ec.message());
  return path;
}

// Opens the file of a new save. The path is never followed through a link: a link planted in
// the folder must not send the file elsewhere.
SaveResult<int> create_file(const std::string& path, bool overwrite) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(path + " is a folder");
  // Without overwrite, O_EXCL makes open fail on an existing name in one step, so two saves can't
  // both create it. With overwrite, the old content is cut to nothing at opening.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd >= 0) return fd;
  if (errno == EEXIST) return std::unexpected("EEXIST: " + path + " already exists");
  return std::unexpected("Couldn't create " + path + ": " + sys_error(errno));
}

// Closes the file of an ended save: deleted unless kept, its time set from a non-zero mtime.
SaveResult<void> finish(std::shared_ptr<SaveFile> f, bool keep, uint64_t mtime) {
  if (!keep) {
    ::close(std::exchange(f->fd, -1));
    ::unlink(f->path.c_str());
    return {};
  }
  if (mtime != 0) {
    // UTIME_OMIT leaves the access time alone. This comes after the last write, which would move
    // the modification time again, and before close, which takes the descriptor away. A failure
    // here doesn't fail the save.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    (void)::futimens(f->fd, times);
  }
  // Writes go straight to the file; closing is the one step left that can still fail.
  if (::close(std::exchange(f->fd, -1)) != 0) return std::unexpected("Couldn't write " + f->path + ": " + sys_error(errno));
  return {};
}

// The file is created before the lock is taken; the lock covers just the table entry. A refused
// folder, name or open ends the call with no id given out.
boost::asio::awaitable<shell::CommandResult> save_begin(shell::CommandCall&, BeginArgs& a) {
  auto target = target_of(a.dir, a.name);
  if (!target) co_return shell::command_error(target.error());
  auto fd = create_file(*target, a.overwrite);
  if (!fd) co_return shell::command_error(fd.error());
  auto file = std::make_shared<SaveFile>();
  file->path = *target;
  file->fd = *fd;
  const std::string id = "save-" + std::to_string(next_save.fetch_add(1));
  {
    auto held = co_await saves().lock.lock();
    saves().files.emplace(id, file);
  }
  // Returns the path and name in use, which can differ from those asked for: a:b.txt is saved as
  // a_b.txt.
  co_return nlohmann::json{{"id", id}, {"path", *target}, {"name", fs::path(*target).filename().string()}};
}

boost::asio::awaitable<shell::CommandResult> save_write(shell::CommandCall& c) {
  auto id = header(c, "x-save-id");
  if (!id) co_return shell::command_error(id.error());
  auto bytes = body(c);
  if (!bytes) co_return shell::command_error(bytes.error());
  // held lives to the end of the coroutine, across the wait below, so chunks are written one at a
  // time and save_end can't close the descriptor during a write.
  auto held = co_await saves().lock.lock();
  auto it = saves().files.find(*id);
  if (it == saves().files.end()) co_return shell::command_error("This file is closed");
  std::shared_ptr<SaveFile> file = it->second;
  std::string_view data = *bytes;
  // data is a view of the request body, not a copy; the command call has to stay alive until the
  // blocking write is done.
  auto step = [file, data]() { return write_all(file->fd, data); };
  auto writing = shell::run_blocking(c.app.runtime().blocking(), std::move(step));
  auto written = co_await std::move(writing);
  // A failed write leaves the entry in the table, so the save still has to be ended.
  if (!written) co_return shell::command_error("Couldn't write " + file->path + ": " + written.error());
  co_return nullptr;
}

boost::asio::awaitable<shell::CommandResult> save_end(shell::CommandCall& c, EndArgs& a) {
  std::shared_ptr<SaveFile> file;
  {
    // Every write holds the lock to its end, so none is running once it is ours.
    auto held = co_await saves().lock.lock();
    if (auto it = saves().files.find(a.id); it != saves().files.end()) {
      file = it->second;
      // Once the entry is out, a late write or a second end gets the closed-file error. finish can
      // therefore run after the lock is released, without holding up other saves.
      saves().files.erase(it);
    }
  }
  if (!file) co_return shell::command_error("This file is closed");
  auto step = [file, keep = a.keep, mtime = a.mtime.value_or(0)]() { return finish(file, keep, mtime); };
  auto finishing = shell::run_blocking(c.app.runtime().blocking(), std::move(step));
  auto finished = co_await std::move(finishing);
  co_return shell::done(finished);
}

boost::asio::awaitable<shell::CommandResult> save_mkdir(shell::CommandCall& c, DirName& a) {
  auto target = target_of(a.dir, a.name);
  if (!target) co_return shell::command_error(target.error());
  auto step = [path = *target]() { return make_dir(path); };
  auto making = shell::run_blocking(c.app.runtime().blocking(), std::move(step));
  auto made = co_await std::move(making);
  if (!made) co_return shell::command_error(made.error());
  co_return nlohmann::json(*made);
}

}  // namespace

// Reduces a given name to one path component. x/con.txt loses its folder, has the stem con and
// becomes _con.txt.
SaveResult<std::string> safe_file_name(std::string_view given) {
  std::string_view last = given;
  if (const auto sep = last.find_last_of("/\\"); sep != std::string_view::npos) last.remove_prefix(sep + 1);
  std::string cleaned;
  for (char32_t c : text::decode_utf8(last)) {
    // U+FDD0 and U+FDD1 are the raw output frame markers; the others are not allowed in Windows
    // file names.
    const bool bad = text::is_control(c) || c == U'<' || c == U'>' || c == U':' || c == U'|' || c == U'?' ||
                     c == U'*' || c == U'"' || c == U'\uFDD0' || c == U'\uFDD1';
    text::append_utf8(cleaned, bad ? U'_' : c);
  }
  std::string name(text::trim(cleaned));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  // Reached by names such as .. or dir/, which have nothing left after the steps above.
  if (name.empty()) return std::unexpected("The file name \"" + escaped(given) + "\" can't be used");
  // Without a dot, find gives npos and the whole name is the stem; trim lets "con .txt" count as
  // CON.
  if (reserved_device(text::trim(std::string_view(name).substr(0, name.find('.'))))) name.insert(0, "_");
  if (name.size() > kMaxSaveNameBytes) {
    // Cuts at a character's first byte: if the limit falls on A9 of the pair C3 A9, cut steps back
    // one and both bytes go. Done after the underscore is added, so that counts too.
    std::size_t cut = kMaxSaveNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

SaveResult<std::string> save_dir(std::string_view given) {
  if (auto local = local_path::ensure_local("folder", given); !local) return std::unexpected(local.error());
  const std::string dir(text::trim(given));
  struct stat st {};
  // A relative path would depend on the process's working directory. stat follows links, so a link
  // to a folder is accepted.
  if (!fs::path(dir).is_absolute() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(std::string(given) + " is not a folder");
  return dir;
}

void register_save_commands(shell::Registrar& r) {
  r.sync<DirName>("term_save_exists", [](shell::CommandCall&, DirName& a) -> shell::CommandResult {
    auto target = target_of(a.dir, a.name);
    if (!target) return shell::command_error(target.error());
    struct stat st {};
    // lstat sees a link itself, so a dangling one counts as existing, as it does for O_EXCL in
    // create_file.
    return ::lstat(target->c_str(), &st) == 0;
  });
  r.async<DirName>("term_save_mkdir", save_mkdir);
  r.async<BeginArgs>("term_save_begin", save_begin);
  r.add({"term_save_write", shell::CommandKind::Async, {}, save_write});
  r.async<EndArgs>("term_save_end", save_end);
}

}  // namespace terminal_io
