#pragma once
// The keepalive of a connection's hops: after an interval without anything from a hop's server
// it sends a keepalive request, and when kKeepaliveMisses of them went unanswered the connection
// is counted lost and closed, so that what runs on it ends as on a broken network.
#include <chrono>
#include <memory>

#include "sshclient/connect.hpp"

namespace sshclient::connect {

// How many times per interval the hops are looked at.
inline constexpr int kKeepaliveLooks = 10;

// Runs on the connection's strand until the connection is closed or gone.
void watch_keepalive(const std::shared_ptr<Connection>& conn, std::chrono::steady_clock::duration interval);

}  // namespace sshclient::connect
