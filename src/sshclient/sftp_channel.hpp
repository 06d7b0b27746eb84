#pragma once
// An SFTP (version 3) client over one session channel of a connection, driven on the
// connection's strand like everything else that touches libssh: requests carry ids, any
// number may be in flight, and whoever waits reads the channel for everyone. libssh's own
// SFTP calls block inside libssh, which would stall the tunnels that share the strand.
//
// Every public call may come from any thread: it hops onto the strand itself. Reading and
// writing an open file go through Reader and Writer, which keep several requests in flight;
// one request at a time is many times slower than OpenSSH's own client.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <libssh/libssh.h>

#include "sshclient/connect.hpp"

namespace sshclient::sftp {

inline constexpr uint32_t kVersion = 3;
inline constexpr auto kRequestLimit = std::chrono::seconds(30);
inline constexpr uint32_t kMaxPacket = 256 * 1024 + 1024;
// Pipelining of file data: requests of kChunk bytes, kInFlight of them at once. Every server
// takes kChunk; one that states larger limits (limits@openssh.com) gets reads and writes of
// the largest power of two within each, up to kMaxChunk.
inline constexpr uint32_t kChunk = 32 * 1024;
inline constexpr uint32_t kMaxChunk = 128 * 1024;
inline constexpr size_t kInFlight = 16;

inline constexpr uint8_t kInit = 1, kVersionReply = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6,
                         kLstat = 7, kFstat = 8, kSetstat = 9, kOpendir = 11, kReaddir = 12, kRemove = 13,
                         kMkdir = 14, kRmdir = 15, kRealpath = 16, kStat = 17, kRename = 18, kStatus = 101,
                         kHandle = 102, kData = 103, kName = 104, kAttrs = 105, kExtended = 200,
                         kExtendedReply = 201;

// Status codes of the protocol.
inline constexpr uint32_t kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4;

// Open flags.
inline constexpr uint32_t kOpenRead = 0x01, kOpenWrite = 0x02, kOpenAppend = 0x04, kOpenCreate = 0x08,
                          kOpenTruncate = 0x10, kOpenExclusive = 0x20;

// File type bits of `permissions`.
inline constexpr uint32_t kTypeMask = 0170000, kTypeDir = 0040000, kTypeFile = 0100000, kTypeLink = 0120000;

struct Attrs {
  std::optional<uint64_t> size;
  std::optional<uint32_t> uid, gid;
  std::optional<std::string> user, group;  // from a listing's long name only
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> atime, mtime;

  uint32_t type() const { return permissions ? *permissions & kTypeMask : 0; }
  bool is_dir() const { return permissions && type() == kTypeDir; }
  bool is_file() const { return permissions && type() == kTypeFile; }
};

// One entry of a folder listing; the name is the server's bytes.
struct Name {
  std::string name;
  Attrs attrs;
};

// A failed request: the server's status reply (`status` set), or the client's own failure
// (time-out, broken channel, malformed reply: no status).
struct Failure {
  std::optional<uint32_t> status;
  std::string message;
};
template <class T>
using Result = std::expected<T, Failure>;

struct Packet {
  uint8_t type = 0;
  std::string body;  // after the request id
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Takes the channel, whose "sftp" subsystem is already running.
  Client(std::shared_ptr<connect::Connection> conn, ssh_channel channel);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The version exchange and the server's limits when it states them; the server's version,
  // or the failure text.
  boost::asio::awaitable<std::expected<uint32_t, std::string>> init(std::chrono::steady_clock::time_point deadline);
  // The data of one READ and one WRITE request.
  uint32_t read_chunk() const { return read_chunk_; }
  uint32_t write_chunk() const { return write_chunk_; }
  // One request and its reply, within kRequestLimit.
  boost::asio::awaitable<Result<Packet>> request(uint8_t type, std::string payload);

  // The canonical form of a path: the first name of the server's answer.
  boost::asio::awaitable<Result<std::string>> realpath(std::string path);
  boost::asio::awaitable<Result<Attrs>> stat(std::string path);   // links followed
  boost::asio::awaitable<Result<Attrs>> lstat(std::string path);  // the entry itself
  boost::asio::awaitable<Result<Attrs>> fstat(std::string handle);
  boost::asio::awaitable<Result<void>> setstat(std::string path, Attrs attrs);
  // A file handle.
  boost::asio::awaitable<Result<std::string>> open(std::string path, uint32_t flags);
  boost::asio::awaitable<Result<void>> close_handle(std::string handle);
  // The whole folder: opened, read to its end and closed; "." and ".." are left out.
  boost::asio::awaitable<Result<std::vector<Name>>> read_dir(std::string path);
  boost::asio::awaitable<Result<void>> remove(std::string path);
  boost::asio::awaitable<Result<void>> mkdir(std::string path);
  boost::asio::awaitable<Result<void>> rmdir(std::string path);
  // The protocol's own rename, which refuses an existing target.
  boost::asio::awaitable<Result<void>> rename(std::string from, std::string to);

  // Ends the SFTP session by closing its channel; never fails.
  boost::asio::awaitable<void> close();
  // The channel has failed or ended: the cache should open a fresh one.
  bool broken() const { return broken_; }

  const connect::Strand& strand() const;

 private:
  friend class Reader;
  friend class Writer;
  bool read_available();
  // On the strand: whether the reply to `id` is here, after reading what has come.
  bool has_reply(uint32_t id);
  void take_limits(std::string_view body);
  // One whole packet: it holds the channel's turn to send until its last byte is written.
  boost::asio::awaitable<std::expected<void, std::string>> send(const std::string& packet,
                                                               std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<std::expected<void, std::string>> send_whole(const std::string& packet,
                                                                     std::chrono::steady_clock::time_point deadline);
  class Turn;
  void pass_turn();
  template <class Ready>
  boost::asio::awaitable<std::expected<void, std::string>> wait(Ready ready, std::chrono::steady_clock::time_point deadline);
  // On the strand: sends one request and answers its id; `data` follows the payload (a write's
  // bytes, copied once, into the packet).
  boost::asio::awaitable<Result<uint32_t>> send_request(uint8_t type, const std::string& payload,
                                                        std::string_view data = {});
  // On the strand: the reply to `id`.
  boost::asio::awaitable<Result<Packet>> reply_to(uint32_t id);
  // Replies that nobody waits for any more are thrown away when they come.
  void drop(uint32_t id);
  boost::asio::awaitable<Result<void>> status_request(uint8_t type, std::string payload);
  boost::asio::awaitable<Result<Attrs>> attrs_request(uint8_t type, std::string payload);

  std::shared_ptr<connect::Connection> conn_;
  ssh_channel channel_;
  // Fires when the session closes; one for every wait of this client.
  connect::StopSignal stop_;
  std::string inbox_;
  // A packet that waits for the server's window keeps the turn, so that no other packet is
  // written into the middle of it; the others wait in order, each on its own timer.
  bool sending_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> turns_;
  std::map<uint32_t, Packet> replies_;
  std::set<uint32_t> dropped_;
  std::optional<uint32_t> version_;
  std::set<std::string> extensions_;  // the names the server's version reply lists
  uint32_t read_chunk_ = kChunk, write_chunk_ = kChunk;
  uint32_t next_id_ = 1;
  bool broken_ = false;
  std::string broken_text_;
};

// Reads an open file from `start` with several READ requests in flight. One reader is used
// by one task at a time.
class Reader {
 public:
  Reader(std::shared_ptr<Client> client, std::string handle, uint64_t start = 0);
  ~Reader();
  // Up to `max` bytes; an empty text at the end of the file.
  boost::asio::awaitable<Result<std::string>> read(size_t max);

 private:
  struct Ask {
    uint32_t id;
    uint64_t offset;
    uint32_t len;
  };
  // Until `want` bytes are held or the end is reached; with some held it stops rather than
  // wait for a reply that has not come yet.
  boost::asio::awaitable<Result<void>> fill(size_t want);
  void drop_all();
  std::shared_ptr<Client> client_;
  std::string handle_;
  std::deque<Ask> asked_;
  std::string buffer_;
  uint64_t next_ = 0;
  bool eof_ = false;
};

// Writes an open file from `start` with several WRITE requests in flight.
class Writer {
 public:
  Writer(std::shared_ptr<Client> client, std::string handle, uint64_t start = 0);
  ~Writer();
  // Takes the bytes; the first failure of an earlier request may surface here.
  boost::asio::awaitable<Result<void>> write(std::string bytes);
  // Sends what is held back for a full request, without waiting for the answers.
  boost::asio::awaitable<Result<void>> push();
  // Sends what is left and waits for every answer.
  boost::asio::awaitable<Result<void>> finish();
  // Where the file is known whole: every write below it was answered OK.
  uint64_t acknowledged() const { return acked_; }

 private:
  boost::asio::awaitable<Result<void>> issue(size_t n);
  boost::asio::awaitable<Result<void>> issue_pending();
  boost::asio::awaitable<Result<void>> settle_one();
  std::shared_ptr<Client> client_;
  std::string handle_;
  std::deque<uint32_t> asked_;
  std::deque<uint64_t> ends_;  // where each request of asked_ ends
  std::string pending_;
  uint64_t offset_ = 0;
  uint64_t acked_ = 0;
};

// Wire helpers, exposed for the file commands that build on the client.
void put_u32(std::string& out, uint32_t v);
void put_u64(std::string& out, uint64_t v);
void put_string(std::string& out, std::string_view s);
std::optional<uint32_t> get_u32(std::string_view& in);
std::optional<uint64_t> get_u64(std::string_view& in);
std::optional<std::string> get_string(std::string_view& in);
std::optional<Attrs> get_attrs(std::string_view& in);
void put_attrs(std::string& out, const Attrs& a);  // size, ids, permissions and times
// The status code and message of a STATUS reply body.
Failure status_failure(std::string_view body);
// The user and group columns of a listing's long name ("-rw-r--r-- 1 ann staff ...").
void owner_from_longname(std::string_view longname, Attrs& a);

}  // namespace sshclient::sftp
