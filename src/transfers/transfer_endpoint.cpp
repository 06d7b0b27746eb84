// The file side of a session for the transfers: one value per back end, every operation written
// once against it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "files/local_fs.hpp"
#include "shell/app.hpp"
#include "ssh/ssh.hpp"
#include "sshclient/session.hpp"
#include "registry/state.hpp"
#include "transfers/transfers.hpp"

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;
using remote_fs::PathInfo;

namespace transfers {

// Offers the transfers one set of file operations over three kinds of session: an SFTP client,
// this computer's file system, and scripts run through the OpenSSH engine. open looks the session
// up and picks the kind, and the operations then branch on it, usually with OpenSSH as what
// remains after the other two. SFTP calls are awaited directly, while script runs and the file
// work of the Local branches go to the blocking pool. OpenSSH refuses folder walks and listings.
// After a failed or cancelled transfer, recover checks the SFTP channel and replaces it if it
// gives no answer.
const std::string_view kRemoveScript =
    R"~(p=$(expand "$1"); [ -d "$p" ] && [ ! -L "$p" ] && { echo "$p is a directory" >&2; exit 5; }; rm -f -- "$p")~";

namespace {

constexpr const char* kLinkRefusal = " is a link to a folder, so nothing is written through it";

PathInfo info_of(const std::string& path, const sftp::Attrs& a) {
  PathInfo p;
  p.path = path;
  p.is_directory = a.is_dir();
  p.size = a.size.value_or(0);
  if (a.mtime) p.mtime = *a.mtime;
  // Keeps the permission, set-id and sticky bits and drops the file type: octal 100644 becomes
  // 644. Without permissions from the server the mode is 0.
  p.mode = a.permissions ? *a.permissions & 0xFFF : 0;
  return p;
}

// The step runs outside the coroutine, so callers capture copies of what it needs. The endpoint's
// app must be set, since its runtime supplies the pool.
template <class F>
auto blocking(const Endpoint& ep, F step) {
  return shell::run_blocking(ep.app->runtime().blocking(), std::move(step));
}

asio::awaitable<Result<std::string>> probe(std::shared_ptr<sftp::Client> client) {
  auto asking = client->realpath(".");
  auto r = co_await std::move(asking);
  if (!r) co_return std::unexpected(r.error().message);
  co_return std::move(*r);
}

// The canonical form of a path that may not exist yet: its nearest existing parent resolved,
// the rest appended.
std::string local_canonical_near(const std::string& path) {
  std::filesystem::path p(path), rest;
  for (;;) {
    // An empty path is what remains of a relative one once its last name is taken off, and stands
    // for the current directory.
    if (auto c = local_fs::canonical(p.empty() ? "." : p.string()))
      return rest.empty() ? *c : (std::filesystem::path(*c) / rest).lexically_normal().string();
    // Not even the root or the current directory resolved, so the path goes back as it was given;
    // this also ends the loop.
    if (p.empty() || p == p.root_path()) return path;
    rest = p.filename() / rest;
    p = p.parent_path();
  }
}

// Works from the full path upwards. For /data/link/new/a.txt, where link leads to /srv and new is
// missing, rest grows to a.txt and then new/a.txt, and joining it to the resolved /srv gives
// /srv/new/a.txt.
asio::awaitable<std::string> remote_canonical_near(std::shared_ptr<sftp::Client> client, std::string path) {
  std::string rest;
  for (std::string p = path;;) {
    auto asking = client->realpath(p);
    if (auto r = co_await std::move(asking)) co_return rest.empty() ? *r : remote_fs::join_remote(*r, rest);
    auto parent = remote_fs::parent_of_remote(p);
    if (!parent || *parent == p) co_return path;
    // Skips the separator unless the parent already ends with one: /srv/new with parent /srv is
    // cut at 5, /new with parent / at 1, both giving new. The min keeps substr from throwing when
    // the parent is as long as the path.
    const std::string name = p.substr(std::min(p.size(), parent->size() + (parent->ends_with('/') ? 0 : 1)));
    rest = rest.empty() ? name : name + "/" + rest;
    p = *parent;
  }
}

bool below_or_same(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  // The added slash keeps /data/ab from counting as below /data/a.
  const std::string prefix = outer.ends_with('/') ? outer : outer + "/";
  return inner.starts_with(prefix);
}

// Prints the device and inode of the existing path, links followed; nothing when there is none.
constexpr std::string_view kIdentityScript = R"~(p=$(expand "$1"); [ -e "$p" ] && stat -L -c '%d:%i' -- "$p"; exit 0)~";

}  // namespace

// Returns the refusal text when a copy would land on or inside its own source. On the SFTP and
// OpenSSH sides a lookup that fails gives no refusal, so doubt doesn't stop the transfer.
asio::awaitable<std::optional<std::string>> Endpoint::self_target(std::string local, std::string remote,
                                                                   bool upload) const {
  using R = std::optional<std::string>;
  const std::string& from = upload ? local : remote;
  const std::string& to = upload ? remote : local;
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [from, to]() -> R { return local_fs::self_target_error(from, to); });
    co_return co_await std::move(job);
  }
  struct stat mine {};
  if (auto* s = std::get_if<Sftp>(&side)) {
    // Both sides are this computer only when the canonical paths meet and the server's record
    // of the meeting point is the local one.
    auto client = s->sftp;
    const std::string here = local_canonical_near(local);
    auto resolving = remote_canonical_near(client, remote);
    const std::string there = co_await std::move(resolving);
    const std::string& source = upload ? here : there;
    const std::string& target = upload ? there : here;
    // For a download the source is the server's path, looked up here on this computer. If nothing
    // is there, the two sides can't be the same place.
    if (::stat(source.c_str(), &mine) != 0) co_return std::nullopt;
    const bool same = target == source;
    // Differing paths matter only for a folder copied into itself, such as /data to /data/copy.
    if (!same && !(S_ISDIR(mine.st_mode) && below_or_same(target, source))) co_return std::nullopt;
    auto looking = client->stat(source);
    auto theirs = co_await std::move(looking);
    // A size, time or mode the server leaves out compares as different, so no match is claimed.
    // The owner and group count only when the server sends them.
    if (!theirs || theirs->size != static_cast<uint64_t>(mine.st_size) ||
        theirs->mtime != static_cast<uint32_t>(mine.st_mtime) || theirs->permissions != static_cast<uint32_t>(mine.st_mode) ||
        (theirs->uid && *theirs->uid != mine.st_uid) || (theirs->gid && *theirs->gid != mine.st_gid))
      co_return std::nullopt;
    if (same) co_return std::string(local_fs::kSourceItself);
    co_return "Can't copy or move " + text::lossy_utf8(from) + " into itself";
  }
  // The OpenSSH engine carries single files only: the one existing entry on each side.
  auto job = blocking(*this, [info = std::get<OpenSsh>(side).info, local, remote]() -> R {
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) return std::nullopt;
    auto r = ssh::run_batch(info, ssh::remote_sh(kIdentityScript, {remote}));
    if (!r) return std::nullopt;
    // Built in the same device:inode form the script prints, such as 2049:131. A missing remote
    // entry prints nothing and so can't match.
    const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (std::string(text::trim(*r)) != id) return std::nullopt;
    return std::string(local_fs::kSourceItself);
  });
  co_return co_await std::move(job);
}

asio::awaitable<Result<Endpoint>> Endpoint::open(shell::App& app, std::string session_id) {
  auto found = conn::lookup(app.state<AppState>(), session_id);
  if (!found) co_return std::unexpected(found.error());
  if (auto* b = std::get_if<conn::Builtin>(&*found)) {
    auto session = b->session;
    auto opening = session->sftp();
    auto handle = co_await std::move(opening);
    if (!handle) co_return std::unexpected(handle.error());
    // The session is kept beside the client because recover needs it to reset the channel.
    co_return Endpoint{Sftp{handle->home, session, handle->client}, &app};
  }
  // conn::lookup tells this computer's records from the OpenSSH engine's by the same rule.
  if (auto* l = std::get_if<conn::Local>(&*found)) co_return Endpoint{Local{l->info.start_dir}, &app};
  // What is neither built-in nor local must be OpenSSH here; std::get throws for a further kind,
  // so adding one means adding a branch above.
  co_return Endpoint{OpenSsh{std::get<conn::OpenSsh>(*found).info}, &app};
}

std::string Endpoint::resolve(std::string_view path) const {
  if (auto* s = std::get_if<Sftp>(&side)) return sftp::normalize(sftp::resolve_path(path, s->home));
  if (auto* l = std::get_if<Local>(&side)) {
    std::optional<std::string_view> fallback;
    if (l->default_dir) fallback = *l->default_dir;
    return remote_fs::resolve_local(path, fallback);
  }
  // Only trimmed, because the remote scripts expand the path on the server themselves.
  return std::string(text::trim(path));
}

asio::awaitable<Result<std::optional<PathInfo>>> Endpoint::stat(std::string path) const {
  using R = Result<std::optional<PathInfo>>;
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    auto asking = client->stat(path);
    auto st = co_await std::move(asking);
    if (st) co_return R(info_of(path, *st));
    // Other failures, such as a denied access, are passed on as errors, so callers don't take the
    // name for a free one.
    if (st.error().status != sftp::kNoSuchFile) co_return std::unexpected(sftp::fs_err(path, st.error()).message);
    // stat follows links, so a link whose target is gone looks missing. lstat finds the link
    // itself, and the result is empty only when neither call finds an entry.
    auto asking_link = client->lstat(path);
    auto link = co_await std::move(asking_link);
    if (link) co_return R(info_of(path, *link));
    if (link.error().status == sftp::kNoSuchFile) co_return R(std::nullopt);
    co_return std::unexpected(sftp::fs_err(path, link.error()).message);
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [path]() -> R { return remote_fs::local_path_info(path); });
    co_return co_await std::move(job);
  }
  auto job = blocking(*this, [info = std::get<OpenSsh>(side).info, path]() -> R {
    return remote_fs::openssh_stat(info, path);
  });
  co_return co_await std::move(job);
}

asio::awaitable<Result<sftp::Walk>> Endpoint::walk(std::string root) const {
  using R = Result<sftp::Walk>;
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto walking = sftp::walk(s->sftp, root);
    auto walked = co_await std::move(walking);
    if (!walked) co_return std::unexpected(walked.error().message);
    co_return std::move(*walked);
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [root]() -> R { return local_fs::walk_local(root); });
    co_return co_await std::move(job);
  }
  co_return std::unexpected(std::string(kFolderRefusal));
}

asio::awaitable<Answer> Endpoint::mkdir(std::string path) const {
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    auto making = client->mkdir(path);
    auto made = co_await std::move(making);
    if (made) co_return Answer{};
    // An existing folder is used as it is; a link is never written through.
    auto looking = client->lstat(path);
    auto there = co_await std::move(looking);
    if (there && there->type() == sftp::kTypeLink) co_return std::unexpected(path + kLinkRefusal);
    if (there && there->is_dir()) co_return Answer{};
    // Reports why mkdir failed, not what the later lstat said.
    co_return std::unexpected(sftp::fs_err(path, made.error()).message);
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [path]() -> Answer {
      struct stat st{};
      // Must come before create_directories, which accepts a link to a folder as an existing
      // folder.
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(path + kLinkRefusal);
      std::error_code ec;
      std::filesystem::create_directories(path, ec);
      // An error counts only if no folder is there afterwards, so one that something else made
      // meanwhile is accepted.
      if (ec && !std::filesystem::is_directory(path)) return std::unexpected("Cannot create " + path + ": " + ec.message());
      return {};
    });
    co_return co_await std::move(job);
  }
  auto job = blocking(*this, [info = std::get<OpenSsh>(side).info, path]() -> Answer {
    auto r = ssh::run_batch(info, ssh::remote_sh(remote_fs::kMkdirScript, {path}));
    if (!r) return std::unexpected(r.error());
    return {};
  });
  co_return co_await std::move(job);
}

// Best effort: failures are dropped on each side, which suits cleaning up a partial. Callers that
// must know the outcome use remove_entry.
asio::awaitable<void> Endpoint::remove_file(std::string path) const {
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    auto removing = client->remove(path);
    (void)co_await std::move(removing);
    co_return;
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [path] { ::unlink(path.c_str()); });
    co_await std::move(job);
    co_return;
  }
  auto job = blocking(*this, [info = std::get<OpenSsh>(side).info, path] {
    (void)ssh::run_batch(info, ssh::remote_sh(kRemoveScript, {path}));
  });
  co_await std::move(job);
}

// A folder goes only when it is empty, as rmdir refuses otherwise. remove_moved relies on this to
// keep entries that appeared in a source folder during the move.
asio::awaitable<Answer> Endpoint::remove_entry(std::string path, bool folder) const {
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    sftp::Result<void> removed;
    if (folder) {
      auto removing = client->rmdir(path);
      removed = co_await std::move(removing);
    } else {
      auto removing_file = client->remove(path);
      removed = co_await std::move(removing_file);
    }
    if (!removed) co_return std::unexpected(sftp::fs_err(path, removed.error()).message);
    co_return Answer{};
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [path, folder]() -> Answer {
      if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0)
        return std::unexpected(path + ": " + std::strerror(errno));
      return {};
    });
    co_return co_await std::move(job);
  }
  if (folder) co_return std::unexpected(std::string(kFolderRefusal));
  auto job = blocking(*this, [info = std::get<OpenSsh>(side).info, path]() -> Answer {
    // The script exits with 5 for a real folder but removes a link to one as a link. Because of rm
    // -f, a file already missing counts as removed.
    auto r = ssh::run_batch(info, ssh::remote_sh(kRemoveScript, {path}));
    if (!r) return std::unexpected(r.error());
    return {};
  });
  co_return co_await std::move(job);
}

asio::awaitable<Result<std::vector<std::string>>> Endpoint::names(std::string folder) const {
  using R = Result<std::vector<std::string>>;
  if (auto* s = std::get_if<Sftp>(&side)) {
    auto client = s->sftp;
    auto listing = client->read_dir(folder);
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(sftp::fs_err(folder, listed.error()).message);
    std::vector<std::string> out;
    for (auto& n : *listed) out.push_back(std::move(n.name));
    co_return out;
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [folder]() -> R {
      std::vector<std::string> out;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
      // An error while opening or advancing ends the loop too, so this check keeps a half-read
      // listing from passing as complete.
      if (ec) return std::unexpected(folder + ": " + ec.message());
      return out;
    });
    co_return co_await std::move(job);
  }
  co_return std::unexpected(std::string(kFolderRefusal));
}

asio::awaitable<void> Endpoint::set_mtime(std::string path, uint64_t seconds) const {
  if (auto* s = std::get_if<Sftp>(&side)) {
    // The protocol carries times as 32-bit numbers.
    if (seconds >= (uint64_t{1} << 32)) co_return;
    sftp::Attrs a;
    // SFTP version 3 sends both times under one flag, so the access time can't be left out and
    // gets the same value.
    a.atime = a.mtime = static_cast<uint32_t>(seconds);
    auto client = s->sftp;
    auto setting = client->setstat(path, a);
    (void)co_await std::move(setting);
    co_return;
  }
  if (std::holds_alternative<Local>(side)) {
    auto job = blocking(*this, [path, seconds] { (void)set_local_mtime(path, seconds); });
    co_await std::move(job);
  }
}

// Asks the server for a trivial answer within kRecoverLimit and resets the SFTP channel if none
// comes or the answer is an error. The other two kinds hold no channel, so nothing is done for
// them.
asio::awaitable<void> Endpoint::recover() const {
  auto* s = std::get_if<Sftp>(&side);
  if (!s) co_return;
  // The probe races a timer through a control of its own.
  auto ex = co_await asio::this_coro::executor;
  auto ctl = JobCtl::make();
  asio::steady_timer limit(ex, kRecoverLimit);
  // Cancelling the timer calls this with an error set, so only a real expiry cancels the probe.
  // The handler owns a share of the control and may run after the coroutine has ended.
  limit.async_wait([ctl](boost::system::error_code ec) {
    if (!ec) ctl->cancel();
  });
  auto probing = ctl->guard(probe(s->sftp));
  auto probed = co_await std::move(probing);
  limit.cancel();
  if (probed && *probed) co_return;
  auto session = s->session;
  auto resetting = session->reset_sftp();
  co_await std::move(resetting);
}

Answer set_local_mtime(const std::string& path, uint64_t seconds) {
  // O_NONBLOCK keeps the open from waiting for a reader if the path is a named pipe, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is, so only the modification time changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  const int rc = ::futimens(fd, times);
  // Saved before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(std::string(std::strerror(e)));
  return {};
}

}  // namespace transfers
