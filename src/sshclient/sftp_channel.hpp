#pragma once
// An SFTP (version 3) client over one session channel of a connection, driven on the
// connection's strand like everything else that touches libssh: requests carry ids, any
// number may be in flight, and whoever waits reads the channel for everyone. libssh's own
// SFTP calls block inside libssh, which would stall the tunnels that share the strand.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <libssh/libssh.h>

#include "sshclient/connect.hpp"

namespace sshclient::sftp {

inline constexpr uint32_t kVersion = 3;
inline constexpr auto kRequestLimit = std::chrono::seconds(30);
inline constexpr uint32_t kMaxPacket = 256 * 1024 + 1024;

// Packet types used so far.
inline constexpr uint8_t kInit = 1, kVersionReply = 2, kRealpath = 16, kStatus = 101, kName = 104;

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

  // The version exchange; the server's version, or the failure text.
  boost::asio::awaitable<std::expected<uint32_t, std::string>> init(std::chrono::steady_clock::time_point deadline);
  // One request and its reply, within kRequestLimit.
  boost::asio::awaitable<std::expected<Packet, std::string>> request(uint8_t type, std::string payload);
  // The canonical form of a path: the first name of the server's answer.
  boost::asio::awaitable<std::expected<std::string, std::string>> realpath(std::string path);
  // Ends the SFTP session by closing its channel; never fails.
  boost::asio::awaitable<void> close();
  // The channel has failed or ended: the cache should open a fresh one.
  bool broken() const { return broken_; }

 private:
  bool read_available();
  boost::asio::awaitable<std::expected<void, std::string>> send(const std::string& packet,
                                                               std::chrono::steady_clock::time_point deadline);
  template <class Ready>
  boost::asio::awaitable<std::expected<void, std::string>> wait(Ready ready, std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<connect::Connection> conn_;
  ssh_channel channel_;
  std::string inbox_;
  std::map<uint32_t, Packet> replies_;
  std::optional<uint32_t> version_;
  uint32_t next_id_ = 1;
  bool broken_ = false;
  std::string broken_text_;
};

// Wire helpers, exposed for the file commands that build on the client.
void put_u32(std::string& out, uint32_t v);
void put_string(std::string& out, std::string_view s);
std::optional<uint32_t> get_u32(std::string_view& in);
std::optional<std::string> get_string(std::string_view& in);
// The message of a STATUS reply body ("code message").
std::string status_text(std::string_view body);

}  // namespace sshclient::sftp
