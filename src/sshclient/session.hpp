#pragma once
// One built-in SSH connection over all its hops, shared by reference among everything that
// uses it: the terminal's shell, file commands, forwards, key installation and the security
// view. Commands run on exec channels of their own; the session keeps one SFTP channel, opened
// on first use and opened afresh after a failure; closing sends every hop its goodbye.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/cancel.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/error.hpp"
#include "sshclient/records.hpp"
#include "sshclient/shell_channel.hpp"

namespace sshclient {

namespace sftp {
class Client;
}

inline constexpr auto kCloseGoodbyeLimit = std::chrono::seconds(3);
inline constexpr auto kShutdownGoodbyeLimit = std::chrono::seconds(2);
inline constexpr auto kSftpStartLimit = std::chrono::seconds(20);
// How long a hop's server may take to close its side after our goodbye.
inline constexpr auto kGoodbyeAnswerLimit = std::chrono::milliseconds(500);

struct ExecOutput {
  std::string out, err;               // standard output and standard error, as bytes
  std::optional<uint32_t> exit_status;  // none when the server sent no "exit-status"
  bool truncated = false;  // a stream held more than the keep limit; the rest was read and dropped
};

struct SftpHandle {
  std::shared_ptr<sftp::Client> client;
  std::string home;
};

class SshSession : public std::enable_shared_from_this<SshSession> {
 public:
  using Result = std::expected<std::shared_ptr<SshSession>, ConnectError>;
  using TimePoint = std::chrono::steady_clock::time_point;

  // Every hop connected and signed in, or the connection's error; "Connection cancelled" when
  // `cancel` fires meanwhile.
  static boost::asio::awaitable<Result> connect(boost::asio::any_io_executor ex, connect::ConnectParams target,
                                                std::shared_ptr<connect::HostKeyUi> ui,
                                                shell::CancellationToken cancel,
                                                std::optional<std::string> start_folder);
  // A session around an existing connection (the connect above, and tests).
  SshSession(std::shared_ptr<connect::Connection> conn, std::optional<std::string> start_folder,
             bool agent_forwarding);
  ~SshSession();

  // Each stream keeps its first `keep` bytes; the rest is read and dropped, and the command
  // still runs to its exit status.
  boost::asio::awaitable<std::expected<ExecOutput, std::string>> exec(
      std::string command, std::chrono::steady_clock::duration limit,
      std::size_t keep = std::numeric_limits<std::size_t>::max());
  boost::asio::awaitable<std::expected<SftpHandle, std::string>> sftp();
  boost::asio::awaitable<void> reset_sftp();
  // The terminal's shell channel, with agent forwarding when the host asked for it.
  boost::asio::awaitable<std::expected<session::ShellHandle, std::string>> open_shell(
      session::ShellOptions options, session::ShellOutput output, session::ExitFn on_exit);

  // Cancels the closed token and starts the goodbye on a task; the second call does nothing.
  void close();
  // The disconnect message on every hop, the target first; callers bound the wait with
  // `deadline`. A second caller waits for the first one's goodbye.
  boost::asio::awaitable<void> disconnect_all(std::optional<TimePoint> deadline = std::nullopt);

  std::vector<connect::HopSecurity> security() const;
  bool is_closed() const;
  std::expected<void, std::string> ensure_open() const;
  shell::CancellationToken closed_token() const { return conn_->closed; }
  const std::optional<std::string>& start_folder() const { return start_folder_; }
  bool agent_forwarding() const { return agent_forwarding_; }
  const std::shared_ptr<connect::Connection>& connection() const { return conn_; }
  // Where the channels that the server opens go (X11 for the shell).
  const std::shared_ptr<forward::Inbound>& inbound() const { return inbound_; }
  // How many SFTP channels this session has opened (for tests and diagnostics).
  uint32_t sftp_opened() const { return sftp_opened_; }

  // libssh's session callbacks of the target hop (the server's agent and X11 channels).
  struct AgentCallbacks;

 private:
  boost::asio::awaitable<std::expected<SftpHandle, std::string>> open_sftp();
  boost::asio::awaitable<void> take_sftp_out();
  boost::asio::awaitable<void> lock_sftp();
  void unlock_sftp();
  boost::asio::awaitable<void> goodbye(std::optional<TimePoint> deadline);
  void serve_agent_channels();

  std::shared_ptr<connect::Connection> conn_;
  std::shared_ptr<forward::Inbound> inbound_;
  std::optional<std::string> start_folder_;
  bool agent_forwarding_ = false;
  // Strand-only state: the SFTP cache and its lock, the goodbye's progress.
  std::optional<SftpHandle> sftp_;
  bool sftp_locked_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> sftp_waiters_;
  uint32_t sftp_opened_ = 0;
  bool goodbye_started_ = false, goodbye_done_ = false;
  std::atomic<bool> closing_{false};
};

// At application exit: the goodbye of every session, one after another, 2 s each and 2 s for
// all together. The last references go on the runtime too, once the shells and close tasks
// have let go, so that no connection outlives the runtime it runs on.
boost::asio::awaitable<void> say_goodbyes(std::vector<std::shared_ptr<SshSession>> sessions);

}  // namespace sshclient
