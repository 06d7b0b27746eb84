#pragma once
// The file operations of the built-in engine on a session's SFTP channel: path rules, the
// texts of listings, the runner that resets a broken channel and retries what only reads,
// the recursive walk, and copy, delete and whole-file writes.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sshclient/session.hpp"
#include "sshclient/sftp_channel.hpp"

namespace sshclient::sftp {

// The failure of one operation. Transport: the channel itself failed and must be reset;
// Failed: the server answered with a status, bytes could not be moved, or the request was
// refused.
struct OpErr {
  enum class Kind { Failed, Transport };
  Kind kind = Kind::Failed;
  std::string message;
  bool transport() const { return kind == Kind::Transport; }
  static OpErr failed(std::string m) { return {Kind::Failed, std::move(m)}; }
};
template <class T>
using OpResult = std::expected<T, OpErr>;

// The name of a status code in messages ("Failure", "Eof", ...).
std::string status_name(uint32_t code);
// A client failure as the message for a request on `path`.
OpErr fs_err(std::string_view path, const Failure& f);

// Path rules. Remote paths are texts with "/" as the only separator.
std::string resolve_path(std::string_view path, std::string_view home,
                         std::optional<std::string_view> fallback = std::nullopt);
std::string normalize(std::string_view path);
bool is_protected(std::string_view path, std::string_view home);
std::optional<std::string> copy_target_error(std::string_view src, std::string_view dst);
// F + R, with one "/" between them unless F ends with one.
std::string join(std::string_view folder, std::string_view rel);

// Listing texts.
std::string format_permissions(uint32_t permissions);
std::string owner_of(const Attrs& a);

// Runs `op` on the session's SFTP channel: twice at most when `retry` is set. A transport
// failure resets the channel, every time; a status failure keeps it.
template <class T>
using Op = std::function<boost::asio::awaitable<OpResult<T>>(const SftpHandle&)>;

template <class T>
boost::asio::awaitable<std::expected<T, std::string>> run(std::shared_ptr<SshSession> session, bool retry,
                                                          Op<T> op) {
  for (int attempts = retry ? 2 : 1;; ) {
    auto opening = session->sftp();
    auto handle = co_await std::move(opening);
    if (!handle) co_return std::unexpected(handle.error());
    auto running = op(*handle);
    auto done = co_await std::move(running);
    if (done) co_return std::move(*done);
    if (!done.error().transport()) co_return std::unexpected(done.error().message);
    auto resetting = session->reset_sftp();
    co_await std::move(resetting);
    if (--attempts == 0) co_return std::unexpected(done.error().message);
  }
}

// One entry of a recursive listing; `rel` is "/"-joined below the root.
struct WalkEntry {
  std::string rel;
  uint64_t size = 0;
  std::optional<uint64_t> mtime;
  bool is_dir = false;
  bool operator==(const WalkEntry&) const = default;
};
// The entries in bytewise order of `rel`, and how many entries the walk left out (links to
// folders, dangling links, FIFOs, sockets, devices, names that are not UTF-8), so that a move
// built on it never deletes what it never copied.
struct Walk {
  std::vector<WalkEntry> entries;
  uint64_t left_out = 0;
  // The paths below the root of what was left out, and of folders that could not be read, so
  // that nothing is deleted on a view that misses them.
  std::vector<std::string> missed;
};
inline constexpr size_t kWalkLimit = 200000;
// Sorts stably by `rel`, bytewise.
void sort_walk(std::vector<WalkEntry>& entries);

boost::asio::awaitable<OpResult<Walk>> walk(std::shared_ptr<Client> client, std::string root);

// The copy's one buffer: each step hands this much to the pipelined writer.
inline constexpr size_t kCopyBuffer = kMaxChunk;
boost::asio::awaitable<OpResult<void>> copy_file_sftp(std::shared_ptr<Client> client, std::string src,
                                                      std::string dst);
// The target resolved, or the message.
boost::asio::awaitable<std::expected<std::string, std::string>> copy(std::shared_ptr<SshSession> session,
                                                                    std::string from, std::string to);
// Deletes a file or link itself, or a folder with everything in it; refuses the root and the home.
// (`delete` is a keyword.)
boost::asio::awaitable<std::expected<void, std::string>> delete_path(std::shared_ptr<SshSession> session,
                                                                    std::string path);
// Opens with `flags`, writes everything, closes.
boost::asio::awaitable<OpResult<void>> write_file(std::shared_ptr<Client> client, std::string path,
                                                  std::string bytes, uint32_t flags);
// Opens for reading and reads to the end; more than `limit` bytes stop the read with the
// count so far in `over`.
struct ReadAll {
  std::string bytes;
  std::optional<uint64_t> over;
};
boost::asio::awaitable<OpResult<ReadAll>> read_file(std::shared_ptr<Client> client, std::string path,
                                                    uint64_t limit);

}  // namespace sshclient::sftp
