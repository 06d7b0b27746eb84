/*
 * Turns path texts into remote paths, formats listing texts, and carries out copies, deletes and
 * whole-file transfers as chains of awaited requests on a Client. copy and delete_path reject
 * blank input, then hand copy_op or delete_op to run, which supplies the channel and the home
 * folder. Those two check the paths before the first request, and a folder copy takes its list
 * from walk. Client failures pass through fs_err, whose Kind tells run whether to reset the
 * channel.
 */
#include "sshclient/sftp.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace sshclient::sftp {

namespace asio = boost::asio;

std::string status_name(uint32_t code) {
  switch (code) {
    case 0: return "Ok";
    case 1: return "Eof";
    case 2: return "No such file";
    case 3: return "Permission denied";
    case 4: return "Failure";
    case 5: return "Bad message";
    case 6: return "No connection";
    case 7: return "Connection lost";
    case 8: return "Operation unsupported";
    default: return "Status " + std::to_string(code);
  }
}

// A failure without a status came from the client itself, so it becomes Transport and makes run
// reset the channel; a server status becomes Failed and leaves the channel in place.
OpErr fs_err(std::string_view path, const Failure& f) {
  if (!f.status) return {OpErr::Kind::Transport, "File transfer failed: " + f.message};
  const std::string p(path);
  if (*f.status == kNoSuchFile) return OpErr::failed(p + ": No such file or directory");
  if (*f.status == kPermissionDenied) return OpErr::failed(p + ": Permission denied");
  const std::string name = status_name(*f.status);
  const std::string msg = text::trim_lossy(f.message);
  if (msg.empty() || text::ascii_lower(msg) == text::ascii_lower(name)) return OpErr::failed(p + ": " + name);
  return OpErr::failed(p + ": " + msg);
}

std::string join(std::string_view folder, std::string_view rel) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

namespace {
// "~name" matches none of the first three cases and becomes a plain entry below home. "." and ".."
// parts stay in the result.
std::string resolve_rest(std::string_view t, std::string_view home) {
  if (t == "~") return std::string(home);
  if (t.starts_with("~/")) return join(home, t.substr(2));
  if (t.starts_with("/")) return std::string(t);
  return join(home, t);
}
}  // namespace

// Blank and "." both mean that nothing was chosen: the fallback is tried under the same rule, then
// home.
std::string resolve_path(std::string_view path, std::string_view home, std::optional<std::string_view> fallback) {
  const auto t = text::trim(path);
  if (!t.empty() && t != ".") return resolve_rest(t, home);
  if (fallback) {
    const auto f = text::trim(*fallback);
    if (!f.empty() && f != ".") return resolve_rest(f, home);
  }
  return std::string(home);
}

// Cuts trailing slashes alone: "/a//" gives "/a", "///" gives "/", and empty stays empty. Inner
// "//", "." and ".." are kept, so different results may still name one folder.
std::string normalize(std::string_view path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? std::string() : std::string("/");
  return std::string(path.substr(0, end + 1));
}

bool is_protected(std::string_view path, std::string_view home) {
  const auto n = normalize(path);
  return n.empty() || n == "/" || n == normalize(home);
}

std::optional<std::string> copy_target_error(std::string_view src, std::string_view dst) {
  if (src.empty() || src == "/") return "Refusing to copy the whole filesystem";
  if (dst.empty() || dst == "/") return "Choose a name for the copy";
  const std::string s(src);
  // The added "/" keeps siblings apart: with src "/a/b", "/a/b/c" is refused but "/a/bc" is
  // allowed.
  if (dst == src || dst.starts_with(s + "/")) return "Can't copy " + s + " into itself";
  return std::nullopt;
}

std::string format_permissions(uint32_t p) {
  // Indexed by the type's four bits minus one: 0040000 is 4, so index 3 gives 'd', and 0120000 is
  // 10, so index 9 gives 'l'.
  static constexpr std::string_view kTypes = "pc-d-b---l-s";
  std::string out(10, '-');
  const uint32_t type = p & kTypeMask;
  if (type >= 0010000) {
    const size_t i = ((type - 0010000) >> 12);
    if (i < kTypes.size()) out[0] = kTypes[i];
  }
  const char* rwx = "rwx";
  // For the group's write bit, who and bit are both 1, so the mask is 0400 >> 4, or 0020, and the
  // letter goes to position 5.
  for (int who = 0; who < 3; ++who)
    for (int bit = 0; bit < 2; ++bit)
      if (p & (0400u >> (who * 3 + bit))) out[static_cast<size_t>(1 + who * 3 + bit)] = rwx[bit];
  // The special bits share the execute column. A capital means that execute itself is not set:
  // 04755 gives the owner "rws", 04644 gives "rwS".
  struct Exec {
    uint32_t x, special;
    char on, off;
  } execs[] = {{0100, 04000, 's', 'S'}, {0010, 02000, 's', 'S'}, {0001, 01000, 't', 'T'}};
  for (int who = 0; who < 3; ++who) {
    const auto& e = execs[who];
    char& c = out[static_cast<size_t>(3 + who * 3)];
    if (p & e.special) c = (p & e.x) ? e.on : e.off;
    else if (p & e.x) c = 'x';
  }
  return out;
}

// Names win over numbers, separately for owner and group: uid 1000 with group name "staff" gives
// "1000:staff". A lone group keeps its colon.
std::string owner_of(const Attrs& a) {
  std::optional<std::string> owner = a.user ? a.user : a.uid ? std::optional(std::to_string(*a.uid)) : std::nullopt;
  std::optional<std::string> group = a.group ? a.group : a.gid ? std::optional(std::to_string(*a.gid)) : std::nullopt;
  if (owner && group) return *owner + ":" + *group;
  if (owner) return *owner;
  if (group) return ":" + *group;
  return "";
}

// copy_tree relies on this order: a folder's rel is a prefix of its entries' and sorts before
// them. "a-b" may land between "a" and "a/b", but "a" still comes first.
void sort_walk(std::vector<WalkEntry>& entries) {
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp); equal names
  // keep their order by their first position.
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (int c = entries[a].rel.compare(entries[b].rel); c != 0) return c < 0;
    return a < b;
  });
  std::vector<WalkEntry> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// Keeps a stack of folders still to list, so depth costs no nested coroutines. A failure at the
// root, a channel failure while listing, or too many entries gives an error instead of a partial
// list.
asio::awaitable<OpResult<Walk>> walk(std::shared_ptr<Client> client, std::string root) {
  Walk out;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string rel = stack.back();
    stack.pop_back();
    const std::string folder = rel.empty() ? root : join(root, rel);
    auto listing = client->read_dir(folder);
    auto names = co_await std::move(listing);
    if (!names) {
      // A folder below the root that the server refuses to list is reported, not fatal.
      if (rel.empty() || !names.error().status) co_return std::unexpected(fs_err(folder, names.error()));
      ++out.left_out;
      out.missed.push_back(rel);
      continue;
    }
    for (auto& n : *names) {
      if (n.name == "." || n.name == "..") continue;
      // A replaced name could never be opened again.
      if (!text::valid_utf8(n.name)) {
        ++out.left_out;
        out.missed.push_back(rel.empty() ? text::lossy_utf8(n.name) : rel + "/" + text::lossy_utf8(n.name));
        continue;
      }
      std::string entry_rel = rel.empty() ? n.name : rel + "/" + n.name;
      Attrs attrs = n.attrs;
      // Without permissions the type is unknown, and a link does not tell its target's, so both
      // are looked up with stat. From there a regular file alone is accepted; links to folders are
      // not entered, so they cannot loop the walk.
      if (!attrs.permissions || attrs.type() == kTypeLink) {
        auto following = client->stat(join(folder, n.name));
        auto target = co_await std::move(following);
        if (!target || !target->is_file()) {
          ++out.left_out;
          out.missed.push_back(std::move(entry_rel));
          continue;
        }
        attrs = *target;
      }
      const std::optional<uint64_t> mtime = attrs.mtime ? std::optional<uint64_t>(*attrs.mtime) : std::nullopt;
      if (attrs.is_dir()) {
        out.entries.push_back({entry_rel, 0, mtime, true});
        stack.push_back(std::move(entry_rel));
      } else if (attrs.is_file()) {
        out.entries.push_back({std::move(entry_rel), attrs.size.value_or(0), mtime, false});
      } else {
        ++out.left_out;
        out.missed.push_back(std::move(entry_rel));
        continue;
      }
      // Exactly kWalkLimit entries still pass; the next one fails the walk. Entries left out do
      // not count.
      if (out.entries.size() > kWalkLimit)
        co_return std::unexpected(
            OpErr::failed(root + " has more than " + std::to_string(kWalkLimit) + " entries"));
    }
  }
  sort_walk(out.entries);
  co_return out;
}

namespace {
// Moves everything `reader` gives into `writer`, kCopyBuffer bytes a step; failures name `path`.
asio::awaitable<OpResult<void>> pump(Reader& reader, Writer& writer, const std::string& path) {
  // An empty chunk means the end of the file: Reader::read otherwise waits for at least one byte.
  for (;;) {
    auto reading = reader.read(kCopyBuffer);
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return std::unexpected(fs_err(path, chunk.error()));
    if (chunk->empty()) break;
    auto writing = writer.write(std::move(*chunk));
    auto wrote = co_await std::move(writing);
    if (!wrote) co_return std::unexpected(fs_err(path, wrote.error()));
  }
  // Writer::write can return before the server has answered, so a late refusal shows up here. The
  // last partial chunk is also sent here.
  auto finishing = writer.finish();
  auto finished = co_await std::move(finishing);
  if (!finished) co_return std::unexpected(fs_err(path, finished.error()));
  co_return OpResult<void>{};
}

// Closes `handle`; the failure counts only when nothing failed before.
asio::awaitable<void> close_after(Client& client, const std::string& handle, const std::string& path,
                                  OpResult<void>& outcome) {
  auto closing = client.close_handle(handle);
  auto closed = co_await std::move(closing);
  if (outcome && !closed) outcome = std::unexpected(fs_err(path, closed.error()));
}
}  // namespace

asio::awaitable<OpResult<void>> copy_file_sftp(std::shared_ptr<Client> client, std::string src, std::string dst) {
  auto opening_src = client->open(src, kOpenRead);
  auto src_handle = co_await std::move(opening_src);
  if (!src_handle) co_return std::unexpected(fs_err(src, src_handle.error()));
  auto stating = client->fstat(*src_handle);
  auto src_attrs = co_await std::move(stating);
  // Exclusive creation makes the open fail if dst exists, so a file that appeared after copy_op's
  // check is not overwritten.
  auto opening_dst = client->open(dst, kOpenWrite | kOpenCreate | kOpenExclusive);
  auto dst_handle = co_await std::move(opening_dst);
  OpResult<void> outcome{};
  if (!dst_handle) {
    outcome = std::unexpected(fs_err(dst, dst_handle.error()));
  } else {
    {
      Reader reader(client, *src_handle);
      Writer writer(client, *dst_handle);
      auto pumping = pump(reader, writer, dst);
      outcome = co_await std::move(pumping);
    }
    auto closing_dst = close_after(*client, *dst_handle, dst, outcome);
    co_await std::move(closing_dst);
  }
  OpResult<void> ignored{};
  auto closing_src = close_after(*client, *src_handle, src, ignored);
  co_await std::move(closing_src);
  if (outcome && src_attrs) {
    // Set after the writes, which would change mtime again. The mask drops the type bits, so
    // 0100644 is sent as 0644; size stays unset, so the file is not resized. A refusal is ignored,
    // as the contents are already complete.
    Attrs keep;
    if (src_attrs->permissions) keep.permissions = *src_attrs->permissions & 07777;
    keep.atime = src_attrs->atime;
    keep.mtime = src_attrs->mtime;
    auto setting = client->setstat(dst, keep);
    (void)co_await std::move(setting);
  }
  co_return outcome;
}

asio::awaitable<OpResult<void>> write_file(std::shared_ptr<Client> client, std::string path, std::string bytes,
                                           uint32_t flags) {
  auto opening = client->open(path, flags);
  auto handle = co_await std::move(opening);
  if (!handle) co_return std::unexpected(fs_err(path, handle.error()));
  OpResult<void> outcome{};
  {
    Writer writer(client, *handle);
    auto writing = writer.write(bytes);
    auto wrote = co_await std::move(writing);
    if (!wrote) {
      outcome = std::unexpected(fs_err(path, wrote.error()));
    } else {
      auto finishing = writer.finish();
      auto finished = co_await std::move(finishing);
      if (!finished) outcome = std::unexpected(fs_err(path, finished.error()));
    }
  }
  auto closing = close_after(*client, *handle, path, outcome);
  co_await std::move(closing);
  co_return outcome;
}

asio::awaitable<OpResult<ReadAll>> read_file(std::shared_ptr<Client> client, std::string path, uint64_t limit) {
  auto opening = client->open(path, kOpenRead);
  auto handle = co_await std::move(opening);
  if (!handle) co_return std::unexpected(fs_err(path, handle.error()));
  ReadAll all;
  OpResult<void> outcome{};
  {
    Reader reader(client, *handle);
    for (;;) {
      auto reading = reader.read(kChunk);
      auto chunk = co_await std::move(reading);
      if (!chunk) {
        outcome = std::unexpected(fs_err(path, chunk.error()));
        break;
      }
      if (chunk->empty()) break;
      all.bytes += *chunk;
      // Tested after appending, so bytes can exceed limit by up to one kChunk. With a limit of 10
      // and a first chunk of 25, over is 25; exactly 10 bytes leave it empty.
      if (all.bytes.size() > limit) {
        all.over = all.bytes.size();
        break;
      }
    }
  }
  auto closing = close_after(*client, *handle, path, outcome);
  co_await std::move(closing);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return all;
}

namespace {

// The walk ends before anything is made, so an unreadable root leaves no dst. A later failure
// leaves what was already copied.
asio::awaitable<OpResult<void>> copy_tree(std::shared_ptr<Client> client, const std::string& src,
                                          const std::string& dst, const Attrs& src_attrs) {
  auto walking = walk(client, src);
  auto tree = co_await std::move(walking);
  if (!tree) co_return std::unexpected(tree.error());
  auto making = client->mkdir(dst);
  auto made = co_await std::move(making);
  if (!made) co_return std::unexpected(fs_err(dst, made.error()));
  // Sorted order puts a folder before its contents, so the parent of d exists when d is made.
  for (const auto& e : tree->entries) {
    const std::string s = join(src, e.rel), d = join(dst, e.rel);
    if (e.is_dir) {
      auto making_sub = client->mkdir(d);
      auto made_sub = co_await std::move(making_sub);
      if (!made_sub) co_return std::unexpected(fs_err(d, made_sub.error()));
    } else {
      auto copying = copy_file_sftp(client, s, d);
      auto copied = co_await std::move(copying);
      if (!copied) co_return copied;
    }
  }
  // The mode comes last: a source folder without write permission would otherwise bar entries from
  // being created in it.
  Attrs keep;
  if (src_attrs.permissions) keep.permissions = *src_attrs.permissions & 07777;
  auto setting = client->setstat(dst, keep);
  (void)co_await std::move(setting);
  co_return OpResult<void>{};
}

asio::awaitable<OpResult<std::string>> copy_op(std::shared_ptr<Client> client, std::string home, std::string from,
                                               std::string to) {
  const std::string src = normalize(resolve_path(from, home)), dst = normalize(resolve_path(to, home));
  if (auto refusal = copy_target_error(src, dst)) co_return std::unexpected(OpErr::failed(*refusal));
  auto stating = client->stat(src);
  auto src_attrs = co_await std::move(stating);
  if (!src_attrs) co_return std::unexpected(fs_err(src, src_attrs.error()));
  // lstat sees the name itself, so even a dangling link counts as taken.
  auto looking = client->lstat(dst);
  auto there = co_await std::move(looking);
  if (there) co_return std::unexpected(OpErr::failed("EEXIST: " + dst + " already exists"));
  // No such file is the one answer that shows the name is free; another status, or none, ends the
  // copy.
  if (there.error().status != kNoSuchFile) co_return std::unexpected(fs_err(dst, there.error()));
  if (src_attrs->is_dir()) {
    auto copying = copy_tree(client, src, dst, *src_attrs);
    auto copied = co_await std::move(copying);
    if (!copied) co_return std::unexpected(copied.error());
  } else {
    auto copying_file = copy_file_sftp(client, src, dst);
    auto copied_file = co_await std::move(copying_file);
    if (!copied_file) co_return std::unexpected(copied_file.error());
  }
  co_return dst;
}

asio::awaitable<OpResult<bool>> delete_op(std::shared_ptr<Client> client, std::string home, std::string path) {
  const std::string target = normalize(resolve_path(path, home)), top = normalize(home);
  if (target == "/" || target == top) co_return std::unexpected(OpErr::failed("Refusing to delete " + target));
  auto looking = client->lstat(target);
  auto attrs = co_await std::move(looking);
  if (!attrs) co_return std::unexpected(fs_err(target, attrs.error()));
  if (!attrs->is_dir()) {
    auto removing = client->remove(target);
    auto removed = co_await std::move(removing);
    if (!removed) co_return std::unexpected(fs_err(target, removed.error()));
    co_return true;
  }
  // The textual test misses other spellings: with home "/home/u", the target "/home/u/docs/.."
  // passes it, but its canonical form is the home.
  auto resolving = client->realpath(target);
  auto canonical = co_await std::move(resolving);
  if (!canonical) co_return std::unexpected(fs_err(target, canonical.error()));
  const auto c = normalize(*canonical);
  if (c == "/" || c == top) co_return std::unexpected(OpErr::failed("Refusing to delete " + *canonical));
  // A folder goes on the stack unexpanded to be listed, then expanded to be removed, since rmdir
  // needs it empty.
  struct Item {
    std::string path;
    bool expanded;
  };
  std::vector<Item> stack{{target, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.expanded) {
      auto removing_dir = client->rmdir(item.path);
      auto removed_dir = co_await std::move(removing_dir);
      if (!removed_dir) co_return std::unexpected(fs_err(item.path, removed_dir.error()));
      continue;
    }
    // Pushed before the subfolders, so it lies below them. For a with subfolder b: list a, list b,
    // rmdir b, rmdir a.
    stack.push_back({item.path, true});
    auto listing = client->read_dir(item.path);
    auto names = co_await std::move(listing);
    if (!names) co_return std::unexpected(fs_err(item.path, names.error()));
    // read_dir has already taken out "." and "..", so the loop does not step back up the tree.
    for (const auto& n : *names) {
      std::string e = join(item.path, n.name);
      // The entry's own attributes: a link to a folder is removed as a link.
      if (n.attrs.is_dir()) {
        stack.push_back({std::move(e), false});
        continue;
      }
      auto removing_file = client->remove(e);
      auto removed_file = co_await std::move(removing_file);
      if (!removed_file) co_return std::unexpected(fs_err(e, removed_file.error()));
    }
  }
  co_return true;
}

}  // namespace

// A blank name is stopped here because resolve_path would turn it into the home folder. Retry is
// off: a second run could meet the half-made dst of the first and fail on it.
asio::awaitable<std::expected<std::string, std::string>> copy(std::shared_ptr<SshSession> session, std::string from,
                                                             std::string to) {
  if (text::is_blank(from) || text::is_blank(to)) co_return std::unexpected(std::string("Enter a name"));
  Op<std::string> op = [from, to](const SftpHandle& h) { return copy_op(h.client, h.home, from, to); };
  auto running = run<std::string>(session, false, op);
  auto copied = co_await std::move(running);
  co_return copied;
}

// Retry is off because a lost answer may hide a delete that took place, and a repeat would then
// report a missing file.
asio::awaitable<std::expected<void, std::string>> delete_path(std::shared_ptr<SshSession> session,
                                                             std::string path) {
  if (text::is_blank(path)) co_return std::unexpected(std::string("Refusing to delete an empty path"));
  // bool is used instead of void because run moves a value out of the result; the value itself is
  // ignored.
  Op<bool> op = [path](const SftpHandle& h) { return delete_op(h.client, h.home, path); };
  auto running = run<bool>(session, false, op);
  auto deleted = co_await std::move(running);
  if (!deleted) co_return std::unexpected(deleted.error());
  co_return std::expected<void, std::string>{};
}

}  // namespace sshclient::sftp
