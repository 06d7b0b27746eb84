/*
 * Speaks the SFTP packet protocol over a libssh channel. Each request gets an id and is sent whole
 * while its sender holds the turn; read_available then cuts the incoming bytes into packets and
 * files the replies by id, where waiting coroutines find them. This state belongs to the
 * connection's strand: request, init, close, Reader and Writer hop onto it, while send_request,
 * reply_to, has_reply and drop expect to be there already. init has to finish before other
 * requests. Once broken_ is set, nothing here clears it.
 */
#include "sshclient/sftp_channel.hpp"

#include <algorithm>
#include <bit>

#include <sys/ioctl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sshclient/io.hpp"
#include "sshclient/shell_channel.hpp"

namespace sshclient::sftp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using connect::on_strand;
using connect::Woke;

namespace {
// The client's own descriptions of what went wrong (no status from the server).
constexpr const char* kTimeout = "Timeout";
constexpr const char* kMalformed = "The SFTP server sent a malformed reply";
// The missing status marks a failure of the client or the stream, not an answer from the server;
// fs_err turns it into Transport, which leads to a channel reset.
Failure client_failure(std::string text) { return Failure{std::nullopt, std::move(text)}; }
Failure unexpected_reply() { return client_failure("The SFTP server sent an unexpected reply"); }
}  // namespace

// Most significant byte first, as SFTP requires: 0x01020304 goes out as 01 02 03 04.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_u64(std::string& out, uint64_t v) {
  put_u32(out, static_cast<uint32_t>(v >> 32));
  put_u32(out, static_cast<uint32_t>(v));
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

// Moves in past the number on success and leaves it untouched when fewer than four bytes remain.
// The unsigned cast keeps bytes above 0x7f from being sign-extended.
std::optional<uint32_t> get_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  in.remove_prefix(4);
  return v;
}

std::optional<uint64_t> get_u64(std::string_view& in) {
  auto hi = get_u32(in);
  if (!hi) return std::nullopt;
  auto lo = get_u32(in);
  if (!lo) return std::nullopt;
  return (static_cast<uint64_t>(*hi) << 32) | *lo;
}

// The length is checked against what remains before anything is allocated, so a huge false length
// gives nullopt.
std::optional<std::string> get_string(std::string_view& in) {
  auto n = get_u32(in);
  if (!n || in.size() < *n) return std::nullopt;
  std::string s(in.substr(0, *n));
  in.remove_prefix(*n);
  return s;
}

namespace {
constexpr uint32_t kAttrSize = 0x1, kAttrUidGid = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                   kAttrExtended = 0x80000000u;
}

// Fields come in a fixed order, present only if flagged. The whole block has to be consumed,
// extended pairs included, because the next entry of a name reply follows directly.
std::optional<Attrs> get_attrs(std::string_view& in) {
  auto flags = get_u32(in);
  if (!flags) return std::nullopt;
  Attrs a;
  if (*flags & kAttrSize) {
    a.size = get_u64(in);
    if (!a.size) return std::nullopt;
  }
  if (*flags & kAttrUidGid) {
    // Checking gid is enough: if uid finds fewer than four bytes, it consumes none and gid fails
    // as well.
    a.uid = get_u32(in);
    a.gid = get_u32(in);
    if (!a.gid) return std::nullopt;
  }
  if (*flags & kAttrPermissions) {
    a.permissions = get_u32(in);
    if (!a.permissions) return std::nullopt;
  }
  if (*flags & kAttrTimes) {
    a.atime = get_u32(in);
    a.mtime = get_u32(in);
    if (!a.mtime) return std::nullopt;
  }
  if (*flags & kAttrExtended) {
    auto count = get_u32(in);
    if (!count) return std::nullopt;
    // A false count ends the loop as soon as the bytes run out.
    for (uint32_t i = 0; i < *count; ++i)
      if (!get_string(in) || !get_string(in)) return std::nullopt;
  }
  return a;
}

// uid with gid and atime with mtime share one flag, so a lone half is not sent. Empty attributes
// come out as four zero bytes, which is what open and mkdir send.
void put_attrs(std::string& out, const Attrs& a) {
  uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrTimes;
  put_u32(out, flags);
  if (a.size) put_u64(out, *a.size);
  if (flags & kAttrUidGid) {
    put_u32(out, *a.uid);
    put_u32(out, *a.gid);
  }
  if (a.permissions) put_u32(out, *a.permissions);
  if (flags & kAttrTimes) {
    put_u32(out, *a.atime);
    put_u32(out, *a.mtime);
  }
}

// A reply without a readable text still counts, with an empty message. An Ok status comes through
// here too, so callers have to compare the code.
Failure status_failure(std::string_view body) {
  auto code = get_u32(body);
  if (!code) return client_failure(kMalformed);
  auto msg = get_string(body);
  return Failure{*code, msg.value_or("")};
}

// In "-rw-r--r-- 1 root wheel 512 ..." the third and fourth columns give user "root" and group
// "wheel". With fewer columns or a short first one, a stays as it was.
void owner_from_longname(std::string_view longname, Attrs& a) {
  // Only a long name in the ls form, whose first column is a permission text, is read.
  std::vector<std::string_view> cols;
  size_t i = 0;
  while (cols.size() < 4 && i < longname.size()) {
    while (i < longname.size() && (longname[i] == ' ' || longname[i] == '\t')) ++i;
    size_t b = i;
    while (i < longname.size() && longname[i] != ' ' && longname[i] != '\t') ++i;
    if (i > b) cols.push_back(longname.substr(b, i - b));
  }
  if (cols.size() < 4 || cols[0].size() < 10) return;
  a.user = std::string(cols[2]);
  a.group = std::string(cols[3]);
}

Client::Client(std::shared_ptr<connect::Connection> conn, ssh_channel channel)
    : conn_(std::move(conn)), channel_(channel), stop_(conn_->target->strand) {
  stop_.attach(conn_->closed);
}

// The posted work captures the connection and the channel, not this, because the client is gone by
// the time it runs.
Client::~Client() {
  if (!channel_) return;
  // libssh belongs to the strand; the connection stays alive until the channel is gone.
  asio::post(conn_->strand, [conn = conn_, ch = channel_] {
    if (conn->target->disconnected) return;  // the disconnect freed it
    ssh_channel_close(ch);
    ssh_channel_free(ch);
  });
}

const connect::Strand& Client::strand() const { return conn_->strand; }

// Takes in what has arrived without waiting, hands out complete packets, and returns whether the
// channel is still usable. After a read error, packets already complete are still delivered. A
// disconnect is checked first because it frees the channel.
bool Client::read_available() {
  if (!broken_ && conn_->target->disconnected) {
    broken_ = true;
    broken_text_ = session::kConnectionClosed;
  }
  if (broken_) return false;
  char buf[65536];
  // Rounds that may end empty in a row: more than one packet of the largest kind needs.
  constexpr int kEmptyRounds = 64;
  for (int empty = 0;;) {
    int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
    if (n > 0) inbox_.append(buf, static_cast<size_t>(n));
    if (n == SSH_ERROR) {
      broken_ = true;
      broken_text_ = "The SFTP channel failed";
      break;
    }
    if (n > 0) {
      empty = 0;
      continue;
    }
    if (n < 0 || ++empty > kEmptyRounds) break;
    // libssh reads the socket a few kilobytes at a time and answers nothing while a packet is
    // incomplete: read on while the socket holds more, instead of waiting for a readiness
    // that already passed.
    int queued = 0;
    if (::ioctl(ssh_get_fd(conn_->target->session), FIONREAD, &queued) != 0 || queued <= 0) break;
  }
  // Complete packets to their waiters.
  size_t used = 0;
  for (;;) {
    // The length does not count its own four bytes, so a length of 5 takes 9. used collects them
    // for one erase at the end; an incomplete packet stays in inbox_ for the next call.
    std::string_view in(inbox_);
    in.remove_prefix(used);
    auto len = get_u32(in);
    if (!len) break;
    // A zero length leaves no room for the type byte, and past a false length the next packet's
    // start cannot be found, so the channel is given up.
    if (*len == 0 || *len > kMaxPacket) {
      broken_ = true;
      broken_text_ = "The SFTP server sent a malformed packet";
      return false;
    }
    if (in.size() < *len) break;
    Packet p;
    p.type = static_cast<uint8_t>(in[0]);
    std::string_view rest = in.substr(1, *len - 1);
    // The version reply carries no id. After the number come pairs of extension name and data
    // until the bytes run out; the names alone are kept.
    if (p.type == kVersionReply) {
      auto v = get_u32(rest);
      for (;;) {
        auto name = get_string(rest);
        auto data = name ? get_string(rest) : std::nullopt;
        if (!data) break;
        extensions_.insert(std::move(*name));
      }
      version_ = v.value_or(0);
    } else if (auto id = get_u32(rest)) {
      // The answer to a request given up earlier is thrown away here, and its id forgotten.
      if (dropped_.erase(*id) == 0) {
        p.body = std::string(rest);
        replies_[*id] = std::move(p);
      }
    }
    used += 4 + *len;
  }
  inbox_.erase(0, used);
  // Checked after the packets are filed, so replies that arrived just before the close still reach
  // their waiters.
  if (!broken_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))) {
    broken_ = true;
    broken_text_ = "The SFTP channel closed";
  }
  return !broken_;
}

bool Client::has_reply(uint32_t id) {
  (void)read_available();
  return replies_.contains(id);
}

void Client::take_limits(std::string_view body) {
  (void)get_u64(body);  // the longest packet
  auto read = get_u64(body);
  if (!read || *read == 0) return;  // zero: no limit of the server's own
  // Rounds down to a power of two: a limit of 100000 gives 65536, if kMaxChunk is no smaller. Zero
  // was excluded above because a zero chunk would keep Writer::write looping forever.
  read_chunk_ = static_cast<uint32_t>(std::bit_floor(std::min<uint64_t>(*read, kMaxChunk)));
  auto write = get_u64(body);
  if (!write || *write == 0) return;
  write_chunk_ = static_cast<uint32_t>(std::bit_floor(std::min<uint64_t>(*write, kMaxChunk)));
}

// Waits until ready holds, the channel breaks or the deadline passes. ready is tested before
// broken_, so a reply that came in together with the failure is still used.
template <class Ready>
asio::awaitable<std::expected<void, std::string>> Client::wait(Ready ready, Clock::time_point deadline) {
  auto& hop = *conn_->target;
  for (;;) {
    (void)read_available();
    if (ready()) co_return std::expected<void, std::string>{};
    if (broken_) co_return std::unexpected(broken_text_);
    if (Clock::now() >= deadline) co_return std::unexpected(std::string(kTimeout));
    // Another waiter may take our packet off the socket: look again after a short while.
    auto w = co_await connect::wait_hop(hop, stop_, std::min(deadline, Clock::now() + session::kPumpRecheck));
    if (w == Woke::stopped) co_return std::unexpected(std::string(session::kConnectionClosed));
  }
}

// Holds the turn while it lives and hands it to the next waiting packet when it goes.
class Client::Turn {
 public:
  // Takes over a turn that send has already obtained. Copying is barred because a second
  // destructor would pass the turn on twice.
  explicit Turn(Client& c) : c_(c) {}
  ~Turn() { c_.pass_turn(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  Client& c_;
};

// sending_ stays true during a handover, so a newcomer that runs before the woken waiter joins the
// queue instead of starting a second packet.
void Client::pass_turn() {
  if (turns_.empty()) {
    sending_ = false;
    return;
  }
  // The next waiter wakes owning the turn.
  auto next = std::move(turns_.front());
  turns_.pop_front();
  next->cancel();
}

asio::awaitable<std::expected<void, std::string>> Client::send(const std::string& packet, Clock::time_point deadline) {
  if (sending_) {
    // The timer is set never to expire, so cancel is its wake-up signal; as_tuple delivers that as
    // a value instead of an exception.
    auto wake = std::make_shared<asio::steady_timer>(conn_->strand, Clock::time_point::max());
    turns_.push_back(wake);
    auto [woke] = co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)woke;  // cancelled: handed the turn
  }
  sending_ = true;
  Turn turn(*this);
  auto sending = send_whole(packet, deadline);
  auto sent = co_await std::move(sending);
  co_return sent;
}

// A write may take part of the packet and then suspend, which is why senders need the turn: bytes
// of another packet must not get in between.
asio::awaitable<std::expected<void, std::string>> Client::send_whole(const std::string& packet,
                                                                     Clock::time_point deadline) {
  auto& hop = *conn_->target;
  size_t done = 0;
  while (done < packet.size()) {
    if (hop.disconnected) co_return std::unexpected(std::string(session::kConnectionClosed));
    if (broken_) co_return std::unexpected(broken_text_);
    int n = ssh_channel_write(channel_, packet.data() + done, static_cast<uint32_t>(packet.size() - done));
    if (n < 0) {
      broken_ = true;
      broken_text_ = "The SFTP channel failed";
      co_return std::unexpected(broken_text_);
    }
    done += static_cast<size_t>(n);
    if (done < packet.size()) {
      // The window is full: the server's window adjustments come in with the replies.
      (void)read_available();
      auto w = co_await connect::wait_hop(hop, stop_, std::min(deadline, Clock::now() + session::kPumpRecheck));
      if (w == Woke::stopped) co_return std::unexpected(std::string(session::kConnectionClosed));
      // With nothing sent yet, the stream still stands at a packet border and the channel stays
      // usable.
      if (Clock::now() >= deadline) {
        // Part of a packet is out: whatever followed it would be read as its rest.
        if (done > 0) {
          broken_ = true;
          broken_text_ = "The SFTP channel failed";
        }
        co_return std::unexpected(std::string(kTimeout));
      }
    }
  }
  co_return std::expected<void, std::string>{};
}

// Has to run first, since the handshake opens the protocol. self keeps the client alive while the
// coroutine is suspended. The server's version is returned as received, or as 0 if the reply was
// too short to hold one.
asio::awaitable<std::expected<uint32_t, std::string>> Client::init(Clock::time_point deadline) {
  using R = std::expected<uint32_t, std::string>;
  auto self = shared_from_this();
  co_return co_await on_strand<R>(conn_->strand, [&]() -> asio::awaitable<R> {
    std::string pkt;
    // Length 5 is one type byte and four of version; there is no id, so send_request cannot build
    // this packet.
    put_u32(pkt, 5);
    pkt.push_back(static_cast<char>(kInit));
    put_u32(pkt, kVersion);
    if (auto s = co_await send(pkt, deadline); !s) co_return std::unexpected(s.error());
    if (auto w = co_await wait([&] { return version_.has_value(); }, deadline); !w)
      co_return std::unexpected(w.error());
    if (extensions_.contains("limits@openssh.com")) {
      std::string ask;
      put_string(ask, "limits@openssh.com");
      auto sent = co_await send_request(kExtended, ask);
      if (!sent) co_return std::unexpected(sent.error().message);
      auto limits = co_await reply_to(*sent);
      if (!limits) co_return std::unexpected(limits.error().message);
      // A refusal leaves the sizes every server takes.
      if (limits->type == kExtendedReply) take_limits(limits->body);
    }
    co_return *version_;
  });
}

// Returns once the packet is out, not when it is answered, which lets Reader and Writer keep
// several requests open. The caller then owes the id one reply_to or drop; otherwise its reply
// would stay in replies_.
asio::awaitable<Result<uint32_t>> Client::send_request(uint8_t type, const std::string& payload, std::string_view data) {
  const uint32_t id = next_id_++;
  std::string pkt;
  pkt.reserve(4 + 1 + 4 + payload.size() + data.size());
  // The length counts the type byte and the id: a payload of 8 bytes without data gives 13, and 17
  // bytes go out.
  put_u32(pkt, static_cast<uint32_t>(1 + 4 + payload.size() + data.size()));
  pkt.push_back(static_cast<char>(type));
  put_u32(pkt, id);
  pkt += payload;
  pkt += data;
  if (auto s = co_await send(pkt, Clock::now() + kRequestLimit); !s) co_return std::unexpected(client_failure(s.error()));
  co_return id;
}

// The time limit starts here, not at sending. A wait that fails drops the id itself, so callers
// must not drop it again. A reply is taken out of the map and can be fetched once.
asio::awaitable<Result<Packet>> Client::reply_to(uint32_t id) {
  if (auto w = co_await wait([&] { return replies_.contains(id); }, Clock::now() + kRequestLimit); !w) {
    drop(id);
    co_return std::unexpected(client_failure(w.error()));
  }
  auto node = replies_.extract(id);
  co_return std::move(node.mapped());
}

// A reply already here is erased; otherwise the id is remembered until read_available meets the
// answer. Dropping an id whose reply was already taken would leave it in dropped_.
void Client::drop(uint32_t id) {
  if (replies_.erase(id) == 0) dropped_.insert(id);
}

asio::awaitable<Result<Packet>> Client::request(uint8_t type, std::string payload) {
  auto self = shared_from_this();
  co_return co_await on_strand<Result<Packet>>(conn_->strand, [&]() -> asio::awaitable<Result<Packet>> {
    auto sent = co_await send_request(type, payload);
    if (!sent) co_return std::unexpected(sent.error());
    auto got = co_await reply_to(*sent);
    co_return got;
  });
}

// For requests answered by a bare status. An unreadable one has no code, so it does not compare
// equal to kOk and is returned as a client failure.
asio::awaitable<Result<void>> Client::status_request(uint8_t type, std::string payload) {
  auto asking = request(type, payload);  // copied: see open_shell in session.cpp
  auto r = co_await std::move(asking);
  if (!r) co_return std::unexpected(r.error());
  if (r->type != kStatus) co_return std::unexpected(unexpected_reply());
  auto st = status_failure(r->body);
  if (st.status == kOk) co_return Result<void>{};
  co_return std::unexpected(st);
}

asio::awaitable<Result<Attrs>> Client::attrs_request(uint8_t type, std::string payload) {
  auto asking = request(type, payload);  // copied: see open_shell in session.cpp
  auto r = co_await std::move(asking);
  if (!r) co_return std::unexpected(r.error());
  if (r->type == kStatus) co_return std::unexpected(status_failure(r->body));
  if (r->type != kAttrs) co_return std::unexpected(unexpected_reply());
  std::string_view body(r->body);
  auto a = get_attrs(body);
  if (!a) co_return std::unexpected(client_failure(kMalformed));
  co_return *a;
}

namespace {
std::string one_string(std::string_view s) {
  std::string p;
  put_string(p, s);
  return p;
}
}  // namespace

asio::awaitable<Result<std::string>> Client::realpath(std::string path) {
  auto asking = request(kRealpath, one_string(path));
  auto r = co_await std::move(asking);
  if (!r) co_return std::unexpected(r.error());
  std::string_view body(r->body);
  if (r->type == kStatus) co_return std::unexpected(status_failure(body));
  if (r->type != kName) co_return std::unexpected(unexpected_reply());
  auto count = get_u32(body);
  if (!count || *count == 0) co_return std::unexpected(client_failure("The SFTP server answered no name"));
  auto name = get_string(body);
  if (!name) co_return std::unexpected(client_failure(kMalformed));
  co_return *name;
}

asio::awaitable<Result<Attrs>> Client::stat(std::string path) { return attrs_request(kStat, one_string(path)); }
asio::awaitable<Result<Attrs>> Client::lstat(std::string path) { return attrs_request(kLstat, one_string(path)); }
asio::awaitable<Result<Attrs>> Client::fstat(std::string handle) { return attrs_request(kFstat, one_string(handle)); }

// Sends just the fields set in attrs. This is no coroutine itself: p is moved into the awaitable,
// so nothing refers to this frame after the return, but the client has to live until the await.
asio::awaitable<Result<void>> Client::setstat(std::string path, Attrs attrs) {
  std::string p = one_string(path);
  put_attrs(p, attrs);
  return status_request(kSetstat, std::move(p));
}

asio::awaitable<Result<void>> Client::close_handle(std::string handle) {
  return status_request(kClose, one_string(handle));
}
asio::awaitable<Result<void>> Client::remove(std::string path) { return status_request(kRemove, one_string(path)); }
asio::awaitable<Result<void>> Client::rmdir(std::string path) { return status_request(kRmdir, one_string(path)); }

asio::awaitable<Result<void>> Client::mkdir(std::string path) {
  std::string p = one_string(path);
  put_attrs(p, Attrs{});
  return status_request(kMkdir, std::move(p));
}

asio::awaitable<Result<void>> Client::rename(std::string from, std::string to) {
  std::string p = one_string(from);
  put_string(p, to);
  return status_request(kRename, std::move(p));
}

namespace {
Result<std::string> handle_of(const Result<Packet>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type == kStatus) return std::unexpected(status_failure(r->body));
  if (r->type != kHandle) return std::unexpected(unexpected_reply());
  std::string_view body(r->body);
  auto h = get_string(body);
  if (!h) return std::unexpected(client_failure(kMalformed));
  return *h;
}
}  // namespace

// The caller owns the handle and must pass it to close_handle; Reader and Writer do not close it.
asio::awaitable<Result<std::string>> Client::open(std::string path, uint32_t flags) {
  std::string p = one_string(path);
  put_u32(p, flags);
  put_attrs(p, Attrs{});
  auto opening = request(kOpen, std::move(p));
  auto opened = co_await std::move(opening);
  co_return handle_of(opened);
}

// Opens the folder, asks for names until the server answers Eof, then closes the handle. A failure
// on the way gives an error, not the names read so far.
asio::awaitable<Result<std::vector<Name>>> Client::read_dir(std::string path) {
  auto opening = request(kOpendir, one_string(path));
  auto opened = co_await std::move(opening);
  auto handle = handle_of(opened);
  if (!handle) co_return std::unexpected(handle.error());
  std::vector<Name> out;
  std::optional<Failure> failed;
  for (;;) {
    auto reading = request(kReaddir, one_string(*handle));
    auto r = co_await std::move(reading);
    if (!r) {
      failed = r.error();
      break;
    }
    if (r->type == kStatus) {
      auto st = status_failure(r->body);
      if (st.status != kEof) failed = st;
      break;
    }
    std::string_view body(r->body);
    auto count = r->type == kName ? get_u32(body) : std::nullopt;
    if (!count) {
      failed = unexpected_reply();
      break;
    }
    // Name, long name and attributes follow one another without a frame, so one unreadable field
    // makes the rest of the reply unusable.
    for (uint32_t i = 0; i < *count && !failed; ++i) {
      auto name = get_string(body);
      auto longname = name ? get_string(body) : std::nullopt;
      auto attrs = longname ? get_attrs(body) : std::nullopt;
      if (!attrs) {
        failed = client_failure(kMalformed);
        break;
      }
      if (*name == "." || *name == "..") continue;
      owner_from_longname(*longname, *attrs);
      out.push_back(Name{std::move(*name), std::move(*attrs)});
    }
    if (failed) break;
  }
  // The handle goes in every case; a failure to close after a good listing counts.
  auto closing = close_handle(*handle);
  auto closed = co_await std::move(closing);
  // The listing's own failure comes before that of the close, being the first cause.
  if (failed) co_return std::unexpected(*failed);
  if (!closed) co_return std::unexpected(closed.error());
  co_return out;
}

// Waiters see broken_ at their next look and end with this text. The channel is freed later, by
// the destructor.
asio::awaitable<void> Client::close() {
  auto self = shared_from_this();
  (void)co_await on_strand<bool>(conn_->strand, [&]() -> asio::awaitable<bool> {
    if (!broken_ && !conn_->target->disconnected) ssh_channel_close(channel_);
    broken_ = true;
    broken_text_ = "The SFTP session is closed";
    co_return true;
  });
}

Reader::Reader(std::shared_ptr<Client> client, std::string handle, uint64_t start)
    : client_(std::move(client)), handle_(std::move(handle)), next_(start) {}

Reader::~Reader() { drop_all(); }

// The destructor may run off the strand, so the ids are posted there, with a client reference that
// keeps it alive until then.
void Reader::drop_all() {
  if (asked_.empty()) return;
  std::vector<uint32_t> ids;
  for (const auto& a : asked_) ids.push_back(a.id);
  asked_.clear();
  asio::post(client_->strand(), [c = client_, ids] {
    for (auto id : ids) c->drop(id);
  });
}

// Keeps up to kInFlight reads open at successive offsets and takes their answers in the order
// asked, so a round trip is not paid per chunk. With a chunk of 32768 the offsets run 0, 32768,
// 65536 and on.
asio::awaitable<Result<void>> Reader::fill(size_t want) {
  const uint32_t chunk = client_->read_chunk();
  while (buffer_.size() < want && !eof_) {
    while (asked_.size() < kInFlight) {
      std::string p;
      put_string(p, handle_);
      put_u64(p, next_);
      put_u32(p, chunk);
      auto sent = co_await client_->send_request(kRead, p);
      if (!sent) co_return std::unexpected(sent.error());
      asked_.push_back({*sent, next_, chunk});
      next_ += chunk;
    }
    // With some bytes in hand, an answer still under way is not waited for; the result may then be
    // shorter than want.
    if (!buffer_.empty() && !client_->has_reply(asked_.front().id)) break;
    // Taken off the queue before the wait, because reply_to drops a failed id itself and the
    // cleanup must not drop it twice.
    const Ask head = asked_.front();
    asked_.pop_front();
    auto got = co_await client_->reply_to(head.id);
    if (!got) co_return std::unexpected(got.error());
    if (got->type == kStatus) {
      auto st = status_failure(got->body);
      if (st.status != kEof) co_return std::unexpected(st);
      eof_ = true;
      break;
    }
    if (got->type != kData) co_return std::unexpected(unexpected_reply());
    std::string_view body(got->body);
    auto size = get_u32(body);
    if (!size || *size > body.size() || *size > head.len) co_return std::unexpected(client_failure(kMalformed));
    if (buffer_.empty() && body.size() == *size) {
      got->body.erase(0, 4);  // the data alone, kept without a copy
      // body viewed the text swapped away here, so from this point on size alone may be used.
      buffer_.swap(got->body);
    } else {
      buffer_.append(body.substr(0, *size));
    }
    if (*size < head.len) {
      // A short answer: what was asked after it starts at the wrong place. Ask again from here.
      for (const auto& a : asked_) client_->drop(a.id);
      asked_.clear();
      // If 32768 bytes were asked at 0 and 1000 came, the next request starts at 1000. At the end
      // of the file that request brings Eof.
      next_ = head.offset + *size;
    }
  }
  co_return Result<void>{};
}

// Gives between one byte and max, and empty text at the end of the file; a max of 0 also gives
// empty text. What goes beyond max stays in buffer_ for the next call.
asio::awaitable<Result<std::string>> Reader::read(size_t max) {
  auto client = client_;
  co_return co_await on_strand<Result<std::string>>(client->strand(), [&]() -> asio::awaitable<Result<std::string>> {
    auto filling = fill(std::max<size_t>(max, 1));
    auto filled = co_await std::move(filling);
    if (!filled) {
      for (const auto& a : asked_) client_->drop(a.id);
      asked_.clear();
      co_return std::unexpected(filled.error());
    }
    std::string out;
    if (max >= buffer_.size()) {
      out.swap(buffer_);
    } else {
      out = buffer_.substr(0, max);
      buffer_.erase(0, max);
    }
    co_return out;
  });
}

// offset_ is where the next request writes; acked_ is the end of what the server has confirmed.
// The handle remains the caller's.
Writer::Writer(std::shared_ptr<Client> client, std::string handle, uint64_t start)
    : client_(std::move(client)), handle_(std::move(handle)), offset_(start), acked_(start) {}

// Bytes still in pending_ are not sent here; finish has to be called for them.
Writer::~Writer() {
  if (asked_.empty()) return;
  asio::post(client_->strand(), [c = client_, ids = asked_] {
    for (auto id : ids) c->drop(id);
  });
}

// Needs an open request. asked_ and ends_ are popped together to stay in step, and acked_ moves on
// success alone, so the bytes up to it are confirmed.
asio::awaitable<Result<void>> Writer::settle_one() {
  const uint32_t id = asked_.front();
  asked_.pop_front();
  const uint64_t end = ends_.front();
  ends_.pop_front();
  auto got = co_await client_->reply_to(id);
  if (!got) co_return std::unexpected(got.error());
  if (got->type != kStatus) co_return std::unexpected(unexpected_reply());
  auto st = status_failure(got->body);
  if (st.status != kOk) co_return std::unexpected(st);
  // Answers come in order; after a failure nothing later counts.
  acked_ = end;
  co_return Result<void>{};
}

// Sends the first n bytes of pending_. With kInFlight requests open it first waits for the oldest,
// so an earlier write's failure can surface here.
asio::awaitable<Result<void>> Writer::issue(size_t n) {
  if (asked_.size() >= kInFlight) {
    auto settling = settle_one();
    auto settled = co_await std::move(settling);
    if (!settled) co_return settled;
  }
  std::string p;
  put_string(p, handle_);
  put_u64(p, offset_);
  put_u32(p, static_cast<uint32_t>(n));
  // A view into pending_, which is therefore cut only after the send.
  const std::string_view data = std::string_view(pending_).substr(0, n);
  auto sent = co_await client_->send_request(kWrite, p, data);
  if (!sent) co_return std::unexpected(sent.error());
  asked_.push_back(*sent);
  offset_ += n;
  ends_.push_back(offset_);
  pending_.erase(0, n);
  co_return Result<void>{};
}

// Sends full chunks and holds the rest back: with a chunk of 32768, 70000 bytes make two requests
// and leave 4464 in pending_. Success here does not mean that the server has stored the bytes.
asio::awaitable<Result<void>> Writer::write(std::string bytes) {
  auto client = client_;
  co_return co_await on_strand<Result<void>>(client->strand(), [&]() -> asio::awaitable<Result<void>> {
    if (pending_.empty()) pending_.swap(bytes);
    else pending_ += bytes;
    const size_t chunk = client_->write_chunk();
    while (pending_.size() >= chunk) {
      auto issuing = issue(chunk);
      auto issued = co_await std::move(issuing);
      if (!issued) {
        for (auto id : asked_) client_->drop(id);
        asked_.clear();
        ends_.clear();
        co_return issued;
      }
    }
    co_return Result<void>{};
  });
}

asio::awaitable<Result<void>> Writer::issue_pending() {
  Result<void> outcome{};
  while (outcome && !pending_.empty()) {
    auto issuing = issue(std::min<size_t>(client_->write_chunk(), pending_.size()));
    outcome = co_await std::move(issuing);
  }
  co_return outcome;
}

// Sends the held-back bytes but leaves their answers to later calls.
asio::awaitable<Result<void>> Writer::push() {
  // Writes run one after another, so what they left is known here: nothing held back needs
  // no trip to the strand.
  if (pending_.empty()) co_return Result<void>{};
  auto client = client_;
  co_return co_await on_strand<Result<void>>(client->strand(), [&]() -> asio::awaitable<Result<void>> {
    auto issuing = issue_pending();
    co_return co_await std::move(issuing);
  });
}

// Sends the rest and waits for the open answers, so success means that the server accepted the
// writes. After a failure the remaining ids are dropped.
asio::awaitable<Result<void>> Writer::finish() {
  auto client = client_;
  co_return co_await on_strand<Result<void>>(client->strand(), [&]() -> asio::awaitable<Result<void>> {
    auto issuing = issue_pending();
    Result<void> outcome = co_await std::move(issuing);
    while (outcome && !asked_.empty()) {
      auto settling = settle_one();
      outcome = co_await std::move(settling);
    }
    for (auto id : asked_) client_->drop(id);
    asked_.clear();
    ends_.clear();
    co_return outcome;
  });
}

}  // namespace sshclient::sftp
