// list_remote_directory, read_remote_file, save_remote_file and write_remote_bytes: the choice
// of back end, the SFTP operations of the built-in engine, and the OpenSSH engine's scripts.
#include <nlohmann/json.hpp>

#include "base/blocking.hpp"
#include "base/text.hpp"
#include "remote_fs.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "ssh.hpp"
#include "sshclient/sftp.hpp"
#include "sshclient/wire.hpp"
#include "state.hpp"

namespace remote_fs {

namespace asio = boost::asio;
namespace sftp = sshclient::sftp;
using sftp::OpErr;
using sftp::OpResult;

namespace {

// The SFTP operations, each given the channel and the SFTP home.

asio::awaitable<OpResult<DirectoryListing>> sftp_list(std::shared_ptr<sftp::Client> client, std::string home,
                                                     std::string dir_path, std::optional<std::string> start) {
  // The view points into `start`, a by-value parameter kept in the coroutine frame, so it stays
  // valid while the path is resolved.
  const auto fallback = start ? std::optional<std::string_view>(*start) : std::nullopt;
  const std::string p = sftp::resolve_path(dir_path, home, fallback);
  auto resolving = client->realpath(p);
  auto canonical = co_await std::move(resolving);
  if (!canonical) co_return std::unexpected(sftp::fs_err(p, canonical.error()));
  // `c` keeps the server's own bytes for further requests, while `out.path` is the cleaned text
  // for the page. Sending the cleaned form back would miss a folder whose name is not UTF-8.
  const std::string c = *canonical;
  auto listing = client->read_dir(c);
  auto names = co_await std::move(listing);
  if (!names) co_return std::unexpected(sftp::fs_err(c, names.error()));
  DirectoryListing out;
  // The listing ends up in an nlohmann::json value, whose dump() throws on invalid UTF-8 by
  // default, so server text is converted before it is stored.
  out.path = text::lossy_utf8(c);
  for (const auto& n : *names) {
    RemoteFileItem item;
    // Names are the server's bytes: shown with U+FFFD where they are not UTF-8.
    item.name = text::lossy_utf8(n.name);
    item.path = join_remote(out.path, item.name);
    const auto& a = n.attrs;
    if (a.type() == sftp::kTypeLink) {
      // The directory entry describes the link itself, so a stat, which follows it, decides
      // whether it opens as a folder. A dangling link makes only this stat fail: the item is then
      // listed as a non-directory and the listing goes on. The size, permissions and time below
      // remain those of the link. Each link costs one more round trip, made one after another.
      auto following = client->stat(join_remote(c, n.name));
      auto target = co_await std::move(following);
      item.is_directory = target && target->is_dir();
    } else {
      item.is_directory = a.is_dir();
    }
    // SFTP attributes are optional. A missing size or mode reads as 0, and a missing time leaves
    // both time fields at their defaults.
    item.size = a.size.value_or(0);
    item.permissions = sftp::format_permissions(a.permissions.value_or(0));
    if (a.mtime) {
      item.mtime = *a.mtime;
      item.modified = format_unix_time(*a.mtime);
    }
    item.owner = text::lossy_utf8(sftp::owner_of(a));
    // A folder named "conf.d" gets no extension, since the dot says nothing about its type.
    if (!item.is_directory) item.extension = extension_of(item.name);
    out.items.push_back(std::move(item));
  }
  sort_items(out.items);
  // Because the path was made canonical by realpath, a request for a relative folder still gets a
  // real parent.
  out.parent = parent_of_remote(out.path);
  co_return out;
}

// Reads a remote text file for editing: stat first, then a bounded read, then the text check. The
// size is tested twice because the stat is only the server's word at one moment.
asio::awaitable<OpResult<std::string>> sftp_read(std::shared_ptr<sftp::Client> client, std::string home,
                                                 std::string file_path) {
  const std::string p = sftp::resolve_path(file_path, home);
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  if (!attrs) co_return std::unexpected(sftp::fs_err(p, attrs.error()));
  // Stat follows links, so a link to a regular file passes. Other kinds are turned away before the
  // open, as reading a FIFO, for example, could wait forever.
  if (!attrs->is_file()) co_return std::unexpected(OpErr::failed(p + " is not a regular file"));
  // A missing size counts as 0 and passes here. The dereference is therefore reached only when the
  // size is present, and the bounded read below covers the other case.
  if (attrs->size.value_or(0) > kEditLimit) co_return std::unexpected(OpErr::failed(too_large(*attrs->size)));
  auto reading = sftp::read_file(client, p, kEditLimit);
  auto all = co_await std::move(reading);
  if (!all) co_return std::unexpected(all.error());
  // Catches a file that grew after the stat, or one whose reported size was missing or too small,
  // as with /proc files that report 0.
  if (all->over) co_return std::unexpected(OpErr::failed(too_large(*all->over)));
  auto checked = check_text(all->bytes);
  if (!checked) co_return std::unexpected(OpErr::failed(checked.error()));
  co_return std::move(*checked);
}

// Creates or replaces a file with the given content and returns the number of bytes. The shared
// pointer in the coroutine frame keeps the content alive while the write is suspended.
asio::awaitable<OpResult<uint64_t>> sftp_save(std::shared_ptr<sftp::Client> client, std::string home,
                                              std::string file_path, std::shared_ptr<const std::string> content) {
  const std::string p = sftp::resolve_path(file_path, home);
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  // A failed stat is not an error here, since the file may simply not exist yet. If the path is
  // truly unusable, the write below reports it.
  if (attrs && attrs->is_dir()) co_return std::unexpected(OpErr::failed(p + " is a directory"));
  auto writing = sftp::write_file(client, p, *content, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  auto wrote = co_await std::move(writing);
  if (!wrote) co_return std::unexpected(wrote.error());
  co_return content->size();
}

asio::awaitable<OpResult<std::string>> sftp_write_bytes(std::shared_ptr<sftp::Client> client, std::string home,
                                                        std::string remote_path,
                                                        std::shared_ptr<const std::string> bytes, bool overwrite) {
  const std::string p = sftp::resolve_path(remote_path, home);
  const std::string exists = "EEXIST: " + p + " already exists";
  auto stating = client->stat(p);
  auto attrs = co_await std::move(stating);
  // Only "no such file" means the name is free. Other errors, such as a denied permission, end the
  // call instead of being taken for absence.
  if (!attrs && attrs.error().status != sftp::kNoSuchFile) co_return std::unexpected(sftp::fs_err(p, attrs.error()));
  if (attrs && attrs->is_dir()) co_return std::unexpected(OpErr::failed(p + " is a directory"));
  if (attrs && !overwrite) co_return std::unexpected(OpErr::failed(exists));
  // Without overwrite the flags are write, create and exclusive, so the server itself refuses a
  // file that appeared after the stat. With overwrite, truncate takes the place of exclusive, so
  // old content longer than the new leaves no tail.
  const uint32_t flags = sftp::kOpenWrite | sftp::kOpenCreate | (overwrite ? sftp::kOpenTruncate : sftp::kOpenExclusive);
  auto writing = sftp::write_file(client, p, *bytes, flags);
  auto wrote = co_await std::move(writing);
  // A transport failure skips the second look and is returned as it is, since the channel may no
  // longer answer.
  if (!wrote && !overwrite && !wrote.error().transport()) {
    // Something appeared meanwhile (a dangling link counts): the exclusive create refused it.
    auto looking = client->lstat(p);
    auto there = co_await std::move(looking);
    if (there) co_return std::unexpected(OpErr::failed(exists));
  }
  if (!wrote) co_return std::unexpected(wrote.error());
  // The answer is the path as the caller wrote it, not the resolved `p`.
  co_return remote_path;
}

// The OpenSSH engine: one script per command, no retries.

std::expected<DirectoryListing, std::string> openssh_list(const HostConnectionInfo& info, const std::string& dir) {
  // An empty path or "." stands for the start folder. With a start folder of "/srv", a request for
  // " . " is trimmed to "." and becomes "/srv". If the start folder is unset, blank or itself ".",
  // the argument becomes "~".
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

std::expected<std::string, std::string> openssh_read(const HostConnectionInfo& info, const std::string& path) {
  // The limit goes to the script as decimal text, and the output passes the same check_text as an
  // SFTP read, so both engines accept the same content.
  auto out = ssh::run_batch(info, ssh::remote_sh(kReadScript, {path, std::to_string(kEditLimit)}));
  if (!out) return std::unexpected(out.error());
  return check_text(*out);
}

std::expected<void, std::string> openssh_write(const HostConnectionInfo& info, const std::string& path,
                                               const std::string& bytes, bool overwrite) {
  // The content is handed to run_batch separately from the script's arguments, which carry only
  // the path and "1" or "0" for overwrite.
  auto out = ssh::run_batch(info, ssh::remote_sh(kWriteScript, {path, overwrite ? "1" : "0"}), bytes);
  if (!out) return std::unexpected(out.error());
  return {};
}

// The session's back end: the built-in session, or a copy of its host record.
struct Backend {
  // connection() fills one of the two fields, and callers test this one first. Shared ownership
  // keeps the session object alive across suspensions, even if the registry drops its entry
  // meanwhile.
  std::shared_ptr<sshclient::SshSession> session;
  // The blocking job reads this copy, so it needs no registry lock while it works.
  std::shared_ptr<const HostConnectionInfo> info;
};

// Local and OpenSSH sessions both come back as a host record, and callers tell them apart later
// with is_local(). A new kind added to the variant needs its own branch, because the final
// std::get throws for anything but Local.
std::expected<Backend, std::string> connection(shell::App& app, const std::string& session_id) {
  auto found = conn::lookup(app.state<AppState>(), session_id);
  if (!found) return std::unexpected(found.error());
  if (auto* b = std::get_if<conn::Builtin>(&*found)) return Backend{b->session, nullptr};
  if (auto* o = std::get_if<conn::OpenSsh>(&*found)) return Backend{nullptr, std::make_shared<const HostConnectionInfo>(o->info)};
  auto& l = std::get<conn::Local>(*found);
  return Backend{nullptr, std::make_shared<const HostConnectionInfo>(l.info)};
}

// The view points into `info`, so the record must outlive it. The blocking jobs ensure this by
// capturing the shared pointer.
std::optional<std::string_view> start_of(const HostConnectionInfo& info) {
  return info.start_dir ? std::optional<std::string_view>(*info.start_dir) : std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<DirectoryListing, std::string>> list_directory(shell::App& app, std::string session_id,
                                                                            std::string dir_path) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  if (auto session = backend->session) {
    // The lambda is not itself a coroutine. It calls one whose parameters are taken by value, so
    // the started operation owns its copies and does not depend on the captures. The captures are
    // copied, not moved, so the lambda can be called again with the same arguments.
    sftp::Op<DirectoryListing> op = [dir_path, start = session->start_folder()](const sshclient::SftpHandle& h) {
      return sftp_list(h.client, h.home, dir_path, start);
    };
    // The flag is true for the two operations that only read and false for the two that change
    // files on the server.
    auto running = sftp::run<DirectoryListing>(session, true, op);
    auto listed = co_await std::move(running);
    co_return listed;
  }
  // Disk access and the ssh batch run block their thread, so they go to the blocking pool while
  // this coroutine is suspended. The job holds copies of all it needs.
  auto job = shell::run_blocking(app.runtime().blocking(), [info = backend->info, dir_path] {
    return info->is_local() ? list_local(dir_path, start_of(*info)) : openssh_list(*info, dir_path);
  });
  auto done = co_await std::move(job);
  co_return done;
}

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
  // One shared buffer serves either engine, so copying the lambda copies a pointer and not the
  // file's content.
  auto bytes = std::make_shared<const std::string>(content);
  if (auto session = backend->session) {
    sftp::Op<uint64_t> op = [file_path, bytes](const sshclient::SftpHandle& h) {
      return sftp_save(h.client, h.home, file_path, bytes);
    };
    auto running = sftp::run<uint64_t>(session, false, op);
    auto saved = co_await std::move(running);
    co_return saved;
  }
  auto job = shell::run_blocking(app.runtime().blocking(),
                                 [info = backend->info, file_path, bytes]() -> std::expected<uint64_t, std::string> {
                                   if (info->is_local()) return save_local(file_path, *bytes);
                                   // Saving means replacing, hence the fixed true for overwrite.
                                   if (auto w = openssh_write(*info, file_path, *bytes, true); !w)
                                     return std::unexpected(w.error());
                                   // The script run yields no count, so the buffer's size is the
                                   // answer. It counts bytes, not characters: "é" and a newline
                                   // make 3 in UTF-8.
                                   return bytes->size();
                                 });
  auto done = co_await std::move(job);
  co_return done;
}

asio::awaitable<std::expected<std::string, std::string>> write_bytes(shell::App& app, std::string session_id,
                                                                    std::string remote_path, std::string data_base64,
                                                                    bool overwrite) {
  auto backend = connection(app, session_id);
  if (!backend) co_return std::unexpected(backend.error());
  // Decoding comes before any back end is used, so malformed data leaves the target untouched. For
  // example, "TWE=" gives the two bytes "Ma", while "TWE" without its padding is refused.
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

std::expected<std::optional<PathInfo>, std::string> openssh_stat(const HostConnectionInfo& info,
                                                                 const std::string& path) {
  // A failed run is the outer error, which leaves the inner optional to the parser. The parser
  // gets the raw output, without the UTF-8 replacement used for listings.
  auto out = ssh::run_batch(info, ssh::remote_sh(kStatScript, {path}));
  if (!out) return std::unexpected(out.error());
  return read_stat_output(*out, path);
}

namespace {

struct ListArgs {
  std::string session_id, dir_path;
  // Pairs each JSON key with its member. The key strings are the contract with the page: a member
  // can be renamed freely, but changing a key breaks its callers.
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
  // Optional, so the page may leave it out. write_command then reads it as false, and an existing
  // file is not replaced.
  std::optional<bool> overwrite;
  static constexpr auto fields() {
    return std::tuple{shell::arg("sessionId", &WriteArgs::session_id),
                      shell::arg("remotePath", &WriteArgs::remote_path),
                      shell::arg("dataBase64", &WriteArgs::data_base64),
                      shell::arg("overwrite", &WriteArgs::overwrite)};
  }
};

// Turns a result into the command's answer. A new result type needs a conversion to
// nlohmann::json, which DirectoryListing also relies on.
template <class T>
shell::CommandResult to_answer(const std::expected<T, std::string>& r) {
  if (!r) return shell::command_error(r.error());
  return nlohmann::json(*r);
}

// The arguments are taken by value because the handler receives only a reference, which need not
// last past the first suspension. The application is held by reference and must outlive the
// running command.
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

// Binds the page's command names to the coroutines above. The name must also be permitted by the
// application's authority: App checks it before dispatch and answers 403 otherwise, so registering
// a new command here is not enough.
void register_commands(shell::Registrar& r) {
  r.async<ListArgs>("list_remote_directory", [](shell::CommandCall& c, ListArgs& a) { return list_command(c.app, a); });
  r.async<ReadArgs>("read_remote_file", [](shell::CommandCall& c, ReadArgs& a) { return read_command(c.app, a); });
  r.async<SaveArgs>("save_remote_file", [](shell::CommandCall& c, SaveArgs& a) { return save_command(c.app, a); });
  r.async<WriteArgs>("write_remote_bytes",
                     [](shell::CommandCall& c, WriteArgs& a) { return write_command(c.app, a); });
}

}  // namespace remote_fs
