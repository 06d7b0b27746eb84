// The session file commands: the choice of back end, the SFTP operations of the built-in
// engine, the OpenSSH engine's scripts and the local disk.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/blocking.hpp"
#include "files/fs_text.hpp"
#include "base/text.hpp"
#include "files/local_fs.hpp"
#include "files/remote_fs.hpp"
#include "files/sftp_partial.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/sftp.hpp"
#include "sshclient/wire.hpp"
#include "registry/state.hpp"

namespace remote_fs {

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;
using sftp::OpErr;
using sftp::OpResult;

namespace {

// The SFTP operations, each given the channel and the SFTP home.

asio::awaitable<OpResult<DirectoryListing>> sftp_list(std::shared_ptr<sftp::Client> client, std::string home,
                                                     std::string dir_path, std::optional<std::string> start) {
  // The coroutine takes its arguments by value: they live in its frame while it is suspended, so
  // the view in fallback, which points into start, stays valid. The server's canonical form of the
  // path is used from here on, so the listing's own path, the item paths and the parent are built
  // from it and not from what the caller typed.
  const auto fallback = start ? std::optional<std::string_view>(*start) : std::nullopt;
  const std::string p = sftp::resolve_path(dir_path, home, fallback);
  auto resolving = client->realpath(p);
  auto canonical = co_await std::move(resolving);
  if (!canonical) co_return std::unexpected(sftp::fs_err(p, canonical.error()));
  const std::string c = *canonical;
  // One failure here fails the command, unlike a failed stat of a single link in the loop below,
  // which still leaves that entry in the list.
  auto listing = client->read_dir(c);
  auto names = co_await std::move(listing);
  if (!names) co_return std::unexpected(sftp::fs_err(c, names.error()));
  DirectoryListing out;
  out.path = text::lossy_utf8(c);
  for (const auto& n : *names) {
    RemoteFileItem item;
    // Names are the server's bytes: shown with U+FFFD where they are not UTF-8.
    item.name = text::lossy_utf8(n.name);
    // The item's path is built from the displayed forms of folder and name. Requests to the server
    // in this loop use the raw bytes in c and n.name instead, because a name changed by U+FFFD
    // would no longer match the file.
    item.path = join_remote(out.path, item.name);
    const auto& a = n.attrs;
    // A directory entry describes the link itself, so a second request follows it to learn whether
    // it leads to a folder. A link whose target is missing or can't be read counts as not a
    // directory. This costs one round trip per link, done one after another.
    if (a.type() == sftp::kTypeLink) {
      auto following = client->stat(join_remote(c, n.name));
      auto target = co_await std::move(following);
      item.is_directory = target && target->is_dir();
    } else {
      item.is_directory = a.is_dir();
    }
    // Attributes are optional in SFTP. A missing size or mode becomes 0, and a missing time leaves
    // both time fields as they were. For a link these values come from the listing entry, not from
    // the target.
    item.size = a.size.value_or(0);
    item.permissions = sftp::format_permissions(a.permissions.value_or(0));
    if (a.mtime) {
      item.mtime = *a.mtime;
      item.modified = format_unix_time(*a.mtime);
    }
    item.owner = text::lossy_utf8(sftp::owner_of(a));
    // Set after the link was followed, so a link to a folder gets no extension even if its name
    // has a dot, such as "site.d".
    if (!item.is_directory) item.extension = extension_of(item.name);
    out.items.push_back(std::move(item));
  }
  sort_items(out.items);
  out.parent = parent_of_remote(out.path);
  co_return out;
}

// Reads a file for editing: stat, size check, bounded read, text check. The order matters, as a
// folder or an oversized file is turned down before its bytes are fetched.
asio::awaitable<OpResult<std::string>> sftp_read(std::shared_ptr<sftp::Client> client, std::string home,
                                                 std::string file_path) {
  const std::string p = sftp::resolve_path(file_path, home);
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  if (!attrs) co_return std::unexpected(sftp::fs_err(p, attrs.error()));
  if (!attrs->is_file()) co_return std::unexpected(OpErr::failed(p + " is not a regular file"));
  // The dereference in the message can't hit an empty size: a missing one counts as 0, which isn't
  // above the limit.
  if (attrs->size.value_or(0) > kEditLimit) co_return std::unexpected(OpErr::failed(too_large(*attrs->size)));
  // The limit is given again because the size from stat may be missing, or the file may have grown
  // since. The over field then holds the size to report.
  auto reading = sftp::read_file(client, p, kEditLimit);
  auto all = co_await std::move(reading);
  if (!all) co_return std::unexpected(all.error());
  if (all->over) co_return std::unexpected(OpErr::failed(too_large(*all->over)));
  auto checked = check_text(all->bytes);
  if (!checked) co_return std::unexpected(OpErr::failed(checked.error()));
  co_return std::move(*checked);
}

// Saves text over a file or creates it, and answers with the number of bytes, not characters: "é"
// in UTF-8 counts as 2.
asio::awaitable<OpResult<uint64_t>> sftp_save(std::shared_ptr<sftp::Client> client, std::string home,
                                              std::string file_path, std::shared_ptr<const std::string> content) {
  const std::string p = sftp::resolve_path(file_path, home);
  // This stat serves just to refuse a folder. Its failure is passed over on purpose, since a file
  // that doesn't exist yet is a normal case, and other trouble shows up in the write.
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  if (attrs && attrs->is_dir()) co_return std::unexpected(OpErr::failed(p + " is a directory"));
  // Through a partial, so that a failed save leaves the old file whole.
  auto writing = sftp_replace(client, p, *content, 0644);
  auto wrote = co_await std::move(writing);
  if (!wrote) co_return std::unexpected(wrote.error());
  co_return content->size();
}

// Writes bytes to the target itself, with no partial. Without overwrite, an existing target is
// refused twice: by the stat here, which gives a clear message early, and by the exclusive open,
// which closes the gap between the stat and the write. The answer is the path as the caller gave
// it, not the resolved one.
asio::awaitable<OpResult<std::string>> sftp_write_bytes(std::shared_ptr<sftp::Client> client, std::string home,
                                                        std::string remote_path,
                                                        std::shared_ptr<const std::string> bytes, bool overwrite) {
  const std::string p = sftp::resolve_path(remote_path, home);
  const std::string exists = "EEXIST: " + p + " already exists";
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  // "No such file" is the normal case for a new file and goes on. Another error, such as a refused
  // permission, stops here, because it doesn't tell whether the target exists.
  if (!attrs && attrs.error().status != sftp::kNoSuchFile) co_return std::unexpected(sftp::fs_err(p, attrs.error()));
  if (attrs && attrs->is_dir()) co_return std::unexpected(OpErr::failed(p + " is a directory"));
  if (attrs && !overwrite) co_return std::unexpected(OpErr::failed(exists));
  // Truncate empties an existing file so that no old tail is left behind shorter content.
  // Exclusive makes the create fail if the name is taken.
  const uint32_t flags = sftp::kOpenWrite | sftp::kOpenCreate | (overwrite ? sftp::kOpenTruncate : sftp::kOpenExclusive);
  auto writing = sftp::write_file(client, p, *bytes, flags);
  auto wrote = co_await std::move(writing);
  // The second look is skipped after a transport error, when the channel can't be expected to
  // answer, and with overwrite, where an existing file is no reason to fail. It uses lstat because
  // stat reports a dangling link as missing.
  if (!wrote && !overwrite && !wrote.error().transport()) {
    // Something appeared meanwhile (a dangling link counts): the exclusive create refused it.
    auto looking = client->lstat(p);
    auto there = co_await std::move(looking);
    if (there) co_return std::unexpected(OpErr::failed(exists));
  }
  if (!wrote) co_return std::unexpected(wrote.error());
  co_return remote_path;
}

// The OpenSSH engine: one script per command, no retries.

std::expected<DirectoryListing, std::string> openssh_list(const HostConnectionInfo& info, const std::string& dir) {
  auto usable = [](std::string_view t) { return !t.empty() && t != "."; };
  std::string arg(text::trim(dir));
  if (!usable(arg)) {
    const auto start = info.start_dir ? text::trim(*info.start_dir) : std::string_view();
    arg = usable(start) ? std::string(start) : std::string("~");
  }
  auto out = ssh::run_batch(info, ssh::remote_sh(kListScript, {arg}));
  if (!out) return std::unexpected(out.error());
  return parse_listing(text::lossy_utf8(*out));
}

// The script is given the edit limit along with the path. Its output goes to check_text as raw
// bytes, without the lossy conversion used for listings, which would alter the content that is
// later saved back.
std::expected<std::string, std::string> openssh_read(const HostConnectionInfo& info, const std::string& path) {
  auto out = ssh::run_batch(info, ssh::remote_sh(kReadScript, {path, std::to_string(kEditLimit)}));
  if (!out) return std::unexpected(out.error());
  return check_text(*out);
}

// Two scripts in a fixed order: the first receives the content, the second puts it in place. If
// the first fails, the second isn't run. Both get the same replace flag, and the second also gets
// the byte count of the content.
std::expected<void, std::string> openssh_write(const HostConnectionInfo& info, const std::string& path,
                                               const std::string& bytes, bool overwrite) {
  // Into the partial first, so that a failed write leaves the old file whole.
  const std::string replace = overwrite ? "1" : "0";
  auto out = ssh::run_batch(info, ssh::remote_sh(kPartWriteScript, {path, replace}), bytes);
  if (!out) return std::unexpected(out.error());
  auto done = ssh::run_batch(info, ssh::remote_sh(kCommitScript, {path, replace, std::to_string(bytes.size()), ""}));
  if (!done) return std::unexpected(done.error());
  return {};
}

// The session's back end: the built-in session, or a copy of its host record.
struct Backend {
  std::shared_ptr<sshclient::SshSession> session;
  std::shared_ptr<const HostConnectionInfo> info;
};

// Looks the session up and turns its kind into a Backend. The host record is copied to the heap,
// so a job on another thread can go on using it when the session's entry changes or goes away. The
// local disk and the OpenSSH engine both come back as a record, told apart later by is_local().
std::expected<Backend, std::string> connection(shell::App& app, const std::string& session_id) {
  auto found = conn::lookup(app.state<AppState>(), session_id);
  if (!found) return std::unexpected(found.error());
  if (auto* b = std::get_if<conn::Builtin>(&*found)) return Backend{b->session, nullptr};
  if (auto* o = std::get_if<conn::OpenSsh>(&*found)) return Backend{nullptr, std::make_shared<const HostConnectionInfo>(o->info)};
  // std::get throws if the variant holds something else, so a fourth kind of connection needs its
  // own branch before this line.
  auto& l = std::get<conn::Local>(*found);
  return Backend{nullptr, std::make_shared<const HostConnectionInfo>(l.info)};
}

// The result is a view into info, so info must outlive it. In the blocking jobs the captured
// shared pointer sees to that.
std::optional<std::string_view> start_of(const HostConnectionInfo& info) {
  return info.start_dir ? std::optional<std::string_view>(*info.start_dir) : std::nullopt;
}

}  // namespace

// Dispatches by back end. The built-in session awaits its SFTP operation; the other two would
// block the thread on a process or the disk, so they run as a job on the blocking pool. The other
// commands follow the same pattern.
asio::awaitable<std::expected<DirectoryListing, std::string>> list_directory(shell::App& app, std::string session_id,
                                                                            std::string dir_path) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  if (auto session = backend->session) {
    // The operation is a callable and not a started coroutine, so it can be invoked again with a
    // fresh handle. For that reason it captures its own copies and hands copies on.
    sftp::Op<DirectoryListing> op = [dir_path, start = session->start_folder()](const sshclient::SftpHandle& h) {
      return sftp_list(h.client, h.home, dir_path, start);
    };
    // The second argument allows a retry. Listing changes nothing on the server, so running it
    // twice does no harm.
    auto running = sftp::run<DirectoryListing>(session, true, op);
    auto listed = co_await std::move(running);
    co_return listed;
  }
  auto job = shell::run_blocking(app.runtime().blocking(), [info = backend->info, dir_path] {
    return info->is_local() ? list_local(dir_path, start_of(*info)) : openssh_list(*info, dir_path);
  });
  auto done = co_await std::move(job);
  co_return done;
}

// Same split as list_directory, also with the retry allowed. The three back ends differ in how
// they get the bytes, but each answers with the text or a message.
asio::awaitable<std::expected<std::string, std::string>> read_file(shell::App& app, std::string session_id,
                                                                  std::string file_path) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  if (auto session = backend->session) {
    sftp::Op<std::string> op = [file_path](const sshclient::SftpHandle& h) {
      return sftp_read(h.client, h.home, file_path);
    };
    auto running = sftp::run<std::string>(session, true, op);
    auto read = co_await std::move(running);
    co_return read;
  }
  auto job = shell::run_blocking(app.runtime().blocking(), [info = backend->info, file_path] {
    return info->is_local() ? read_local(file_path) : openssh_read(*info, file_path);
  });
  auto done = co_await std::move(job);
  co_return done;
}

asio::awaitable<std::expected<uint64_t, std::string>> save_file(shell::App& app, std::string session_id,
                                                               std::string file_path, std::string content) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  // The content is held by a shared pointer, so the operation, the coroutine it starts and the
  // blocking job can refer to one copy, and it stays alive until the last of them is done.
  auto bytes = std::make_shared<const std::string>(content);
  if (auto session = backend->session) {
    sftp::Op<uint64_t> op = [file_path, bytes](const sshclient::SftpHandle& h) {
      return sftp_save(h.client, h.home, file_path, bytes);
    };
    // No retry for a command that writes: after a lost connection it isn't known whether the first
    // attempt took effect.
    auto running = sftp::run<uint64_t>(session, false, op);
    auto saved = co_await std::move(running);
    co_return saved;
  }
  auto job = shell::run_blocking(app.runtime().blocking(),
                                 [info = backend->info, file_path, bytes]() -> std::expected<uint64_t, std::string> {
                                   if (info->is_local()) return save_local(file_path, *bytes);
                                   // Saving means replacing, so overwrite is fixed to true here,
                                   // while write_bytes passes on the caller's choice.
                                   if (auto w = openssh_write(*info, file_path, *bytes, true); !w)
                                     return std::unexpected(w.error());
                                   return bytes->size();
                                 });
  auto done = co_await std::move(job);
  co_return done;
}

// Writes binary data that arrives as Base64, for example "QQ==" for the single byte "A". The data
// is decoded in full before a request is made, so malformed input leaves the target untouched. An
// unknown session is reported ahead of bad data.
asio::awaitable<std::expected<std::string, std::string>> write_bytes(shell::App& app, std::string session_id,
                                                                    std::string remote_path, std::string data_base64,
                                                                    bool overwrite) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  auto decoded = sshclient::wire::base64_decode(data_base64, /*strict=*/true);
  if (!decoded)
    co_return std::unexpected(std::string("Invalid data: not canonical Base64 (standard alphabet, \"=\" padding)"));
  auto bytes = std::make_shared<const std::string>(std::move(*decoded));
  if (auto session = backend->session) {
    sftp::Op<std::string> op = [remote_path, bytes, overwrite](const sshclient::SftpHandle& h) {
      return sftp_write_bytes(h.client, h.home, remote_path, bytes, overwrite);
    };
    auto running = sftp::run<std::string>(session, false, op);
    auto wrote = co_await std::move(running);
    co_return wrote;
  }
  // The start folder is given to the local write alone; the OpenSSH scripts and the answer use the
  // path as it came.
  auto job = shell::run_blocking(
      app.runtime().blocking(),
      [info = backend->info, remote_path, bytes, overwrite]() -> std::expected<std::string, std::string> {
        if (info->is_local()) return write_local_bytes(remote_path, *bytes, overwrite, start_of(*info));
        if (auto w = openssh_write(*info, remote_path, *bytes, overwrite); !w) return std::unexpected(w.error());
        return remote_path;
      });
  auto done = co_await std::move(job);
  co_return done;
}

namespace {

// stat, chmod, rename, delete, mkdir and copy: an SFTP operation for the built-in engine, and
// one blocking job for a host record, which is local or the OpenSSH engine's.

template <class T>
using Answer = std::expected<T, std::string>;
template <class T>
using HostJob = std::function<Answer<T>(const HostConnectionInfo&)>;

// The shared dispatch for stat, chmod, rename and mkdir. Either op or host runs, never both, and
// neither if the lookup fails. Delete and copy do their own dispatch, because their built-in
// branches need the session itself and not just an SFTP handle. The retry flag matters for op
// only; a host job runs once.
template <class T>
asio::awaitable<Answer<T>> on_backend(shell::App& app, std::string session_id, bool retry, sftp::Op<T> op,
                                      HostJob<T> host) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  if (auto session = backend->session) {
    auto running = sftp::run<T>(session, retry, op);
    auto done = co_await std::move(running);
    co_return done;
  }
  // The job gets copies of host and of the pointer to the record, so it doesn't depend on this
  // coroutine's frame.
  auto job = shell::run_blocking(app.runtime().blocking(), [info = backend->info, host] { return host(*info); });
  auto done = co_await std::move(job);
  co_return done;
}

// Runs one script and answers with its output as raw bytes. Callers that show a path from it must
// pass it through shown().
Answer<std::string> batch(const HostConnectionInfo& info, std::string_view script, std::vector<std::string> args) {
  auto out = ssh::run_batch(info, ssh::remote_sh(script, args));
  if (!out) return std::unexpected(out.error());
  return std::move(*out);
}

// For scripts whose output doesn't matter: success becomes true and the text is dropped.
Answer<bool> batch_done(const HostConnectionInfo& info, std::string_view script, std::vector<std::string> args) {
  auto out = batch(info, script, std::move(args));
  if (!out) return std::unexpected(out.error());
  return true;
}

using fs_text::shown;

// Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file type that
// SFTP packs into the same number: 0100644 becomes 0644, and 041777 becomes 01777. The type
// survives as is_directory.
PathInfo info_of(const std::string& p, const sftp::Attrs& a) {
  PathInfo info;
  info.path = shown(p);
  info.is_directory = a.is_dir();
  info.size = a.size.value_or(0);
  if (a.mtime) info.mtime = *a.mtime;
  info.mode = a.permissions.value_or(0) & 07777;
  return info;
}

// Has three outcomes: the attributes, an empty optional when nothing has that name, and an error
// when the server couldn't tell. Callers must not treat the last two alike. For a link the target
// is described, or the link itself if the target is missing.
asio::awaitable<OpResult<std::optional<PathInfo>>> sftp_stat(std::shared_ptr<sftp::Client> client, std::string home,
                                                             std::string path) {
  const std::string p = sftp::resolve_path(path, home);
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  if (!attrs && attrs.error().status == sftp::kNoSuchFile) {
    // A link whose target is missing is still there.
    auto looking = client->lstat(p);
    attrs = co_await std::move(looking);
    if (!attrs && attrs.error().status == sftp::kNoSuchFile) co_return std::optional<PathInfo>{};
  }
  if (!attrs) co_return std::unexpected(sftp::fs_err(p, attrs.error()));
  co_return info_of(p, *attrs);
}

asio::awaitable<OpResult<bool>> sftp_chmod(std::shared_ptr<sftp::Client> client, std::string home, std::string path,
                                           uint32_t mode) {
  const std::string p = sftp::resolve_path(path, home);
  // Fields that aren't set in Attrs aren't sent, so size, owner and times stay as they are.
  // Filling this from a stat would write old values back.
  sftp::Attrs only;
  only.permissions = mode & 07777;
  auto setting = client->setstat(p, only);
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(sftp::fs_err(p, set.error()));
  co_return true;
}

// Moves an entry without replacing anything. The checks that need no server come first, then
// source and target are looked at, and then the rename is sent. The order decides which message
// the user gets when several things are wrong.
asio::awaitable<OpResult<std::string>> sftp_rename(std::shared_ptr<sftp::Client> client, std::string home,
                                                   std::string from, std::string to) {
  if (text::is_blank(from) || text::is_blank(to)) co_return std::unexpected(OpErr::failed("Enter a name"));
  // The checks below compare paths as text, so both sides must be resolved and normalized first,
  // or two spellings of one path would pass as different.
  const std::string a = sftp::normalize(sftp::resolve_path(from, home));
  const std::string b = sftp::normalize(sftp::resolve_path(to, home));
  if (sftp::is_protected(a, home)) co_return std::unexpected(OpErr::failed("Refusing to move " + shown(a)));
  // Moving something onto itself succeeds without asking the server; past this point the target
  // check would report it as already existing.
  if (a == b) co_return shown(b);
  // The added slash limits this to paths below the source: moving "/srv/a" to "/srv/a/b" is
  // refused, while "/srv/ab" is allowed.
  if (b.starts_with(a + "/")) co_return std::unexpected(OpErr::failed("Can't move " + shown(a) + " into itself"));
  const std::string exists = "EEXIST: " + shown(b) + " already exists";
  // lstat on both sides, since a rename acts on the link and not on its target. A dangling link
  // can thus be moved, and one at the target counts as taken.
  auto looking = client->lstat(a);
  auto source = co_await std::move(looking);
  if (!source) co_return std::unexpected(sftp::fs_err(a, source.error()));
  auto looking_target = client->lstat(b);
  auto target = co_await std::move(looking_target);
  if (target) co_return std::unexpected(OpErr::failed(exists));
  // The move goes on only if the server says that the target doesn't exist. An unclear answer,
  // such as a refused permission, ends it.
  if (target.error().status != sftp::kNoSuchFile) co_return std::unexpected(sftp::fs_err(b, target.error()));
  // The plain rename of version 3, which the server refuses onto an existing target.
  auto renaming = client->rename(a, b);
  auto renamed = co_await std::move(renaming);
  if (renamed) co_return shown(b);
  if (renamed.error().status) {
    // Something appeared at the target in between: say so, as for a target there before.
    auto again = client->lstat(b);
    auto there = co_await std::move(again);
    if (there) co_return std::unexpected(OpErr::failed(exists));
  }
  co_return std::unexpected(sftp::fs_err(b, renamed.error()));
}

// Creates the folder and its missing parents, as SFTP's mkdir makes one level at a time. Existing
// folders are passed over, so the call can be repeated. A failure halfway leaves the parents made
// so far.
asio::awaitable<OpResult<bool>> sftp_mkdir(std::shared_ptr<sftp::Client> client, std::string home, std::string path) {
  const std::string p = sftp::normalize(sftp::resolve_path(path, home));
  std::string cur;
  // For "/a/b" the first part is empty and sets cur to "/", then cur becomes "/a" and "/a/b". The
  // last part has no slash after it, so next is set to the size, 4, and i becomes 5, which ends
  // the loop. For "/" no request is sent.
  for (size_t i = 0; i <= p.size();) {
    size_t next = p.find('/', i);
    if (next == std::string::npos) next = p.size();
    const std::string part = p.substr(i, next - i);
    i = next + 1;
    if (part.empty()) {
      if (cur.empty()) cur = "/";
      continue;
    }
    if (!cur.ends_with('/')) cur += '/';
    cur += part;
    // stat follows links, so a parent that is a link to a folder is accepted.
    auto stating = client->stat(cur);
    auto attrs = co_await std::move(stating);
    if (attrs) {
      if (attrs->is_dir()) continue;
      co_return std::unexpected(OpErr::failed(shown(cur) + " exists and is not a directory"));
    }
    if (attrs.error().status != sftp::kNoSuchFile) co_return std::unexpected(sftp::fs_err(cur, attrs.error()));
    auto making = client->mkdir(cur);
    auto made = co_await std::move(making);
    if (made) continue;
    // A failed mkdir is checked by looking again. If a folder is there now, the goal is met;
    // otherwise the error from mkdir is reported, not the one from this stat.
    auto checking = client->stat(cur);
    auto now = co_await std::move(checking);
    if (now && now->is_dir()) continue;  // made meanwhile by someone else
    co_return std::unexpected(sftp::fs_err(cur, made.error()));
  }
  co_return true;
}

// The local branches: paths resolved against HOME, messages naming the resolved path.

Answer<std::optional<PathInfo>> local_stat(const HostConnectionInfo& info, const std::string& path) {
  return local_path_info(resolve_local(path, start_of(info)));
}

// Leaves the check for an existing target to the rename call itself, so there is no gap between
// looking and moving. Its EEXIST gets the same wording as in sftp_rename.
Answer<std::string> local_rename(const std::string& from, const std::string& to) {
  const std::string a = resolve_local(from), b = resolve_local(to);
  if (text::is_blank(from) || is_protected_local(a)) return std::unexpected("Refusing to move " + shown(a));
  if (auto moved = local_fs::rename_noreplace(a, b); !moved) {
    if (moved.error() == EEXIST) return std::unexpected("EEXIST: " + shown(b) + " already exists");
    return std::unexpected("Cannot move " + shown(a) + ": " + std::strerror(moved.error()));
  }
  return shown(b);
}

Answer<bool> local_delete(const std::string& path) {
  const std::string r = resolve_local(path);
  if (text::is_blank(path) || is_protected_local(r)) return std::unexpected("Refusing to delete " + shown(r));
  // lstat looks at the entry itself, so a dangling link is found and can be deleted.
  struct stat st {};
  if (::lstat(r.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (auto removed = local_fs::remove_entry(r); !removed)
    return std::unexpected("Cannot delete " + shown(r) + ": " + std::strerror(removed.error()));
  return true;
}

Answer<bool> local_mkdir(const HostConnectionInfo& info, const std::string& path) {
  const std::string p = resolve_local(path, start_of(info));
  // With an error code the call doesn't throw on file system errors. The code is tested and not
  // the returned bool, which is false also when the folder was there before.
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected("Cannot create " + shown(p) + ": " + ec.message());
  return true;
}

Answer<std::string> local_copy(const std::string& from, const std::string& to) {
  const std::string a = resolve_local(from), b = resolve_local(to);
  if (auto copied = local_fs::copy_local(a, b); !copied) return std::unexpected(copied.error());
  return shown(b);
}

// Writes the mode as digits without a prefix for the chmod script: 493, which is 0755, gives
// "755". The largest 32-bit value takes 11 digits, so the buffer is big enough.
std::string octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", mode);
  return buf;
}

}  // namespace

// Not a coroutine itself: it builds the two callables and returns the one from on_backend. The
// path is captured by value, so nothing refers to this function's arguments once it has returned.
asio::awaitable<Answer<std::optional<PathInfo>>> stat_path(shell::App& app, std::string session_id, std::string path) {
  sftp::Op<std::optional<PathInfo>> op = [path](const sshclient::SftpHandle& h) {
    return sftp_stat(h.client, h.home, path);
  };
  HostJob<std::optional<PathInfo>> host = [path](const HostConnectionInfo& info) {
    return info.is_local() ? local_stat(info, path) : openssh_stat(info, path);
  };
  return on_backend<std::optional<PathInfo>>(app, std::move(session_id), true, op, host);
}

asio::awaitable<Answer<bool>> chmod_path(shell::App& app, std::string session_id, std::string path, uint32_t mode) {
  // Before the session is even looked up.
  if (mode > 07777) co_return std::unexpected(std::string("Invalid mode"));
  sftp::Op<bool> op = [path, mode](const sshclient::SftpHandle& h) { return sftp_chmod(h.client, h.home, path, mode); };
  HostJob<bool> host = [path, mode](const HostConnectionInfo& info) -> Answer<bool> {
    if (info.is_local()) {
      auto refused = set_local_mode(resolve_local(path));
      return std::unexpected(refused.error());
    }
    return batch_done(info, kChmodScript, {path, octal(mode)});
  };
  auto changing = on_backend<bool>(app, std::move(session_id), false, op, host);
  auto changed = co_await std::move(changing);
  co_return changed;
}

// Answers with the new path in display form. The OpenSSH branch takes it from the script's output,
// the others from the path they resolved.
asio::awaitable<Answer<std::string>> rename_path(shell::App& app, std::string session_id, std::string from,
                                                 std::string to) {
  sftp::Op<std::string> op = [from, to](const sshclient::SftpHandle& h) {
    return sftp_rename(h.client, h.home, from, to);
  };
  HostJob<std::string> host = [from, to](const HostConnectionInfo& info) -> Answer<std::string> {
    if (info.is_local()) return local_rename(from, to);
    auto out = batch(info, kRenameScript, {from, to});
    if (!out) return out;
    return shown(*out);
  };
  return on_backend<std::string>(app, std::move(session_id), false, op, host);
}

// The built-in branch hands the whole session to delete_path, which is why on_backend isn't used.
// The value of a successful delete is dropped and true returned.
asio::awaitable<Answer<bool>> delete_remote(shell::App& app, std::string session_id, std::string path) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  if (auto session = backend->session) {
    auto deleting = sftp::delete_path(session, path);
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return true;
  }
  auto job = shell::run_blocking(app.runtime().blocking(), [info = backend->info, path]() -> Answer<bool> {
    return info->is_local() ? local_delete(path) : batch_done(*info, kDeleteScript, {path});
  });
  auto done = co_await std::move(job);
  co_return done;
}

asio::awaitable<Answer<bool>> mkdir_path(shell::App& app, std::string session_id, std::string path) {
  sftp::Op<bool> op = [path](const sshclient::SftpHandle& h) { return sftp_mkdir(h.client, h.home, path); };
  HostJob<bool> host = [path](const HostConnectionInfo& info) {
    return info.is_local() ? local_mkdir(info, path) : batch_done(info, kMkdirScript, {path});
  };
  return on_backend<bool>(app, std::move(session_id), false, op, host);
}

// Copies within one host. The built-in engine first runs the copy script over the session and
// falls back to SFTP; the OpenSSH engine has the script alone, and the local disk is copied
// directly.
asio::awaitable<Answer<std::string>> copy_remote(shell::App& app, std::string session_id, std::string from,
                                                 std::string to) {
  if (text::is_blank(from) || text::is_blank(to)) co_return std::unexpected(std::string("Enter a name"));
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  if (auto session = backend->session) {
    // The server copies; SFTP moves the bytes through here only when it can't run the script.
    auto executing = session->exec(ssh::remote_sh(kCopyScript, {from, to}), kCopyLimit);
    auto ran = co_await std::move(executing);
    // A timeout doesn't tell whether the server has stopped copying, so a second copy to the same
    // target must not be started. The test relies on the words "timed out" in the error from exec;
    // other exec errors go on to the SFTP copy.
    if (!ran && ran.error().find("timed out") != std::string::npos) co_return std::unexpected(ran.error());
    // 127 is the shell's status for a command that wasn't found. That, and output in which
    // copy_script_result finds no verdict, lead to the SFTP copy. A verdict is final, also when it
    // is a failure.
    if (ran && ran->exit_status != 127u) {
      if (auto judged = copy_script_result(ran->exit_status, ran->out, ran->err)) co_return std::move(*judged);
    }
    auto copying = sftp::copy(session, from, to);
    auto copied = co_await std::move(copying);
    co_return copied;
  }
  auto job = shell::run_blocking(app.runtime().blocking(), [info = backend->info, from, to]() -> Answer<std::string> {
    if (info->is_local()) return local_copy(from, to);
    auto out = batch(*info, kCopyScript, {from, to});
    if (!out) return out;
    // A failed run has returned above, so the status is passed as 0 and the output alone decides.
    // Without a verdict there is no second way here, hence the error.
    auto judged = copy_script_result(0u, *out, "");
    if (!judged) return std::unexpected(std::string("The server didn't run the copy command"));
    return *judged;
  });
  auto done = co_await std::move(job);
  co_return done;
}

// Stands outside the unnamed namespace, and stat_path above already calls it. An empty optional in
// the answer means, as in sftp_stat, that nothing has that name.
std::expected<std::optional<PathInfo>, std::string> openssh_stat(const HostConnectionInfo& info,
                                                                 const std::string& path) {
  auto out = ssh::run_batch(info, ssh::remote_sh(kStatScript, {path}));
  if (!out) return std::unexpected(out.error());
  return read_stat_output(*out, path);
}

namespace {

// The argument structs tie the JSON keys of a call to their members. The key text is what callers
// send, so renaming a member is harmless but changing a string breaks them.
struct ListArgs {
  std::string session_id, dir_path;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ListArgs::session_id), shell::arg("dirPath", &ListArgs::dir_path)};
  }
};
struct ReadArgs {
  std::string session_id, file_path;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ReadArgs::session_id), shell::arg("filePath", &ReadArgs::file_path)};
  }
};
struct SaveArgs {
  std::string session_id, file_path, content;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &SaveArgs::session_id), shell::arg("filePath", &SaveArgs::file_path),
                      shell::arg("content", &SaveArgs::content)};
  }
};
struct WriteArgs {
  std::string session_id, remote_path, data_base64;
  // Optional, so that a call may leave it out; write_command then takes false, and an existing
  // file isn't replaced.
  std::optional<bool> overwrite;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &WriteArgs::session_id),
                      shell::arg("remotePath", &WriteArgs::remote_path),
                      shell::arg("dataBase64", &WriteArgs::data_base64),
                      shell::arg("overwrite", &WriteArgs::overwrite)};
  }
};

struct PathArgs {
  std::string session_id, path;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &PathArgs::session_id), shell::arg("path", &PathArgs::path)};
  }
};
struct ModeArgs {
  std::string session_id, path;
  // A plain number, and JSON has no octal notation: 0755 must be sent as 493. The digits 755 sent
  // as a decimal number would mean 01363.
  uint32_t mode = 0;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &ModeArgs::session_id), shell::arg("path", &ModeArgs::path),
                      shell::arg("mode", &ModeArgs::mode)};
  }
};
struct PairArgs {
  std::string session_id, from, to;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &PairArgs::session_id), shell::arg("from", &PairArgs::from),
                      shell::arg("to", &PairArgs::to)};
  }
};

// Turns a result into the command's reply: an error message or the value as JSON. The two plain
// overloads below win over this template for their types.
template <class T>
shell::CommandResult to_answer(const std::expected<T, std::string>& r) {
  if (!r) return shell::command_error(r.error());
  return nlohmann::ordered_json(*r);
}

// A missing path is a normal answer here and becomes null, so the caller can tell it from a failed
// lookup, which is an error.
shell::CommandResult to_answer(const std::expected<std::optional<PathInfo>, std::string>& r) {
  if (!r) return shell::command_error(r.error());
  if (!*r) return nullptr;
  return nlohmann::ordered_json(**r);
}

// Success is sent as null, since the bool carries no news. Without this overload the template
// would send true.
shell::CommandResult to_answer(const std::expected<bool, std::string>& r) {
  if (!r) return shell::command_error(r.error());
  return nullptr;
}

// Awaits a command's work and converts the outcome, with the overload of to_answer picked by T. It
// takes over the awaitable, which can be awaited just once.
template <class T>
asio::awaitable<shell::CommandResult> answered(asio::awaitable<std::expected<T, std::string>> work) {
  auto done = co_await std::move(work);
  co_return to_answer(done);
}

// The arguments are taken by value because the handler gets them by reference, and this coroutine
// may still be suspended after the handler has returned.
asio::awaitable<shell::CommandResult> list_command(shell::App& app, ListArgs a) {
  auto working = list_directory(app, a.session_id, a.dir_path);
  auto listed = co_await std::move(working);
  co_return to_answer(listed);
}
asio::awaitable<shell::CommandResult> read_command(shell::App& app, ReadArgs a) {
  auto working = read_file(app, a.session_id, a.file_path);
  auto read = co_await std::move(working);
  co_return to_answer(read);
}
asio::awaitable<shell::CommandResult> save_command(shell::App& app, SaveArgs a) {
  auto working = save_file(app, a.session_id, a.file_path, a.content);
  auto saved = co_await std::move(working);
  co_return to_answer(saved);
}
asio::awaitable<shell::CommandResult> write_command(shell::App& app, WriteArgs a) {
  auto working = write_bytes(app, a.session_id, a.remote_path, a.data_base64, a.overwrite.value_or(false));
  auto wrote = co_await std::move(working);
  co_return to_answer(wrote);
}

}  // namespace

// Binds command names to the functions above. The handlers aren't coroutines: they start nothing
// that keeps c or a, as the strings are copied into the called functions. Just the reference to
// the app is passed on, so the app must outlive the running commands.
void register_commands(shell::Registrar& r) {
  r.async<ListArgs>("list_remote_directory", [](shell::CommandCall& c, ListArgs& a) { return list_command(c.app, a); });
  r.async<ReadArgs>("read_remote_file", [](shell::CommandCall& c, ReadArgs& a) { return read_command(c.app, a); });
  r.async<SaveArgs>("save_remote_file", [](shell::CommandCall& c, SaveArgs& a) { return save_command(c.app, a); });
  r.async<PathArgs>("remote_stat",
                    [](shell::CommandCall& c, PathArgs& a) { return answered(stat_path(c.app, a.session_id, a.path)); });
  r.async<ModeArgs>("remote_chmod", [](shell::CommandCall& c, ModeArgs& a) {
    return answered(chmod_path(c.app, a.session_id, a.path, a.mode));
  });
  r.async<PairArgs>("remote_rename", [](shell::CommandCall& c, PairArgs& a) {
    return answered(rename_path(c.app, a.session_id, a.from, a.to));
  });
  r.async<PathArgs>("remote_delete",
                    [](shell::CommandCall& c, PathArgs& a) { return answered(delete_remote(c.app, a.session_id, a.path)); });
  r.async<PathArgs>("remote_mkdir",
                    [](shell::CommandCall& c, PathArgs& a) { return answered(mkdir_path(c.app, a.session_id, a.path)); });
  r.async<PairArgs>("remote_copy", [](shell::CommandCall& c, PairArgs& a) {
    return answered(copy_remote(c.app, a.session_id, a.from, a.to));
  });
  r.async<WriteArgs>("write_remote_bytes",
                     [](shell::CommandCall& c, WriteArgs& a) { return write_command(c.app, a); });
}

}  // namespace remote_fs
