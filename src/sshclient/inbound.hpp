#pragma once
// A built-in connection's routing table for the channels its server opens, shared between the
// session (which fills it) and the target hop's libssh callbacks (which read it). Each entry
// has its own lock, held only for the lookup.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <libssh/libssh.h>

#include "base/cancel.hpp"
#include "base/guarded.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/x11.hpp"

namespace forward {

// Where the X11 channels of the session's shell go, and the cookie its X clients must present.
struct X11Route {
  sshclient::x11::Target display;
  sshclient::x11::Cookie cookie{};
};

// A running remote forward: where its connections go on this computer, and its own token.
struct RemoteRoute {
  std::string host;
  uint16_t port = 0;
  shell::CancellationToken token;
};

struct Routes {
  std::unordered_map<uint32_t, RemoteRoute> by_port;
  bool draining = false;  // a task takes the server's forwarded-tcpip opens while routes exist
};

struct Inbound {
  // Replaces an earlier route; dropped when the lock is poisoned.
  void set_x11(X11Route route);
  std::optional<X11Route> x11();

  shell::Guarded<Routes> routes;

  // One global request at a time on the connection: libssh keeps a single answer slot for
  // them. Strand-only.
  boost::asio::awaitable<void> lock_global(sshclient::connect::Strand strand);
  void unlock_global();

 private:
  shell::Guarded<std::optional<X11Route>> x11_;
  bool global_busy_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> global_waiters_;
};

// For libssh's "x11" channel-open callback on the target hop, answering at once: no channel
// (the server gets an open failure) without an X11 route; otherwise a new channel, which
// libssh confirms, served by a task on the connection's strand that checks and strips the
// cookie of the X client's setup, connects to the local display and relays both ways.
ssh_channel accept_x11(const std::shared_ptr<Inbound>& table, const std::shared_ptr<sshclient::connect::Connection>& conn,
                       ssh_session session);

// A forwarded-tcpip open the server sent for `port` (taken from libssh's message queue, ours
// from now on), on the strand: refused at once without a route; otherwise a task connects to
// the route's target first and then confirms the open and relays, or refuses it.
void accept_forwarded_tcpip(const std::shared_ptr<Inbound>& table,
                            const std::shared_ptr<sshclient::connect::Connection>& conn, ssh_message open,
                            uint32_t port);

}  // namespace forward
