/*
 * Creates, appends to, lists, reads and deletes session log files in a folder given by the caller.
 * Starting a log makes a new file and stores its descriptor in a locked table under a fresh id,
 * which later writes and the final stop use to find it. The other operations take a folder and a
 * name and open the file only for that call; listing and deleting also ask the table whether a
 * file is still being written. Names for appending, reading and deleting are checked before they
 * are joined to the folder.
 */
#include "terminal/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace session_log {

namespace {

// Every write goes straight to the file, so the file always holds each finished write.
struct OpenLog {
  // A plain number without an owner: copying the struct does not duplicate it and erasing the
  // entry does not close it, so stop has to.
  int fd = -1;
  fs::path path;
};

shell::Guarded<std::map<uint64_t, OpenLog>>& open_logs() {
  static shell::Guarded<std::map<uint64_t, OpenLog>> table;
  return table;
}
// Ids start at 1 and are not handed out twice, so the id of a stopped log cannot reach a later
// one.
std::atomic<uint64_t> next_id{1};

std::string sys_error(int err) { return std::strerror(err); }
std::string shown(const fs::path& p) { return text::lossy_utf8(p.string()); }

// One write may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the
// other 6. After an error, the bytes already written stay in the file.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> make_dir(const fs::path& dir, bool private_dir) {
  const std::string couldnt = "Couldn't create " + shown(dir) + ": ";
  if (private_dir) {
    // Logs hold whatever the terminal showed: the default folder is the owner's alone.
    if (auto made = platform::ensure_private_dir(dir, 0700); !made) return std::unexpected(couldnt + made.error());
    return {};
  }
  // An existing folder counts as success here and its permissions are left alone.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(couldnt + ec.message());
  return {};
}

bool has_status(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

uint64_t modified_ms(const struct stat& st) {
  // A time before 1970 would turn into a huge number when made unsigned, so it counts as 0.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

// The exception leaves while the guard still holds the lock, so the guard is destroyed during
// unwinding; the catch keeps the throw from the caller.
void poison_for_tests() {
  try {
    auto g = open_logs().lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
}

fs::path resolve_dir(const std::optional<std::string>& folder, const fs::path& default_folder) {
  if (folder) {
    const std::string_view t = text::trim(*folder);
    if (!t.empty()) return fs::path(std::string(t));
  }
  return default_folder;
}

std::optional<std::string> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot alone does not start an extension: ".log" gives nothing, while "a.b.LOG" gives
  // "log".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  if (ext == "log" || ext == "jsonl" || ext == "cast") return ext;
  return std::nullopt;
}

// With no separators or colon, the name stays a single component inside the folder. Joining one
// that began with a slash would replace the folder altogether.
Result<void> checked_file_name(std::string_view name) {
  const bool bad = name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
                   !extension_of(name);
  if (bad) return std::unexpected("Not a log file name: " + std::string(name));
  return {};
}

// Keeps letters and numbers of any script plus four marks, and turns the rest into underscores:
// "prod: web/1" becomes "prod__web_1". The cap counts code points and applies before dots are
// trimmed from both ends; a name that is empty or all dots becomes "session".
std::string sanitize_stem(std::string_view name) {
  std::u32string out;
  for (const char32_t c : text::decode_utf8(name)) {
    if (out.size() == kStemChars) break;
    const auto cp = static_cast<UChar32>(c);
    const bool keep = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0 ||
                      c == U'-' || c == U'.' || c == U'@' || c == U'_';
    out.push_back(keep ? c : U'_');
  }
  const auto first = out.find_first_not_of(U'.');
  if (first == std::u32string::npos) return "session";
  out = out.substr(first, out.find_last_not_of(U'.') - first + 1);
  return text::encode_utf8(out);
}

// Paths are compared without touching the disk, so callers must build theirs as start does, folder
// joined with name.
bool is_open(const fs::path& path) {
  auto g = open_logs().lock();
  if (!g) return false;
  return std::any_of((*g)->begin(), (*g)->end(), [&](const auto& e) { return e.second.path == path; });
}

std::string unicode_lower(std::string_view utf8) {
  UErrorCode err = U_ZERO_ERROR;
  static thread_local UCaseMap* map = ucasemap_open("", 0, &err);
  // Lower case can be longer than its source: U+0130 grows from 2 bytes to 3. When the spare room
  // is not enough, ICU reports the length needed and the second round uses exactly that.
  std::string out(utf8.size() + 16, '\0');
  for (int round = 0; round < 2; ++round) {
    err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    // An exact fit leaves no room for a terminator, but ICU reports that as a warning, which
    // U_FAILURE does not count.
    if (U_FAILURE(err)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

Result<StartedLog> start(const fs::path& dir, bool private_dir, std::string_view name, std::string_view ext,
                         const std::optional<std::string>& header) {
  const std::string kind = text::ascii_lower(ext);
  if (kind != "log" && kind != "jsonl" && kind != "cast") return std::unexpected("Unsupported log type: " + std::string(ext));
  if (auto made = make_dir(dir, private_dir); !made) return std::unexpected(made.error());
  const std::string stem = sanitize_stem(name);
  fs::path path = dir / (stem + "." + kind);
  // Tries name.log, then name-2.log up to name-9999.log. If all are taken, the last step returns
  // to the plain name, and the exclusive open below then fails with "file exists". That open also
  // refuses a name taken since this check.
  for (int n = 2; has_status(path) && n <= kLastSuffix + 1; ++n)
    path = n <= kLastSuffix ? dir / (stem + "-" + std::to_string(n) + "." + kind) : dir / (stem + "." + kind);
  // New files are the owner's alone: the default mode would let other accounts read them.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("Couldn't create " + shown(path) + ": " + sys_error(errno));
  // Written before the log enters the table, so no other write can come ahead of the header.
  if (header && !header->empty()) {
    if (auto w = write_all(fd, *header); !w) {
      ::close(fd);
      return std::unexpected(w.error());
    }
  }
  StartedLog started{next_id.fetch_add(1), shown(path), text::lossy_utf8(path.filename().string())};
  auto g = open_logs().lock();
  if (!g) {
    ::close(fd);
    return std::unexpected(std::string(kStateUnavailable));
  }
  (*g)->emplace(started.id, OpenLog{fd, path});
  return started;
}

Result<void> write(uint64_t id, std::string_view data) {
  // The lock is held through the write, so stop cannot close the descriptor meanwhile and two
  // writes do not mix. A slow disk therefore holds up the other logs too.
  auto g = open_logs().lock();
  if (!g) return std::unexpected(std::string(kStateUnavailable));
  const auto it = (*g)->find(id);
  if (it == (*g)->end()) return std::unexpected(std::string("This log is closed"));
  if (auto w = write_all(it->second.fd, data); !w)
    return std::unexpected("Couldn't write to " + shown(it->second.path) + ": " + w.error());
  return {};
}

Result<void> stop(uint64_t id) {
  OpenLog log;
  {
    auto g = open_logs().lock();
    if (!g) return std::unexpected(std::string(kStateUnavailable));
    const auto it = (*g)->find(id);
    if (it == (*g)->end()) return std::unexpected(std::string("This log is closed"));
    // Once the entry is gone no writer can find the descriptor, so it can be closed after the lock
    // is released.
    log = it->second;
    (*g)->erase(it);
  }
  // On Linux the descriptor is already released when close reports EINTR; a retry could close a
  // number that has since been reused.
  if (::close(log.fd) != 0 && errno != EINTR) return std::unexpected(sys_error(errno));
  return {};
}

Result<void> append_line(const fs::path& dir, bool private_dir, std::string_view name, std::string_view line) {
  if (auto ok = checked_file_name(name); !ok) return ok;
  if (auto made = make_dir(dir, private_dir); !made) return made;
  const fs::path path = dir / std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("Couldn't open " + shown(path) + ": " + sys_error(errno));
  std::string one(line);
  // Keeps each record on one line: "a\r\nb" is stored as "a", two spaces, "b".
  std::replace_if(one.begin(), one.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  one.push_back('\n');
  auto w = write_all(fd, one);
  ::close(fd);
  if (!w) return std::unexpected("Couldn't write to " + shown(path) + ": " + w.error());
  return {};
}

Result<LogTail> read(const fs::path& dir, std::string_view name) {
  if (auto ok = checked_file_name(name); !ok) return std::unexpected(ok.error());
  const fs::path path = dir / std::string(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Couldn't open " + shown(path) + ": " + sys_error(errno));
  struct stat st {};
  // The size is fixed here, so bytes appended during the read are left out.
  const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  LogTail tail;
  tail.truncated = size > kReadLimit;
  // A 40 MiB file is read from offset 8 MiB, leaving the last 32 MiB.
  if (tail.truncated && ::lseek(fd, static_cast<off_t>(size - kReadLimit), SEEK_SET) < 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(sys_error(err));
  }
  int err = 0;
  // Read straight into the string: no zero fill of 32 MiB first.
  tail.bytes.resize_and_overwrite(static_cast<std::size_t>(std::min(size, kReadLimit)), [&](char* p, std::size_t n) {
    std::size_t got = 0;
    // If the file shrinks meanwhile, read returns 0 early and the string gets the shorter length.
    // An error is kept in err, since this callback can return only a length.
    while (got < n) {
      const ssize_t r = ::read(fd, p + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) err = errno;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  });
  ::close(fd);
  if (err) return std::unexpected(sys_error(err));
  // A line feed is never part of a longer UTF-8 sequence, so the cut can go on the bytes.
  if (tail.truncated) {
    // Drops the piece of a line left at the cut; a tail without any line feed is kept whole.
    if (const auto lf = tail.bytes.find('\n'); lf != std::string::npos) tail.bytes.erase(0, lf + 1);
  }
  return tail;
}

std::string read_answer(const LogTail& tail) {
  std::string out;
  // Escapes make the text longer than its bytes; a line feed every 16 bytes fits without growing.
  out.reserve(tail.bytes.size() + tail.bytes.size() / 16 + 32);
  out.append("{\"text\":");
  text::append_json_string(out, tail.bytes);
  out.append(tail.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}");
  return out;
}

Result<std::vector<LogFileInfo>> list_dir(const fs::path& dir) {
  struct stat st {};
  // A folder that does not exist yet gives an empty list, not an error.
  if (::stat(dir.c_str(), &st) != 0) return std::vector<LogFileInfo>{};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("Couldn't read " + shown(dir) + ": " + ec.message());
  std::vector<LogFileInfo> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way ends the scan and keeps the rows found so far.
    if (ec) break;
    const std::string name = text::lossy_utf8(it->path().filename().string());
    auto kind = extension_of(name);
    if (!kind) continue;
    struct stat es {};
    // lstat looks at the link itself, so links are skipped along with folders and entries that
    // vanished since the scan.
    if (::lstat(it->path().c_str(), &es) != 0 || S_ISDIR(es.st_mode) || S_ISLNK(es.st_mode)) continue;
    out.push_back({name, shown(it->path()), static_cast<uint64_t>(es.st_size), modified_ms(es), *kind, is_open(it->path())});
  }
  // Newest first; files with the same time go by name.
  std::stable_sort(out.begin(), out.end(), [](const LogFileInfo& a, const LogFileInfo& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  return out;
}

Result<void> remove(const fs::path& dir, std::string_view name) {
  if (auto ok = checked_file_name(name); !ok) return ok;
  const fs::path path = dir / std::string(name);
  // Unlinking an open file would succeed and leave the session writing to a file with no name.
  if (is_open(path)) return std::unexpected(std::string("Stop logging this session before deleting its file."));
  if (::unlink(path.c_str()) != 0) return std::unexpected("Couldn't delete " + shown(path) + ": " + sys_error(errno));
  return {};
}

Result<void> open_folder(const fs::path& dir, bool private_dir) {
  if (auto made = make_dir(dir, private_dir); !made) return made;
  const std::string couldnt = "Couldn't open " + shown(dir) + ": ";
  std::error_code ec;
  // A file URI needs a full path, so a relative folder is resolved against the working directory.
  const fs::path absolute = fs::absolute(dir, ec);
  if (ec) return std::unexpected(couldnt + ec.message());
  if (!has_status(absolute)) return std::unexpected(couldnt + sys_error(ENOENT));
  if (auto opened = platform::open_with_default(platform::file_uri(absolute)); !opened)
    return std::unexpected(couldnt + opened.error());
  return {};
}

}  // namespace session_log
