// Replacing writes over SFTP through a partial beside the target.
#include "files/sftp_partial.hpp"

namespace remote_fs {

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;

namespace {

// Packet type of an SFTP extended request, whose body starts with the extension's name.
constexpr uint8_t kExtended = 200;
// The status for a request the server does not support; sftp_posix_rename turns it into an empty
// optional instead of an error.
constexpr uint32_t kOpUnsupported = 8;

// Call it only once success is ruled out: whatever came back becomes a failure here, even an OK
// status where a handle was due. A request that got no reply keeps its own error.
sftp::Failure reply_failure(const sftp::Result<sftp::Packet>& r) {
  if (!r) return r.error();
  if (r->type == sftp::kStatus) return sftp::status_failure(r->body);
  return sftp::Failure{std::nullopt, "unexpected reply"};
}

}  // namespace

// Staying in the target's folder keeps the later rename within one directory. "/srv/a.txt" gives
// "/srv/.a.txt.quenvel-part", and a bare "a.txt" gives ".a.txt.quenvel-part".
std::string remote_partial(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "." + path + kPartSuffix;
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + kPartSuffix;
}

asio::awaitable<sftp::Result<std::string>> sftp_open_with_mode(std::shared_ptr<sftp::Client> client, std::string path,
                                                               uint32_t flags, uint32_t mode) {
  std::string p;
  sftp::put_string(p, path);
  sftp::put_u32(p, flags);
  sftp::Attrs attrs;
  attrs.permissions = mode;
  sftp::put_attrs(p, attrs);
  auto asking = client->request(sftp::kOpen, std::move(p));
  auto r = co_await std::move(asking);
  if (r && r->type == sftp::kHandle) {
    std::string_view body(r->body);
    if (auto h = sftp::get_string(body)) co_return std::move(*h);
  }
  co_return std::unexpected(reply_failure(r));
}

// Three outcomes: a value once renamed, an error inside the optional when the request was refused
// or got no usable reply, and an empty optional only for the unsupported status, which sends
// sftp_replace on to the plain rename.
asio::awaitable<std::optional<sftp::Result<void>>> sftp_posix_rename(std::shared_ptr<sftp::Client> client,
                                                                     std::string from, std::string to) {
  std::string p;
  sftp::put_string(p, "posix-rename@openssh.com");
  sftp::put_string(p, from);
  sftp::put_string(p, to);
  auto asking = client->request(kExtended, std::move(p));
  auto r = co_await std::move(asking);
  if (r && r->type == sftp::kStatus) {
    const auto f = sftp::status_failure(r->body);
    if (f.status == sftp::kOk) co_return sftp::Result<void>{};
    if (f.status == kOpUnsupported) co_return std::nullopt;
  }
  co_return std::optional<sftp::Result<void>>(std::unexpected(reply_failure(r)));
}

asio::awaitable<sftp::OpResult<void>> sftp_replace(std::shared_ptr<sftp::Client> client, std::string path,
                                                   std::string bytes, uint32_t mode) {
  // A link to a file stays a link: the file it names is replaced.
  auto looking_link = client->lstat(path);
  auto entry = co_await std::move(looking_link);
  if (entry && entry->type() == sftp::kTypeLink) {
    auto resolving = client->realpath(path);
    auto real = co_await std::move(resolving);
    if (real) path = *real;
  }
  const std::string part = remote_partial(path);
  // Asked before anything is written: success here means there is a file to replace, and its
  // permission bits are kept for the new copy.
  auto looking = client->stat(path);
  auto old = co_await std::move(looking);
  // A partial left by an earlier run would make the exclusive open below fail. Having none to
  // remove is fine, so the answer is ignored.
  auto clearing = client->remove(part);
  (void)co_await std::move(clearing);
  // Mode 0600 keeps other users from reading the content while it is incomplete; the final bits
  // are set after the close.
  auto opening = sftp_open_with_mode(client, part, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive, 0600);
  auto handle = co_await std::move(opening);
  if (!handle) co_return std::unexpected(sftp::fs_err(path, handle.error()));
  sftp::OpResult<void> outcome{};
  {
    sftp::Writer writer(client, *handle);
    auto writing = writer.write(bytes);
    auto wrote = co_await std::move(writing);
    if (!wrote) {
      outcome = std::unexpected(sftp::fs_err(path, wrote.error()));
    } else {
      auto finishing = writer.finish();
      auto finished = co_await std::move(finishing);
      if (!finished) outcome = std::unexpected(sftp::fs_err(path, finished.error()));
    }
  }
  // The handle is closed after a failed write too, but a close error counts only when nothing
  // failed before it, so the first cause is the one reported.
  auto closing = client->close_handle(*handle);
  auto closed = co_await std::move(closing);
  if (outcome && !closed) outcome = std::unexpected(sftp::fs_err(path, closed.error()));
  if (outcome) {
    sftp::Attrs bits;
    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644. They go on
    // the partial, so they are asked for before the file takes its final name.
    bits.permissions = old && old->permissions ? *old->permissions & 07777 : mode;
    auto setting = client->setstat(part, bits);
    (void)co_await std::move(setting);
    if (old) {
      auto replacing = sftp_posix_rename(client, part, path);
      auto replaced = co_await std::move(replacing);
      if (replaced && *replaced) co_return outcome;
      if (replaced) {
        outcome = std::unexpected(sftp::fs_err(path, replaced->error()));
      } else {
        auto removing_old = client->remove(path);
        (void)co_await std::move(removing_old);
      }
    }
    if (outcome) {
      auto renaming = client->rename(part, path);
      auto renamed = co_await std::move(renaming);
      if (renamed) co_return outcome;
      outcome = std::unexpected(sftp::fs_err(path, renamed.error()));
    }
  }
  // Only failures get here, since both successful renames return above. The result of this removal
  // is dropped so that the caller sees the original error.
  auto removing = client->remove(part);
  (void)co_await std::move(removing);
  co_return outcome;
}

}  // namespace remote_fs
