#pragma once
// A built-in connection's routing table for the channels its server opens, shared between the
// session (which fills it) and the target hop's libssh callbacks (which read it). Each entry
// has its own lock, held only for the lookup.
#include <memory>
#include <optional>
#include <string>

#include <libssh/libssh.h>

#include "base/guarded.hpp"
#include "sshclient/connect.hpp"
#include "sshclient/x11.hpp"

namespace forward {

// Where the X11 channels of the session's shell go, and the cookie its X clients must present.
struct X11Route {
  sshclient::x11::Target display;
  sshclient::x11::Cookie cookie{};
};

struct Inbound {
  // Replaces an earlier route; dropped when the lock is poisoned.
  void set_x11(X11Route route);
  std::optional<X11Route> x11();

 private:
  shell::Guarded<std::optional<X11Route>> x11_;
};

// For libssh's "x11" channel-open callback on the target hop, answering at once: no channel
// (the server gets an open failure) without an X11 route; otherwise a new channel, which
// libssh confirms, served by a task on the connection's strand that checks and strips the
// cookie of the X client's setup, connects to the local display and relays both ways.
ssh_channel accept_x11(const std::shared_ptr<Inbound>& table, const std::shared_ptr<sshclient::connect::Connection>& conn,
                       ssh_session session);

}  // namespace forward
