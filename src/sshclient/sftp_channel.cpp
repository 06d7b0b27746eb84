#include "sshclient/sftp_channel.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "sshclient/io.hpp"
#include "sshclient/shell_channel.hpp"

namespace sshclient::sftp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using connect::Woke;

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

std::optional<uint32_t> get_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  in.remove_prefix(4);
  return v;
}

std::optional<std::string> get_string(std::string_view& in) {
  auto n = get_u32(in);
  if (!n || in.size() < *n) return std::nullopt;
  std::string s(in.substr(0, *n));
  in.remove_prefix(*n);
  return s;
}

std::string status_text(std::string_view body) {
  auto code = get_u32(body);
  auto msg = get_string(body);
  if (msg && !msg->empty()) return *msg;
  return "SFTP status " + std::to_string(code.value_or(0));
}

Client::Client(std::shared_ptr<connect::Connection> conn, ssh_channel channel)
    : conn_(std::move(conn)), channel_(channel) {}

Client::~Client() {
  if (!channel_) return;
  // libssh belongs to the strand; the connection stays alive until the channel is gone.
  asio::post(conn_->strand, [conn = conn_, ch = channel_] {
    if (conn->target->disconnected) return;  // the disconnect freed it
    ssh_channel_close(ch);
    ssh_channel_free(ch);
  });
}

bool Client::read_available() {
  if (!broken_ && conn_->target->disconnected) {
    broken_ = true;
    broken_text_ = session::kConnectionClosed;
  }
  if (broken_) return false;
  char buf[32768];
  for (;;) {
    int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
    if (n == SSH_ERROR) {
      broken_ = true;
      broken_text_ = "The SFTP channel failed";
      break;
    }
    if (n <= 0) break;
    inbox_.append(buf, static_cast<size_t>(n));
  }
  // Complete packets to their waiters.
  for (;;) {
    std::string_view in(inbox_);
    auto len = get_u32(in);
    if (!len) break;
    if (*len == 0 || *len > kMaxPacket) {
      broken_ = true;
      broken_text_ = "The SFTP server sent a malformed packet";
      return false;
    }
    if (in.size() < *len) break;
    Packet p;
    p.type = static_cast<uint8_t>(in[0]);
    std::string_view rest = in.substr(1, *len - 1);
    if (p.type == kVersionReply) {
      auto v = get_u32(rest);
      version_ = v.value_or(0);
    } else if (auto id = get_u32(rest)) {
      p.body = std::string(rest);
      replies_[*id] = std::move(p);
    }
    inbox_.erase(0, 4 + *len);
  }
  if (!broken_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))) {
    broken_ = true;
    broken_text_ = "The SFTP channel closed";
  }
  return !broken_;
}

template <class Ready>
asio::awaitable<std::expected<void, std::string>> Client::wait(Ready ready, Clock::time_point deadline) {
  auto& hop = *conn_->target;
  connect::StopSignal stop(hop.strand);
  stop.attach(conn_->closed);
  for (;;) {
    (void)read_available();
    if (ready()) co_return std::expected<void, std::string>{};
    if (broken_) co_return std::unexpected(broken_text_);
    if (Clock::now() >= deadline) co_return std::unexpected(std::string("Timed out waiting for the SFTP server"));
    // Another waiter may take our packet off the socket: look again after a short while.
    auto w = co_await connect::wait_hop(hop, stop, std::min(deadline, Clock::now() + session::kPumpRecheck));
    if (w == Woke::stopped) co_return std::unexpected(std::string(session::kConnectionClosed));
  }
}

asio::awaitable<std::expected<void, std::string>> Client::send(const std::string& packet, Clock::time_point deadline) {
  auto& hop = *conn_->target;
  connect::StopSignal stop(hop.strand);
  stop.attach(conn_->closed);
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
      auto w = co_await connect::wait_hop(hop, stop, deadline);
      if (w == Woke::stopped) co_return std::unexpected(std::string(session::kConnectionClosed));
      if (w == Woke::deadline) co_return std::unexpected(std::string("Timed out waiting for the SFTP server"));
    }
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<uint32_t, std::string>> Client::init(Clock::time_point deadline) {
  std::string pkt;
  put_u32(pkt, 5);
  pkt.push_back(static_cast<char>(kInit));
  put_u32(pkt, kVersion);
  if (auto s = co_await send(pkt, deadline); !s) co_return std::unexpected(s.error());
  if (auto w = co_await wait([&] { return version_.has_value(); }, deadline); !w) co_return std::unexpected(w.error());
  co_return *version_;
}

asio::awaitable<std::expected<Packet, std::string>> Client::request(uint8_t type, std::string payload) {
  const auto deadline = Clock::now() + kRequestLimit;
  const uint32_t id = next_id_++;
  std::string pkt;
  put_u32(pkt, static_cast<uint32_t>(1 + 4 + payload.size()));
  pkt.push_back(static_cast<char>(type));
  put_u32(pkt, id);
  pkt += payload;
  auto self = shared_from_this();
  if (auto s = co_await send(pkt, deadline); !s) co_return std::unexpected(s.error());
  if (auto w = co_await wait([&] { return replies_.contains(id); }, deadline); !w)
    co_return std::unexpected(w.error());
  auto node = replies_.extract(id);
  co_return std::move(node.mapped());
}

asio::awaitable<std::expected<std::string, std::string>> Client::realpath(std::string path) {
  std::string payload;
  put_string(payload, path);
  auto asking = request(kRealpath, std::move(payload));
  auto r = co_await std::move(asking);
  if (!r) co_return std::unexpected(r.error());
  std::string_view body(r->body);
  if (r->type == kStatus) co_return std::unexpected(status_text(body));
  if (r->type != kName) co_return std::unexpected(std::string("unexpected reply to realpath"));
  auto count = get_u32(body);
  if (!count || *count == 0) co_return std::unexpected(std::string("the server answered no name"));
  auto name = get_string(body);
  if (!name) co_return std::unexpected(std::string("the server's answer was malformed"));
  co_return *name;
}

asio::awaitable<void> Client::close() {
  if (!broken_ && !conn_->target->disconnected) {
    ssh_channel_close(channel_);
  }
  broken_ = true;
  broken_text_ = "The SFTP session is closed";
  co_return;
}

}  // namespace sshclient::sftp
